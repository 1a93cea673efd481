#!/usr/bin/env bash
# Sourced by the set-up and training scripts.

# Writes source-package entries for the archives this machine already uses
# into $1/debsrc.list and $1/parts/, so the sources come from the same mirror
# as the machine's binary packages.
apt_source_lists() {
  local dir="$1" f
  mkdir -p "$dir/parts"
  : >"$dir/debsrc.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$dir/debsrc.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    # One stanza per blank-line-separated block; keep those that carry
    # binary packages and ask for their sources instead.
    awk 'BEGIN { RS = ""; FS = "\n" }
         {
           binary = 0; enabled = 1; out = ""
           for (i = 1; i <= NF; i++) {
             line = $i
             if (line ~ /^Types:/) {
               binary = (line ~ /[[:space:]]deb([[:space:]]|$)/); line = "Types: deb-src"
             }
             if (line ~ /^Enabled:[[:space:]]*no/) enabled = 0
             out = out line "\n"
           }
           if (binary && enabled) printf "%s\n", out
         }' "$f" >"$dir/parts/$(basename "$f")"
  done
}
