#!/usr/bin/env bash
# Runs run_ctest over a small project of its own: a test that passes, one
# that passes only on its second run, and (in a second round) one that
# always fails. The second is listed as flaky and the round passes; the
# third fails its round and is not called flaky.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ctest_retry.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_project() {  # $1: whether the always-failing test is there
  mkdir -p "$work/src"
  cat >"$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(retry NONE)
enable_testing()
add_test(NAME steady COMMAND true)
add_test(NAME second_time COMMAND sh -c "test -e '$work/ran' || { touch '$work/ran'; exit 1; }")
if($1)
  add_test(NAME broken COMMAND false)
endif()
CMAKE
  cmake -S "$work/src" -B "$work/build" >/dev/null
}

bad=0
make_project OFF
flaky=()
run_ctest "$work/build" Demo >/dev/null 2>&1 || { echo "a flaky test failed the round" >&2; bad=1; }
[[ "${flaky[*]}" == "Demo: second_time" ]] || { echo "flaky: '${flaky[*]}'" >&2; bad=1; }

rm -f "$work/ran"
make_project ON
flaky=()
if run_ctest "$work/build" Demo >/dev/null 2>&1; then echo "a broken test passed the round" >&2; bad=1; fi
[[ "${flaky[*]}" == "Demo: second_time" ]] || { echo "flaky: '${flaky[*]}'" >&2; bad=1; }

((bad)) && exit 1
echo "run_ctest passed"
