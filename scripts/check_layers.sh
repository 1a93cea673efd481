#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a layer above its own, or
# of another folder of the same layer: the layers depend one way only.
# The order is the one in the README's layout section.
#
#   scripts/check_layers.sh [SRC_DIR]
set -euo pipefail

src=${1:-"$(dirname "$0")/../src"}

declare -A rank=(
  [platform]=0
  [core]=1
  [engine]=2 [lists]=2 [processes]=2
  [tools]=3
  [protect]=4 [scan]=4
  [app]=5
)

bad=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [[ -z ${rank[$folder]+set} ]]; then
    echo "src/$folder has no layer: add it to $0 and the README" >&2
    bad=1
    continue
  fi
  # Every quoted include naming a folder of src/.
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1/' <<<"$text")
    [[ -z ${rank[$target]+set} || $target == "$folder" ]] && continue
    if ((rank[$target] >= rank[$folder])); then
      echo "${file#"$src"/}:$line: $folder (layer ${rank[$folder]}) includes $target (layer ${rank[$target]})" >&2
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$dir" || true)
done
if ((bad)); then
  echo "layer check failed" >&2
  exit 1
fi
echo "layer check passed"
