#!/usr/bin/env bash
# Scan throughput of zuvoscan against the hashing floor and peer scanners,
# files in the page cache:
#
#   [ROUNDS=3] bench/scan_throughput.sh CORPUS_DIR [BUILD_DIR]
#
# (build/cache/pe-corpus from scripts/fetch_pe_corpus.sh; files of about
# 0.5 MB in build/cache/pe-corpus-mid from bench/make_wine_corpora.sh)
#
# Rows: openssl dgst -sha256 (the floor: every verdict hashes the whole
# file), zuvoscan -j 1 and -j 2 (hash, features, model), zuvoscan --rules
# -j 2, and when installed yara -r -p 1 and -p 2 with our rules and
# clamscan -d with a one-line database of our own. Columns: seconds, files/s, MB/s, peak memory, each the best of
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
    [[ "$name" != "zuvoscan -j 1" ]] || cp "$TMP/err" "$TMP/zuvoscan.stats"
    [[ "$name" != "zuvoscan -j 2" ]] || cp "$TMP/err" "$TMP/zuvoscan2.stats"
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
  run "zuvoscan -j 1" "$ZUVOSCAN" -j 1 --engine "$ENGINE" --stats "$CORPUS"
  run "zuvoscan -j 2" "$ZUVOSCAN" -j 2 --engine "$ENGINE" --stats "$CORPUS"
  if command -v yara >/dev/null; then
    run "zuvoscan --rules -j 2" "$ZUVOSCAN" --rules -j 2 --engine "$ENGINE" --stats "$CORPUS"
    run "yara -r -p 1" yara -r -w -p 1 "${rules[@]}" "$CORPUS"
    run "yara -r -p 2" yara -r -w -p 2 "${rules[@]}" "$CORPUS"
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
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
grep '^zuvoscan: load' "$TMP/zuvoscan.stats" "$TMP/zuvoscan2.stats" || true
awk -v a="${SECONDS_OF[zuvoscan -j 1]}" -v b="${SECONDS_OF[zuvoscan -j 2]}" \
    -v o="${SECONDS_OF[openssl dgst -sha256]}" 'BEGIN {
  printf "zuvoscan -j 2: %.2fx the speed of -j 1; -j 1: %.2f of the MB/s of openssl dgst -sha256\n", a / b, o / a }'
if [[ -n "${SECONDS_OF[clamscan -d (1 sig)]:-}" ]]; then
  awk -v z="${SECONDS_OF[zuvoscan -j 1]}" -v c="${SECONDS_OF[clamscan -d (1 sig)]}" 'BEGIN {
    printf "zuvoscan -j 1: %.1fx the files per second of clamscan\n", c / z }'
fi
if [[ -n "${SECONDS_OF[yara -r -p 2]:-}" ]]; then
  awk -v r="${SECONDS_OF[zuvoscan --rules -j 2]}" -v y="${SECONDS_OF[yara -r -p 2]}" \
      -v z="${SECONDS_OF[zuvoscan -j 2]}" 'BEGIN {
    printf "zuvoscan --rules -j 2 %.2f s against yara -r -p 2 plus the model alone (-j 2) %.2f s\n", r, y + z }'
fi
