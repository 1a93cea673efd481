#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests. Exits non-zero on any
# failure.
#
#   scripts/test.sh [--linux] [--windows] [--sanitizers] [--fuzz]
#
# Without a part, all of them run. The parts:
#   --linux       the Linux build and its whole test suite
#   --windows     the Windows cross-build, its tests under Wine, and the
#                 feature records of both builds compared
#   --sanitizers  ThreadSanitizer over the shared state, the scan pipeline,
#                 the protections and the application object;
#                 AddressSanitizer and UndefinedBehaviorSanitizer over the PE
#                 reader and the features
#   --fuzz        the PE reader and the feature extraction, 60 s
#
# A test that fails is run once more (the window test has stalled once under
# load). One that fails again fails the run; one that passes only on its
# retry is listed at the end as flaky, and the run still passes.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
JOBS="$(nproc)"
status=0
flaky=()

usage() { sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; }

run_linux=0 run_windows=0 run_sanitizers=0 run_fuzz=0
for arg in "$@"; do
  case "$arg" in
    --linux) run_linux=1 ;;
    --windows) run_windows=1 ;;
    --sanitizers) run_sanitizers=1 ;;
    --fuzz) run_fuzz=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "test.sh: unknown part $arg" >&2; usage; exit 2 ;;
  esac
done
if ((run_linux + run_windows + run_sanitizers + run_fuzz == 0)); then
  run_linux=1 run_windows=1 run_sanitizers=1 run_fuzz=1
fi

step() { printf '\n==== %s\n' "$*"; }
fail() { echo "test.sh: $*" >&2; status=1; }

source "$ROOT/scripts/ctest_retry.sh"

bash "$ROOT/scripts/setup.sh" --all || { echo "test.sh: setup failed" >&2; exit 1; }

build_linux() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$BUILD" -j"$JOBS" "$@"
}

if ((run_linux)); then
  step "Linux build"
  build_linux || { echo "test.sh: Linux build failed" >&2; exit 1; }
  step "Linux tests"
  run_ctest "$BUILD" Linux -j"$JOBS" || fail "Linux tests failed"
fi

if ((run_sanitizers)); then
  tsan_tests=(zuvo_core_unittests zuvo_lists_unittests zuvo_scan_unittests zuvo_processes_unittests
              zuvo_protect_unittests zuvo_app_unittests)
  step "ThreadSanitizer build of the shared state, the scan pipeline, the protections and the application object"
  # The protection tests also start the filter service and the test window.
  cmake -S "$ROOT" -B "$BUILD/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVO_SANITIZE=thread >/dev/null &&
    cmake --build "$BUILD/tsan" -j"$JOBS" --target "${tsan_tests[@]}" zuvofilter zuvo_test_window ||
    { echo "test.sh: ThreadSanitizer build failed" >&2; exit 1; }

  step "AddressSanitizer and UndefinedBehaviorSanitizer build of the PE reader and features"
  cmake -S "$ROOT" -B "$BUILD/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVO_SANITIZE=address,undefined >/dev/null &&
    cmake --build "$BUILD/asan" -j"$JOBS" --target zuvo_pe_unittests zuvo_features_unittests ||
    { echo "test.sh: sanitizer build failed" >&2; exit 1; }

  step "ThreadSanitizer tests"
  for t in "${tsan_tests[@]}"; do
    G_SLICE=always-malloc TSAN_OPTIONS="halt_on_error=1 suppressions=$ROOT/scripts/tsan.supp" \
      "$BUILD/tsan/bin/$t" --gtest_brief=1 || fail "ThreadSanitizer tests failed ($t)"
  done

  step "Sanitizer tests of the PE reader and features"
  for t in zuvo_pe_unittests zuvo_features_unittests; do
    ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
      "$BUILD/asan/bin/$t" --gtest_brief=1 || fail "$t failed under the sanitizers"
  done
fi

if ((run_fuzz)); then
  step "Fuzzing the PE reader and the feature extraction (60 s)"
  bash "$ROOT/scripts/fuzz.sh" 60 || fail "the fuzzer found a fault (see build/fuzz/artifacts)"
fi

if ((run_windows)); then
  step "Windows cross-build"
  cmake -S "$ROOT" -B "$BUILD/win" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null &&
    cmake --build "$BUILD/win" -j"$JOBS" || { echo "test.sh: Windows build failed" >&2; exit 1; }

  step "Windows tests under Wine"
  source "$ROOT/scripts/wine_env.sh"
  wine_prepare || fail "Wine prefix could not be made"
  run_ctest "$BUILD/win" Windows --timeout 900 || fail "Windows tests failed under Wine"

  step "Feature records of the Linux and Windows builds, compared over the PE corpus"
  if build_linux --target zuvofeatures; then
    bash "$ROOT/tests/wine/feature_parity.sh" "$BUILD/bin/zuvofeatures" "$BUILD/win/bin/zuvofeatures.exe" \
      "$BUILD/cache/pe-corpus" 400 || fail "the two builds give different feature records"
  else
    fail "the Linux feature tool did not build"
  fi

  step "Rule matches of the Linux and Windows builds, compared over the PE corpus"
  if build_linux --target zuvorules; then
    bash "$ROOT/tests/wine/rule_parity.sh" "$BUILD/bin/zuvorules" "$BUILD/win/bin/zuvorules.exe" \
      "$BUILD/cache/pe-corpus" 400 || fail "the two builds match different rules"
  else
    fail "the Linux rule tool did not build"
  fi
  wineserver -k >/dev/null 2>&1 || true
fi

if ((${#flaky[@]})); then
  step "Flaky: passed only on their retry (fix these)"
  printf '  %s\n' "${flaky[@]}"
fi
exit $status
