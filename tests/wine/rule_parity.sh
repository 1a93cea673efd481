#!/usr/bin/env bash
# The Linux and Windows builds must match the same rules on the same files:
# both run libyara 4.5.2, one from Debian's package, one compiled from its
# source package. Runs both zuvorules over the PE corpus (relative paths, so
# the lines agree) with the shipped rules and a set that splits the corpus
# many ways, and compares every file's list of matching rules. Expects the
# Wine environment of scripts/wine_env.sh.
#
# rule_parity.sh NATIVE_ZUVORULES WINDOWS_ZUVORULES_EXE CORPUS [MAX_FILES]
set -uo pipefail
native="$1" windows="$2" corpus="$3" max="${4:-400}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [[ ! -d "$corpus" ]]; then
  echo "rule_parity: SKIPPED, no PE corpus at $corpus (scripts/setup.sh fetches it)"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rules=("$root/tests/wine/rule_parity.yar" "$root"/assets/Engine/Heuristic/*.yar)
win_rules=()
for r in "${rules[@]}"; do win_rules+=("$(winepath -w "$r" 2>/dev/null)"); done
cd "$corpus" || exit 1
find . -type f ! -name '.*' -printf '%P\n' | LC_ALL=C sort | head -n "$max" >"$work/files"
count=$(wc -l <"$work/files")
if [[ "$count" -eq 0 ]]; then
  echo "rule_parity: SKIPPED, the corpus at $corpus is empty"
  exit 0
fi
mapfile -t files <"$work/files"
"$native" "${rules[@]}" -- "${files[@]}" >"$work/linux.txt" 2>"$work/linux.err" ||
  { echo "rule_parity: the Linux build failed: $(head -3 "$work/linux.err")"; exit 1; }
wine "$windows" "${win_rules[@]}" -- "${files[@]}" </dev/null 2>"$work/windows.err" | tr -d '\r' \
  >"$work/windows.txt"
[[ ${PIPESTATUS[0]} -eq 0 ]] ||
  { echo "rule_parity: the Windows build failed: $(head -3 "$work/windows.err")"; exit 1; }
matches=$(cut -f2 "$work/linux.txt" | tr ',' '\n' | grep -c .)
if ((matches < count)); then
  echo "rule_parity: only $matches matches over $count files: the comparison would prove little"
  exit 1
fi
if ! cmp -s "$work/linux.txt" "$work/windows.txt"; then
  echo "rule_parity: the builds match different rules; first differing lines:"
  diff "$work/linux.txt" "$work/windows.txt" | head -c 3000
  exit 1
fi
echo "rule_parity: $count files, $matches rule matches, identical on both builds"
