#!/usr/bin/env bash
# wren's builds: every C++ program with g++ 64 and 32 bit and clang++ 64 bit,
# at -O1 and -O2 with a static or shared C++ runtime, stripped or not, and
# UPX-packed twins of some. Writes OUT/manifest.tsv (path, class, family,
# author, tool chain). Never runs anything it builds.
#
#   build.sh OUT [UPX]
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="$(mkdir -p "$1" && cd "$1" && pwd)"
UPX="${2:-}"
GCC_LIB=$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name)")
# clang++ finds mingw-w64's libstdc++ headers only when told where they are.
CXX_INC=(-isystem "$GCC_LIB/include/c++" -isystem "$GCC_LIB/include/c++/x86_64-w64-mingw32")
LIBS=(-lole32 -loleaut32 -luuid -ltaskschd -lwbemuuid -lshell32 -ladvapi32 -lbcrypt -lurlmon -lwininet
      -lws2_32 -lmpr -luser32)
MANIFEST="$OUT/manifest.tsv"
LOG="$OUT/build.log"
printf 'path\tclass\tfamily\tauthor\ttoolchain\n' >"$MANIFEST"
: >"$LOG"

compile() {  # chain out src flags...
  local chain="$1" out="$2" src="$3"; shift 3
  case "$chain" in
    gcc64) x86_64-w64-mingw32-g++-posix "$@" "$src" -o "$out" "${LIBS[@]}" ;;
    gcc32) i686-w64-mingw32-g++-posix "$@" "$src" -o "$out" "${LIBS[@]}" ;;
    clang64) clang++ --target=x86_64-w64-windows-gnu -fuse-ld=lld -L"$GCC_LIB" "${CXX_INC[@]}" -Wno-everything \
               -static "$@" "$src" -o "$out" "${LIBS[@]}" -lpthread ;;
  esac
}

for class in malicious benign; do
  for src in "$HERE"/cpp/$class/*.cpp; do
    fam=$(basename "$src" .cpp)
    entry=(); grep -q "wmain" "$src" && entry=(-municode)
    for chain in gcc64 gcc32 clang64; do
      for build in o1-shared o2-static o2-strip; do
        out="$OUT/$class/$chain/$fam-$build.exe"
        mkdir -p "$(dirname "$out")"
        case $build in
          o1-shared) flags=(-O1) ;;
          o2-static) flags=(-O2 -static) ;;
          o2-strip) flags=(-O2 -s -static-libgcc -static-libstdc++) ;;
        esac
        # clang++ always links the C++ runtime statically (see compile).
        compile $chain "$out" "$src" -std=c++17 -I"$HERE/cpp" "${entry[@]}" "${flags[@]}" >>"$LOG" 2>&1 ||
          { echo "wren: $fam $chain $build failed" >&2; continue; }
        printf '%s\t%s\t%s\twren\t%s\n' "$out" $class "$fam" $chain >>"$MANIFEST"
        if [[ -n "$UPX" && $build == o2-strip && $chain != clang64 ]]; then
          "$UPX" -q -9 -o "${out%.exe}-upx.exe" "$out" >>"$LOG" 2>&1 &&
            printf '%s\t%s\t%s\twren\tupx\n' "${out%.exe}-upx.exe" $class "$fam" >>"$MANIFEST"
        fi
      done
    done
  done
done
echo "wren: $(($(wc -l <"$MANIFEST") - 1)) programs in $OUT"
