#!/usr/bin/env bash
# moth's builds: every C program in each of the three ways of reaching its
# functions (bindgen.py), as EXE and as DLL, with each C tool chain; C#, Go
# and Rust programs with their own compilers; some UPX-packed. Writes
# OUT/manifest.tsv (path, class, family, author, tool chain). Never runs
# anything it builds.
#
#   build.sh OUT [UPX]
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="$(mkdir -p "$1" && cd "$1" && pwd)"
UPX="${2:-}"
GCC_LIB=$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name)")
LIBS=(-luser32 -lgdi32 -ladvapi32 -lws2_32 -lwininet -lwinhttp -liphlpapi -lnetapi32 -lshell32 -lkernel32)
MANIFEST="$OUT/manifest.tsv"
LOG="$OUT/build.log"
printf 'path\tclass\tfamily\tauthor\ttoolchain\n' >"$MANIFEST"
: >"$LOG"
note() { [[ -s "$1" ]] && printf '%s\t%s\t%s\tmoth\t%s\n' "$1" "$2" "$3" "$4" >>"$MANIFEST"; }

cc_for() {
  case "$1" in
    gcc64) echo "x86_64-w64-mingw32-gcc-posix" ;;
    gcc32) echo "i686-w64-mingw32-gcc-posix" ;;
    clang64) echo "clang --target=x86_64-w64-windows-gnu -fuse-ld=lld -L$GCC_LIB -Wno-everything" ;;
  esac
}

key=17
for class in malicious benign; do
  for src in "$HERE"/c/$class/*.c; do
    fam=$(basename "$src" .c)
    for reach in import name xor; do
      key=$(((key * 37 + 11) % 251))
      gen="$OUT/gen/$class/$fam-$reach.c"
      mkdir -p "$(dirname "$gen")"
      python3 "$HERE/bindgen.py" --reach $reach --key $key "$src" >"$gen"
      for chain in gcc64 gcc32 clang64; do
        for kind in exe dll; do
          # DLLs only of the optimised builds, to keep the corpus balanced.
          [[ $kind == dll && $reach == name ]] && continue
          opt=-O2; [[ $reach == xor ]] && opt=-Os; [[ $kind == dll ]] && opt=-O1
          out="$OUT/c/$class/$chain/$fam-$reach.$kind"
          mkdir -p "$(dirname "$out")"
          flags=(-I"$HERE/c")
          [[ $kind == dll ]] && flags+=(-shared -DMOTH_DLL)
          [[ $reach != import ]] && flags+=(-s)
          # shellcheck disable=SC2046
          $(cc_for $chain) $opt "${flags[@]}" "$gen" -o "$out" "${LIBS[@]}" >>"$LOG" 2>&1 ||
            echo "moth: $fam $reach $chain $kind failed" >&2
          note "$out" $class "$fam" $chain
          if [[ -n "$UPX" && $kind == exe && $reach == name && $chain != clang64 && -s "$out" ]]; then
            "$UPX" -q --best -o "${out%.exe}-upx.exe" "$out" >>"$LOG" 2>&1 && note "${out%.exe}-upx.exe" $class "$fam" upx
          fi
        done
      done
    done
  done
  for src in "$HERE"/cs/$class/*.cs; do
    fam=$(basename "$src" .cs)
    for target in exe library winexe; do
      out="$OUT/cs/$class/$fam-$target.${target/library/dll}"
      out="${out/.winexe/.exe}"
      [[ $target == winexe ]] && out="${out%.exe}-win.exe"
      mkdir -p "$(dirname "$out")"
      mcs -nologo -target:$target -optimize+ -out:"$out" "$src" >>"$LOG" 2>&1 || echo "moth: $fam mcs $target failed" >&2
      note "$out" $class "$fam" mcs
    done
  done
  for src in "$HERE"/go/$class/*.go; do
    fam=$(basename "$src" .go)
    for arch in amd64 386; do
      chain=go64; [[ $arch == 386 ]] && chain=go32
      for mode in console gui; do
        out="$OUT/go/$class/$chain/$fam-$mode.exe"
        mkdir -p "$(dirname "$out")"
        ld="-s -w"; [[ $mode == gui ]] && ld="-H windowsgui"
        GOOS=windows GOARCH=$arch GO111MODULE=off go build -ldflags="$ld" -o "$out" "$src" >>"$LOG" 2>&1 ||
          echo "moth: $fam $chain failed" >&2
        note "$out" $class "$fam" $chain
        if [[ -n "$UPX" && $mode == console && -s "$out" ]]; then
          "$UPX" -q -o "${out%.exe}-upx.exe" "$out" >>"$LOG" 2>&1 && note "${out%.exe}-upx.exe" $class "$fam" upx
        fi
      done
    done
  done
  for src in "$HERE"/rust/$class/*.rs; do
    fam=$(basename "$src" .rs)
    for prof in small fast abort; do
      out="$OUT/rust/$class/$fam-$prof.exe"
      mkdir -p "$(dirname "$out")"
      case $prof in
        small) f=(-C opt-level=z) ;;
        fast) f=(-C opt-level=3 -C codegen-units=1) ;;
        abort) f=(-C opt-level=2 -C panic=abort) ;;
      esac
      /usr/bin/rustc --edition 2021 --target x86_64-pc-windows-gnu -C linker=x86_64-w64-mingw32-gcc-posix \
        -C strip=symbols "${f[@]}" -o "$out" "$src" >>"$LOG" 2>&1 || echo "moth: $fam rustc $prof failed" >&2
      note "$out" $class "$fam" rust
    done
  done
done
echo "moth: $(($(wc -l <"$MANIFEST") - 1)) programs in $OUT"
