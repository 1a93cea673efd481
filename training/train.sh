#!/usr/bin/env bash
# The whole training pipeline, by hand (not in CI). Run from anywhere:
#
#   training/train.sh                 fetch and build the corpora, extract the
#                                     features, train, evaluate and write the
#                                     model into assets/Engine/Properties
#   training/train.sh --corpus DIR    retrain on your own labelled corpus:
#                                     DIR/benign/<group>/... and
#                                     DIR/malicious/<group>/... (any files;
#                                     groups are the first folder level)
#
# Everything fetched or generated stays in training/work (git-ignored). Uses
# Debian's own python3 (/usr/bin/python3) with python3-sklearn, python3-onnx
# and python3-numpy, and the mingw-w64 compilers for the synthetic samples.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
WORK="$HERE/work"
OUT="$ROOT/assets/Engine/Properties"
PY=/usr/bin/python3
# Ties between equally used features are ordered through set iteration:
# one hash seed gives the same feature list on every run.
export PYTHONHASHSEED=0
CORPUS=""
if [[ "${1:-}" == "--corpus" ]]; then CORPUS="$(cd "$2" && pwd)"; fi
mkdir -p "$WORK"

need=(python3-sklearn python3-onnx python3-numpy)
[[ -z "$CORPUS" ]] && need+=(gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-x86-64)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Our own feature extractor, the same code the program runs.
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build" -j2 --target zuvofeatures zuvoscan >/dev/null
FEATURES_BIN="$ROOT/build/bin/zuvofeatures"

manifest_of_tree() {  # DIR -> manifest of every file, group = first folder
  local dir="$1"
  printf 'path\tgroup\n'
  find "$dir" -mindepth 2 -type f | sort | while read -r f; do
    rel="${f#$dir/}"
    printf '%s\t%s\n' "$f" "${rel%%/*}"
  done
}

if [[ -n "$CORPUS" ]]; then
  manifest_of_tree "$CORPUS/benign" >"$WORK/benign.tsv"
  manifest_of_tree "$CORPUS/malicious" >"$WORK/malicious.tsv"
  holdout=()
else
  bash "$HERE/fetch_benign.sh" "$WORK"
  [[ -f "$WORK/benign/manifest.tsv" ]] || $PY "$HERE/collect_benign.py" "$WORK/unpacked" "$WORK/benign"
  [[ -f "$WORK/malicious/manifest.tsv" ]] ||
    $PY "$HERE/make_samples.py" "$WORK/malicious" --kind malicious --per-family 8 --variants 2
  [[ -f "$WORK/synthetic-benign/manifest.tsv" ]] ||
    $PY "$HERE/make_samples.py" "$WORK/synthetic-benign" --kind benign --per-family 30 --variants 2 --seed 7
  tail -n +2 "$WORK/synthetic-benign/manifest.tsv" | awk -F'\t' '{print $1"\tsynthetic-"$2}' >"$WORK/synthetic.tsv"
  { head -1 "$WORK/benign/manifest.tsv"; tail -n +2 "$WORK/benign/manifest.tsv"; cat "$WORK/synthetic.tsv"; } \
    >"$WORK/benign.tsv"
  cp "$WORK/malicious/manifest.tsv" "$WORK/malicious.tsv"
  # Held out for the evaluation: whole benign sources and whole technique
  # families, dealt into folds, each scored by a model that never saw it.
  holdout=(--folds 4)
fi

# The model in place when this work folder was first made is scored beside
# the new one on the same held-out files.
if [[ ! -d "$WORK/baseline" && -f "$OUT/model.onnx" ]]; then
  mkdir -p "$WORK/baseline" && cp "$OUT/model.onnx" "$OUT/features.json" "$WORK/baseline/"
fi

# Two extractors at once, each into a file of its own (lines of parallel
# writers into one pipe would interleave).
tail -n +2 -q "$WORK/benign.tsv" "$WORK/malicious.tsv" | cut -f1 >"$WORK/files.txt"
split -n l/2 -d "$WORK/files.txt" "$WORK/files.part."
for part in "$WORK"/files.part.*; do
  xargs -d '\n' -n 64 "$FEATURES_BIN" <"$part" >"$part.jsonl" &
done
wait
cat "$WORK"/files.part.*.jsonl >"$WORK/features.jsonl"
rm -f "$WORK"/files.part.*

$PY "$HERE/train.py" --features "$WORK/features.jsonl" --benign "$WORK/benign.tsv" \
  --malicious "$WORK/malicious.tsv" --out "$OUT" --report "$OUT/evaluation.md" --expected "$WORK/expected.tsv" \
  --baseline "$WORK/baseline" --work "$WORK" "${holdout[@]}"

# The program itself must give the scores the trainer expects.
$PY "$HERE/check_model.py" "$ROOT/build/bin/zuvoscan" "$ROOT/assets/Engine" "$WORK/expected.tsv"
echo "train.sh: model and report written to $OUT"
