#!/usr/bin/env bash
# The feature records of the Linux and Windows builds must be the same, byte
# for byte but for line endings, so that one model serves both: the features,
# the capability columns (Cap_...) and each capability's evidence. Runs both
# zuvofeatures over the PE corpus (relative paths, so the "path" fields
# agree) and compares. TrustSigned is left out of the comparison: it asks the
# machine's own trust store (Windows verifies the signed EFI images of the
# corpus, Linux has no store to ask), so it differs by design and the model
# does not use it. Expects the Wine environment of scripts/wine_env.sh.
#
# feature_parity.sh NATIVE_ZUVOFEATURES WINDOWS_ZUVOFEATURES_EXE CORPUS [MAX_FILES]
set -uo pipefail
native="$1" windows="$2" corpus="$3" max="${4:-400}"
if [[ ! -d "$corpus" ]]; then
  echo "feature_parity: SKIPPED, no PE corpus at $corpus (scripts/setup.sh fetches it)"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$corpus" || exit 1
find . -type f -printf '%P\n' | LC_ALL=C sort | head -n "$max" >"$work/files"
count=$(wc -l <"$work/files")
if [[ "$count" -eq 0 ]]; then
  echo "feature_parity: SKIPPED, the corpus at $corpus is empty"
  exit 0
fi
mapfile -t files <"$work/files"
untrusted='s/"TrustSigned":[^,}]*/"TrustSigned":"(machine)"/'
"$native" "${files[@]}" 2>/dev/null | sed "$untrusted" >"$work/linux.jsonl"
wine "$windows" "${files[@]}" 2>/dev/null </dev/null | tr -d '\r' | sed "$untrusted" >"$work/windows.jsonl"
if [[ $(wc -l <"$work/windows.jsonl") -ne "$count" ]]; then
  echo "feature_parity: the Windows build gave $(wc -l <"$work/windows.jsonl") records for $count files"
  exit 1
fi
if ! cmp -s "$work/linux.jsonl" "$work/windows.jsonl"; then
  echo "feature_parity: the records differ; first differing lines:"
  diff <(cat "$work/linux.jsonl") <(cat "$work/windows.jsonl") | head -c 3000
  exit 1
fi
echo "feature_parity: $count files, identical records on both builds"
