# Sourced: run_ctest DIR LABEL [CTEST OPTIONS...]
#
# Runs ctest over DIR; what fails runs once more. Returns non-zero when a
# test fails again. Tests that pass only on that retry are added to the
# array `flaky` as "LABEL: NAME", for the caller to list.
run_ctest() {
  local dir=$1 label=$2
  shift 2
  local failed_log="$dir/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_log"
  ctest --test-dir "$dir" --output-on-failure "$@" && return 0
  [[ -s $failed_log ]] || return 1  # failed before any test ran
  local first
  first=$(cut -d: -f2- "$failed_log")
  echo "run_ctest: running the failed $label tests once more" >&2
  ctest --test-dir "$dir" --output-on-failure "$@" --rerun-failed
  local retry_status=$?
  local again=""
  if ((retry_status != 0)) && [[ -s $failed_log ]]; then again=$(cut -d: -f2- "$failed_log"); fi
  local name
  while IFS= read -r name; do
    [[ -z $name ]] && continue
    grep -qxF -- "$name" <<<"$again" || flaky+=("$label: $name")
  done <<<"$first"
  return "$retry_status"
}
