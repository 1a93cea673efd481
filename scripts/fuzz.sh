#!/usr/bin/env bash
# Builds the libFuzzer target of the PE reader and the feature extraction with
# clang (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs it for a
# bounded time, seeded with the heads of the real PE files of the corpus; then
# the target of the model-file reader of the tree explainer, for a fifth of
# that time, seeded with the model files of the repository.
#
#   bash scripts/fuzz.sh [SECONDS]      default 60
set -euo pipefail
trap 'echo "fuzz.sh: line $LINENO failed (exit $?)" >&2' ERR
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_TO_RUN="${1:-60}"
OUT="$ROOT/build/fuzz"
mkdir -p "$OUT/corpus" "$OUT/seeds" "$OUT/artifacts"

sources=(
  "$ROOT"/src/engine/pe/pe_image.cc "$ROOT"/src/engine/pe/pe_imports.cc
  "$ROOT"/src/engine/pe/pe_misc.cc "$ROOT"/src/engine/pe/pe_resources.cc
  "$ROOT"/src/engine/features/block_sha256.cc
  "$ROOT"/src/platform/crypto.cc "$ROOT"/src/platform/crypto_linux.cc
  "$ROOT"/src/engine/features/crc32.cc "$ROOT"/src/engine/features/entropy.cc
  "$ROOT"/src/engine/features/feature_names.cc "$ROOT"/src/engine/features/pe_features.cc
  "$ROOT"/src/engine/features/whole_file.cc "$ROOT"/src/engine/features/fuzz/pe_fuzzer.cc
)
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -march=x86-64-v2 -msha -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I"$ROOT/src" "${sources[@]}" -lcrypto -o "$OUT/pe_fuzzer"

# Seeds: the first 16 KiB (headers and the first sections) of the smallest
# corpus files. (awk reads to the end: head would leave sort writing into a
# closed pipe, and pipefail would end the script on its SIGPIPE.)
if [[ -d "$ROOT/build/cache/pe-corpus" ]]; then
  find "$ROOT/build/cache/pe-corpus" -type f ! -name '.*' -printf '%s %p\n' | sort -n | awk 'NR <= 40' |
    while read -r _ f; do head -c 16384 "$f" >"$OUT/seeds/$(basename "$f")"; done
fi

cd "$OUT"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ./pe_fuzzer -max_total_time="$SECONDS_TO_RUN" \
  -max_len=65536 -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$OUT/artifacts/" \
  -print_final_stats=1 corpus seeds 2>&1 | tail -n 25

# The model-file reader.
TREES="$ROOT/build/fuzz/trees"
mkdir -p "$TREES/corpus" "$TREES/seeds" "$TREES/artifacts"
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I"$ROOT/src" "$ROOT"/src/engine/model/tree_explainer.cc \
  "$ROOT"/src/engine/model/fuzz/tree_explainer_fuzzer.cc -o "$TREES/tree_explainer_fuzzer"
cp "$ROOT"/assets/Engine/Properties/model.onnx "$ROOT"/src/engine/model/testdata/*.onnx "$TREES/seeds/"
cd "$TREES"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ./tree_explainer_fuzzer \
  -max_total_time="$(( (SECONDS_TO_RUN + 4) / 5 ))" -max_len=262144 -rss_limit_mb=2048 -timeout=10 \
  -artifact_prefix="$TREES/artifacts/" -print_final_stats=1 corpus seeds 2>&1 | tail -n 25
