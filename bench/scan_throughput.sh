#!/usr/bin/env bash
# Scan throughput of zuvoscan against the hashing floor and peer scanners,
# one thread each, files in the page cache:
#
#   [ROUNDS=3] bench/scan_throughput.sh CORPUS_DIR [BUILD_DIR]
#
# Rows (every tool on one thread): openssl dgst -sha256 (the floor: every verdict hashes the whole
# file), zuvoscan (hash, features, model), zuvoscan --rules, and when
# installed clamscan -d with a one-line database of our own and yara -r with
# our rules. Columns: seconds, files/s, MB/s, peak memory, each the best of
# ROUNDS rounds. Also the engine load time and the mean model run per file,
# from zuvoscan --stats, and the ratios the targets are stated in.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CORPUS="$(cd "${1:?usage: scan_throughput.sh CORPUS_DIR [BUILD_DIR]}" && pwd)"
BUILD="${2:-$ROOT/build}"
ZUVOSCAN="$BUILD/bin/zuvoscan"
ENGINE="$BUILD/bin/Engine"
[[ -x "$ZUVOSCAN" ]] || { echo "scan_throughput: build zuvoscan first ($ZUVOSCAN)" >&2; exit 2; }
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

find "$CORPUS" -type f -print0 >"$TMP/files"
files=$(tr -cd '\0' <"$TMP/files" | wc -c)
bytes=$(xargs -0 -r stat -c %s <"$TMP/files" | awk '{s += $1} END {print s + 0}')
mb=$(awk -v b="$bytes" 'BEGIN {printf "%.1f", b / 1e6}')
echo "corpus: $CORPUS, $files files, $mb MB"
# Into the page cache, so every tool reads from memory.
xargs -0 -r cat <"$TMP/files" >/dev/null

# Each round runs every tool once, in turn; the table keeps each tool's
# fastest round, so that a neighbour's burst on a shared machine does not
# decide a ratio.
ROUNDS="${ROUNDS:-3}"
declare -A SECONDS_OF PEAK_OF
NAMES=()
run() {  # NAME COMMAND... : runs once, keeps the best time and the largest peak
  local name="$1"; shift
  /usr/bin/time -f "%e %M" -o "$TMP/time" "$@" >"$TMP/out" 2>"$TMP/err" || true
  read -r secs kb <"$TMP/time"
  [[ -n "${SECONDS_OF[$name]:-}" ]] || NAMES+=("$name")
  if [[ -z "${SECONDS_OF[$name]:-}" ]] || awk -v a="$secs" -v b="${SECONDS_OF[$name]}" 'BEGIN {exit !(a < b)}'; then
    SECONDS_OF[$name]="$secs"
    [[ "$name" != "zuvoscan" ]] || cp "$TMP/err" "$TMP/zuvoscan.stats"
  fi
  if (( kb > ${PEAK_OF[$name]:-0} )); then PEAK_OF[$name]="$kb"; fi
}

if command -v yara >/dev/null; then
  mapfile -t rules < <(find "$ENGINE/Heuristic" -iname '*.yar' -o -iname '*.yara' | sort)
fi
# A clamscan database of one signature of our own: nothing from outside is loaded.
printf 'Zuvo.Bench.Marker:0:*:5a55564f2d42454e43482d4d41524b4552\n' >"$TMP/zuvo.ndb"
for ((round = 1; round <= ROUNDS; round++)); do
  run "openssl dgst -sha256" sh -c "xargs -0 -r openssl dgst -sha256 <'$TMP/files' >/dev/null"
  run "zuvoscan" "$ZUVOSCAN" --engine "$ENGINE" --stats "$CORPUS"
  if command -v yara >/dev/null; then
    run "zuvoscan --rules" "$ZUVOSCAN" --rules --engine "$ENGINE" --stats "$CORPUS"
    run "yara -r (our rules)" yara -r -w -p 1 "${rules[@]}" "$CORPUS"
  fi
  if command -v clamscan >/dev/null; then
    run "clamscan -d (1 sig)" clamscan --no-summary -r -d "$TMP/zuvo.ndb" "$CORPUS"
  fi
done

echo "best of $ROUNDS rounds"
printf '| %-22s | %8s | %9s | %8s | %8s |\n' "scanner" "seconds" "files/s" "MB/s" "peak MB"
printf '|%s|%s|%s|%s|%s|\n' "------------------------" "----------" "-----------" "----------" "----------"
for name in "${NAMES[@]}"; do
  awk -v n="$name" -v s="${SECONDS_OF[$name]}" -v k="${PEAK_OF[$name]}" -v f="$files" -v b="$bytes" 'BEGIN {
    if (s <= 0) s = 0.001
    printf "| %-22s | %8.2f | %9.1f | %8.1f | %8.1f |\n", n, s, f / s, b / 1e6 / s, k / 1024 }'
done

echo
grep '^zuvoscan: load' "$TMP/zuvoscan.stats" || true
if [[ -n "${SECONDS_OF[clamscan -d (1 sig)]:-}" ]]; then
  awk -v z="${SECONDS_OF[zuvoscan]}" -v c="${SECONDS_OF[clamscan -d (1 sig)]}" \
      -v o="${SECONDS_OF[openssl dgst -sha256]}" 'BEGIN {
    printf "zuvoscan: %.1fx the files per second of clamscan, %.2f of the MB/s of openssl dgst -sha256\n", c / z, o / z }'
fi
if [[ -n "${SECONDS_OF[yara -r (our rules)]:-}" ]]; then
  awk -v r="${SECONDS_OF[zuvoscan --rules]}" -v y="${SECONDS_OF[yara -r (our rules)]}" \
      -v z="${SECONDS_OF[zuvoscan]}" 'BEGIN {
    printf "zuvoscan --rules %.2f s against yara -r plus the model alone %.2f s\n", r, y + z }'
fi
