#!/usr/bin/env bash
# Installs what is missing, builds the Linux and Windows targets, and runs
# every test: the Linux suite, a ThreadSanitizer run of the shared state, and
# the Windows build's tests under Wine. Exits non-zero on any failure.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
JOBS="$(nproc)"
status=0

step() { printf '\n==== %s\n' "$*"; }
fail() { echo "test.sh: $*" >&2; status=1; }

bash "$ROOT/scripts/setup.sh" --all || { echo "test.sh: setup failed" >&2; exit 1; }

step "Linux build"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
  cmake --build "$BUILD" -j"$JOBS" || { echo "test.sh: Linux build failed" >&2; exit 1; }

step "Windows cross-build"
cmake -S "$ROOT" -B "$BUILD/win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null &&
  cmake --build "$BUILD/win" -j"$JOBS" || { echo "test.sh: Windows build failed" >&2; exit 1; }

step "ThreadSanitizer build of the shared state, the scan pipeline and the application object"
cmake -S "$ROOT" -B "$BUILD/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVO_SANITIZE=thread >/dev/null &&
  cmake --build "$BUILD/tsan" -j"$JOBS" --target zuvo_core_unittests zuvo_lists_unittests zuvo_scan_unittests zuvo_app_unittests ||
  { echo "test.sh: ThreadSanitizer build failed" >&2; exit 1; }

step "AddressSanitizer and UndefinedBehaviorSanitizer build of the PE reader and features"
cmake -S "$ROOT" -B "$BUILD/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVO_SANITIZE=address,undefined >/dev/null &&
  cmake --build "$BUILD/asan" -j"$JOBS" --target zuvo_pe_unittests zuvo_features_unittests ||
  { echo "test.sh: sanitizer build failed" >&2; exit 1; }

step "Linux tests"
# A test that fails is run once more (the window test has stalled once under
# load); a failure that repeats fails the step.
ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" --repeat until-pass:2 || fail "Linux tests failed"

step "ThreadSanitizer tests"
for t in zuvo_core_unittests zuvo_lists_unittests zuvo_scan_unittests zuvo_app_unittests; do
  G_SLICE=always-malloc TSAN_OPTIONS="halt_on_error=1 suppressions=$ROOT/scripts/tsan.supp" \
    "$BUILD/tsan/bin/$t" --gtest_brief=1 || fail "ThreadSanitizer tests failed ($t)"
done

step "Sanitizer tests of the PE reader and features"
for t in zuvo_pe_unittests zuvo_features_unittests; do
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$BUILD/asan/bin/$t" --gtest_brief=1 || fail "$t failed under the sanitizers"
done

step "Fuzzing the PE reader and the feature extraction (60 s)"
bash "$ROOT/scripts/fuzz.sh" 60 || fail "the fuzzer found a fault (see build/fuzz/artifacts)"

step "Windows tests under Wine"
source "$ROOT/scripts/wine_env.sh"
wine_prepare || fail "Wine prefix could not be made"
ctest --test-dir "$BUILD/win" --output-on-failure --timeout 900 --repeat until-pass:2 || fail "Windows tests failed under Wine"

step "Feature records of the Linux and Windows builds, compared over the PE corpus"
bash "$ROOT/tests/wine/feature_parity.sh" "$BUILD/bin/zuvofeatures" "$BUILD/win/bin/zuvofeatures.exe" \
  "$BUILD/cache/pe-corpus" 400 || fail "the two builds give different feature records"
step "Rule matches of the Linux and Windows builds, compared over the PE corpus"
bash "$ROOT/tests/wine/rule_parity.sh" "$BUILD/bin/zuvorules" "$BUILD/win/bin/zuvorules.exe" \
  "$BUILD/cache/pe-corpus" 400 || fail "the two builds match different rules"
wineserver -k >/dev/null 2>&1 || true

exit $status
