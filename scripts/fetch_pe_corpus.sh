#!/usr/bin/env bash
# Gathers a few hundred real Windows PE files from Debian packages into
# build/cache/pe-corpus, for the differential test of our PE reader. Packages
# are fetched with apt-get download and unpacked with dpkg-deb -x (no install
# scripts run). The Wine DLLs are taken from the installed libwine when it is
# there (the Windows tests install it), else from its package.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="$ROOT/build/cache"
OUT="$CACHE/pe-corpus"
[[ -f "$OUT/.complete" ]] && exit 0

PACKAGES=(gzip-win32 cpio-win32 gpgv-win32 shim-signed grub-efi-amd64-signed
          python3-distlib win32-loader)
WINE_DIR=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

mkdir -p "$CACHE"
work="$(mktemp -d "$CACHE/pe-corpus-work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
rm -rf "$OUT"
mkdir -p "$OUT"

is_pe() { [[ "$(head -c 2 "$1" 2>/dev/null)" == "MZ" ]]; }

# Copies the PE files below $2 into $OUT/$1, every $3-th one.
take() {
  local name="$1" from="$2" every="$3" n=0
  mkdir -p "$OUT/$name"
  while IFS= read -r -d '' f; do
    is_pe "$f" || continue
    if (( n % every == 0 )); then
      cp "$f" "$OUT/$name/$(echo "${f#$from/}" | tr '/' '_')"
    fi
    n=$((n + 1))
  done < <(find "$from" -type f -print0 | sort -z)
}

apt_opts=(-o APT::Sandbox::User=root -qq)
pkgs=("${PACKAGES[@]}")
[[ -d "$WINE_DIR" ]] || pkgs+=(libwine)
# One request for all; one by one only when some package is missing.
(cd "$work" && apt-get "${apt_opts[@]}" download "${pkgs[@]}" >/dev/null 2>&1 ||
  for p in "${pkgs[@]}"; do
    ls "$work/${p}"_*.deb >/dev/null 2>&1 ||
      apt-get "${apt_opts[@]}" download "$p" >/dev/null 2>&1 ||
      echo "fetch_pe_corpus: $p not available" >&2
  done)
for deb in "$work"/*.deb; do
  [[ -e "$deb" ]] || continue
  name="$(basename "$deb")"
  name="${name%%_*}"
  mkdir -p "$work/x"
  dpkg-deb -x "$deb" "$work/x/$name"
  if [[ "$name" == libwine ]]; then
    take wine "$work/x/$name/usr/lib/x86_64-linux-gnu/wine/x86_64-windows" 3
  else
    take "$name" "$work/x/$name" 1
  fi
  rm -rf "$work/x/$name" "$deb"
done
[[ -d "$WINE_DIR" ]] && take wine "$WINE_DIR" 3

count="$(find "$OUT" -type f | wc -l)"
echo "fetch_pe_corpus: $count PE files in $OUT"
(( count > 0 )) && touch "$OUT/.complete"
