#!/usr/bin/env bash
# zuvoscan.exe as a script runs it under Wine: exit code 0 when all is clean,
# 1 on a detection (the model's malicious-like fixture with --sensitive; the
# EICAR test file with the default settings), 2 on errors.
#
# zuvoscan_test.sh ZUVOSCAN_EXE MODEL_TESTDATA   (in the Wine environment of scripts/wine_env.sh)
set -uo pipefail
exe="$1" testdata="$2"
work="$(mktemp -d)" output="$(mktemp)"
trap 'rm -rf "$work" "$output"' EXIT
failures=0
win() { winepath -w "$1" 2>/dev/null; }

# expect CODE OUTPUT_PATTERN ARGS...: standard output and error together.
expect() {
  local want="$1" pattern="$2"; shift 2
  local out code
  # Into a file rather than a pipe: under load, Wine once handed back the
  # exit code of a run whose piped output never arrived.
  wine "$exe" "$@" </dev/null >"$output" 2>&1
  code=$?
  out="$(tr -d '\r' <"$output")"
  if [[ "$code" -ne "$want" ]] || ! grep -qF -- "$pattern" <<<"$out"; then
    echo "zuvoscan_test: FAILED: zuvoscan $* gave $code (wanted $want, with '$pattern'):"
    echo "$out" | head -20
    failures=$((failures + 1))
  fi
}

cp "$testdata/benign_console.exe" "$testdata/malicious_like.exe" "$work/"
printf 'nothing here' >"$work/notes.txt"
clean="$(win "$work/benign_console.exe")"
malicious="$(win "$work/malicious_like.exe")"
notes="$(win "$work/notes.txt")"

expect 0 "zuvoscan: 2 files, 0 detected, 0 errors" "$clean" "$notes"
# --sensitive reports the fixture whether the shipped model scores it as
# Suspicious or as Malware.
expect 1 "$malicious: " --sensitive "$malicious"
expect 1 "zuvoscan: 3 files, 1 detected, 0 errors" --sensitive "$(win "$work")"
expect 2 "missing.exe: no such file or folder" "$(win "$work/missing.exe")"
# A device opens but is no regular file: an error, not clean.
expect 2 "error" 'NUL' "$notes"
expect 1 "zuvoscan: 1 file, 1 detected, 1 error" --sensitive "$(win "$work/missing.exe")" "$malicious"
expect 2 "unknown option --no-such-option" --no-such-option "$notes"

# EICAR is found with the default settings, rules or not, also in a file
# whose name is in Cyrillic and CJK letters (libyara's own narrow open could
# not reach it).
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' >"$work/eicar.com"
mkdir -p "$work/Проверка_測試"
cp "$work/eicar.com" "$work/Проверка_測試/тест_測試.com"
eicar="$(win "$work/eicar.com")"
named="$(win "$work/Проверка_測試/тест_測試.com")"
expect 1 "$eicar: Eicar:WinPE/Unknown.100!yr" "$eicar"
expect 1 "$eicar: Eicar:WinPE/Unknown.100!yr" --rules "$eicar"
expect 1 "$named: Eicar:WinPE/Unknown.100!yr" --rules "$named"
expect 1 "zuvoscan: 2 files, 1 detected, 0 errors" --rules "$named" "$notes"

[[ $failures -eq 0 ]] && echo "zuvoscan_test: all exit codes as expected"
exit $((failures > 0))
