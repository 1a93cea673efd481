#!/usr/bin/env bash
# Builds kestrel's programs with every tool chain into OUT and writes
# OUT/manifest.tsv (path, class, family, author, tool chain). Nothing built
# here is ever run.
#
#   build.sh OUT [UPX]
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="$(mkdir -p "$1" && cd "$1" && pwd)"
UPX="${2:-}"
AUTHOR=kestrel
LIBS="-luser32 -lgdi32 -ladvapi32 -lws2_32 -lwininet -lcrypt32 -ldbghelp -lshell32 -lpsapi -lole32"
GCC_LIB=$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name)")
declare -A CC=(
  [gcc64]="x86_64-w64-mingw32-gcc-posix"
  [gcc32]="i686-w64-mingw32-gcc-posix"
  [clang64]="clang --target=x86_64-w64-windows-gnu -fuse-ld=lld -L$GCC_LIB -Wno-everything"
)
MANIFEST="$OUT/manifest.tsv"
printf 'path\tclass\tfamily\tauthor\ttoolchain\n' >"$MANIFEST"
LOG="$OUT/build.log"
: >"$LOG"

add() {  # path class family toolchain
  [[ -s "$1" ]] && printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$AUTHOR" "$4" >>"$MANIFEST"
}
pack() {  # path class family: a UPX-packed twin
  [[ -n "$UPX" && -s "$1" ]] || return 0
  local packed="${1%.exe}-upx.exe"
  "$UPX" -q -9 -o "$packed" "$1" >>"$LOG" 2>&1 && add "$packed" "$2" "$3" upx
}

for class in malicious benign; do
  for src in "$HERE"/c/$class/*.c; do
    family=$(basename "$src" .c)
    entry="-municode"
    grep -q wWinMain "$src" && entry="-municode -mwindows"
    grep -q "int main(" "$src" && entry=""
    for chain in gcc64 gcc32 clang64; do
      for opt in O0 O2 Os; do
        exe="$OUT/c/$class/$chain/$family-$opt.exe"
        mkdir -p "$(dirname "$exe")"
        extra=""
        [[ $opt == Os ]] && extra="-s"
        [[ $opt == O2 ]] && extra="-static"
        # shellcheck disable=SC2086
        ${CC[$chain]} -$opt $extra $entry "$src" -o "$exe" $LIBS >>"$LOG" 2>&1 || echo "kestrel: $family $chain $opt failed" >&2
        add "$exe" "$class" "$family" "$chain"
        [[ $opt == O2 && $chain != clang64 ]] && pack "$exe" "$class" "$family"
      done
    done
  done
  for src in "$HERE"/cs/$class/*.cs; do
    family=$(basename "$src" .cs)
    for platform in x64 x86 anycpu; do
      exe="$OUT/cs/$class/$family-$platform.exe"
      mkdir -p "$(dirname "$exe")"
      opt="-optimize+"; [[ $platform == anycpu ]] && opt="-debug-"
      mcs -nologo -platform:$platform $opt -r:System.Security.dll -out:"$exe" "$src" >>"$LOG" 2>&1 || echo "kestrel: $family mcs failed" >&2
      add "$exe" "$class" "$family" mcs
    done
  done
  for src in "$HERE"/go/$class/*.go; do
    family=$(basename "$src" .go)
    for arch in amd64 386; do
      chain=go64; [[ $arch == 386 ]] && chain=go32
      for strip in full stripped; do
        exe="$OUT/go/$class/$chain/$family-$strip.exe"
        mkdir -p "$(dirname "$exe")"
        flags=""; [[ $strip == stripped ]] && flags="-s -w"
        (cd "$(dirname "$src")" && GOOS=windows GOARCH=$arch GO111MODULE=off go build -trimpath -ldflags="$flags" -o "$exe" "$src") >>"$LOG" 2>&1 || echo "kestrel: $family $chain failed" >&2
        add "$exe" "$class" "$family" "$chain"
        [[ $strip == stripped ]] && pack "$exe" "$class" "$family"
      done
    done
  done
  for src in "$HERE"/rust/$class/*.rs; do
    family=$(basename "$src" .rs)
    for opt in 0 3 s; do
      exe="$OUT/rust/$class/$family-O$opt.exe"
      mkdir -p "$(dirname "$exe")"
      /usr/bin/rustc --edition 2021 --target x86_64-pc-windows-gnu -C linker=x86_64-w64-mingw32-gcc-posix \
        -C opt-level=$opt -C strip=symbols -o "$exe" "$src" >>"$LOG" 2>&1 || echo "kestrel: $family rustc failed" >&2
      add "$exe" "$class" "$family" rust
    done
  done
done
echo "kestrel: $(($(wc -l <"$MANIFEST") - 1)) programs in $OUT"
