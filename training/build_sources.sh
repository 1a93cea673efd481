#!/usr/bin/env bash
# Real benign programs for Windows built here from Debian source packages and
# from Go's own commands, with each tool chain the synthetic samples use:
# mingw-w64 gcc 64 and 32 bit, clang targeting x86_64-w64-windows-gnu, Go
# for windows/amd64 and windows/386; some of them also UPX-packed.
# Sources come from the machine's own apt configuration (deb-src lines made
# from its deb lines, in a private apt state).
#
#   training/build_sources.sh [WORK_DIR]       (default training/work)
#
# Writes WORK_DIR/realbuilt/<source>/<toolchain>/... and
# WORK_DIR/realbuilt/manifest.tsv (path, source group, tool chain).
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mkdir -p "${1:-$HERE/work}" && cd "${1:-$HERE/work}" && pwd)"
SRC="$WORK/debsrc"
OUT="$WORK/realbuilt"
mkdir -p "$SRC/lists/partial" "$SRC/parts" "$OUT"

# apt_source_lists DIR: deb-src twins of the machine's own sources.
source "$HERE/../scripts/apt_sources.sh"

PACKAGES=(zlib bzip2 lua5.4 lz4 xxhash brotli)
apt_src=(-o Dir::Etc::SourceList="$SRC/debsrc.list" -o Dir::Etc::SourceParts="$SRC/parts"
         -o Dir::State::Lists="$SRC/lists" -o APT::Sandbox::User=root -o Debug::NoLocking=1)
if [[ ! -f "$SRC/.fetched" ]]; then
  apt_source_lists "$SRC"
  apt-get "${apt_src[@]}" update -qq
  for p in "${PACKAGES[@]}"; do
    (cd "$SRC" && apt-get "${apt_src[@]}" source --download-only -qq "$p" >/dev/null 2>&1) ||
      echo "build_sources: source of $p not available" >&2
  done
  for dsc in "$SRC"/*.dsc; do
    name=$(basename "$dsc" .dsc); name=${name%%_*}
    [[ -d "$SRC/$name" ]] || (cd "$SRC" && dpkg-source -q -x "$dsc" "$name" >/dev/null 2>&1)
  done
  touch "$SRC/.fetched"
fi

GCC_LIB=$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name)")
declare -A CC=(
  [gcc64]="x86_64-w64-mingw32-gcc-posix"
  [gcc32]="i686-w64-mingw32-gcc-posix"
  [clang64]="clang --target=x86_64-w64-windows-gnu -fuse-ld=lld -L$GCC_LIB"
)
printf 'path\tgroup\ttoolchain\n' >"$OUT/manifest.tsv"
record() { [[ -f "$1" ]] && printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$OUT/manifest.tsv"; }

# build SOURCE NAME "CFLAGS" FILES...: one program with every C tool chain,
# -O2 and -Os, the -Os build stripped.
build() {
  local source="$1" name="$2" flags="$3"; shift 3
  for chain in gcc64 gcc32 clang64; do
    for opt in O2 Os; do
      local dir="$OUT/$source/$chain" exe="$OUT/$source/$chain/$name-$opt.exe"
      mkdir -p "$dir"
      if [[ ! -f "$exe" ]]; then
        local strip=""; [[ $opt == Os ]] && strip="-s"
        # shellcheck disable=SC2086
        ${CC[$chain]} -$opt $strip $flags "$@" -o "$exe" 2>>"$OUT/build.log" ||
          echo "build_sources: $source/$name with $chain failed" >&2
      fi
      record "$exe" "debsrc-$source" "$chain"
    done
  done
}

z="$SRC/zlib"
if [[ -d "$z" ]]; then
  zlib_c=$(ls "$z"/{adler32,crc32,deflate,infback,inffast,inflate,inftrees,trees,zutil,compress,uncompr,gzclose,gzlib,gzread,gzwrite}.c)
  build zlib minigzip "-I$z" "$z/test/minigzip.c" $zlib_c
  build zlib example "-I$z" "$z/test/example.c" $zlib_c
fi
b="$SRC/bzip2"
if [[ -d "$b" ]]; then
  bz_c=$(ls "$b"/{blocksort,huffman,crctable,randtable,compress,decompress,bzlib}.c)
  build bzip2 bzip2 "-I$b -D_FILE_OFFSET_BITS=64" "$b/bzip2.c" $bz_c
  build bzip2 bzip2recover "-I$b" "$b/bzip2recover.c"
fi
l="$SRC/lua5.4"
if [[ -d "$l" ]]; then
  lua_c=$(ls "$l"/src/*.c | grep -v -e '/lua.c$' -e '/luac.c$' -e '/onelua.c$' -e '/ltests.c$')
  build lua lua "-I$l/src" "$l/src/lua.c" $lua_c
  build lua luac "-I$l/src" "$l/src/luac.c" $lua_c
fi
x="$SRC/lz4"
[[ -d "$x" ]] && build lz4 lz4 "-I$x/lib" "$x"/programs/*.c "$x"/lib/*.c
h="$SRC/xxhash"
[[ -d "$h" ]] && build xxhash xxhsum "-I$h" "$h"/cli/*.c "$h/xxhash.c"
r="$SRC/brotli"
if [[ -d "$r" ]]; then
  build brotli brotli "-I$r/c/include" "$r/c/tools/brotli.c" "$r"/c/common/*.c "$r"/c/dec/*.c "$r"/c/enc/*.c -lm
fi

# Go's own commands, for windows/amd64 and windows/386.
if command -v go >/dev/null; then
  export GOCACHE="$WORK/gocache" GOPATH="$WORK/gopath" GOFLAGS=-mod=mod GOTOOLCHAIN=local
  for arch in amd64 386; do
    chain=go64; [[ $arch == 386 ]] && chain=go32
    for cmd in gofmt vet doc nm objdump addr2line pack buildid fix covdata; do
      exe="$OUT/go-cmd/$chain/$cmd.exe"
      mkdir -p "$(dirname "$exe")"
      [[ -f "$exe" ]] || GOOS=windows GOARCH=$arch go build -trimpath -o "$exe" "cmd/$cmd" 2>>"$OUT/build.log" ||
        echo "build_sources: go cmd/$cmd for $arch failed" >&2
      record "$exe" go-cmd "$chain"
    done
  done
fi

# UPX-packed twins of some of them: packing must not mean "malware".
UPX="$WORK/upx/upx"
if [[ -x "$UPX" ]]; then
  tail -n +2 "$OUT/manifest.tsv" | awk -F'\t' '$1 ~ /-O2\.exe$|\/(gofmt|nm|pack)\.exe$/' |
    while IFS=$'\t' read -r path group chain; do
      packed="$OUT/upx/${group}/${chain}-$(basename "$path")"
      mkdir -p "$(dirname "$packed")"
      [[ -f "$packed" ]] || "$UPX" -q -9 -o "$packed" "$path" >/dev/null 2>&1 || continue
      record "$packed" "$group" upx
    done
fi
echo "build_sources: $(($(wc -l <"$OUT/manifest.tsv") - 1)) programs in $OUT"
