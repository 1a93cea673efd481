#!/usr/bin/env bash
# Builds finch's programs for Windows into OUT and writes OUT/manifest.tsv.
#
#   build.sh OUT [UPX]
#
# C with mingw-w64 gcc (64 and 32 bit) and clang, C# with Mono's mcs, Go for
# windows/amd64 and windows/386; UPX (if given) packs twins of some C
# builds. Nothing built here is ever run. A failed build is logged into
# OUT/build.log and left out.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$1"
OUT="$(cd "$1" && pwd)"
UPX_BIN="${2:-}"
JOBS=4
LOG="$OUT/build.log"
ROWS="$OUT/.rows"
GEN="$OUT/.gen"
rm -rf "$ROWS" "$GEN"
mkdir -p "$ROWS" "$GEN" "$OUT/c" "$OUT/cs" "$OUT/go" "$OUT/upx"
: >"$LOG"
export HERE OUT UPX_BIN LOG ROWS GEN
export GOCACHE="${GOCACHE:-$OUT/.gocache}"

MINGW_LIB="$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name 2>/dev/null)")"
export MINGW_LIB
LIBS="-lws2_32 -ladvapi32 -lcrypt32 -ldbghelp -lwininet -lurlmon -lwinhttp -lgdi32 -luser32 -lshell32 -lole32 -lbcrypt -lpsapi -liphlpapi -lshlwapi"
export LIBS

# One row per built file; rows are sorted at the end so that the manifest
# does not depend on the order the jobs finished in.

# job: c NAME CLASS FAMILY TOOLCHAIN VARIANT BIND KIND(exe|gui|dll) OPT UPXTWIN
build_c() {
  local name=$1 cls=$2 fam=$3 tc=$4 var=$5 bind=$6 kind=$7 opt=$8 twin=$9
  local ext=exe; [[ $kind == dll ]] && ext=dll
  local out="$OUT/c/${name}_${tc}_${var}.$ext" gen="$GEN/$name"
  local cc flags=()
  case $tc in
    gcc64) cc=x86_64-w64-mingw32-gcc-posix ;;
    gcc32) cc=i686-w64-mingw32-gcc-posix ;;
    clang64) cc=clang; flags+=(--target=x86_64-w64-windows-gnu -fuse-ld=lld "-L$MINGW_LIB") ;;
  esac
  case $bind in
    import) flags+=(-DFIN_IMPORT) ;;
    plain) flags+=(-DFIN_PLAIN) ;;
  esac
  case $kind in
    gui) flags+=(-mwindows) ;;
    dll) flags+=(-shared -DFIN_DLL) ;;
  esac
  [[ $opt == -Os ]] && flags+=(-s)
  if "$cc" -std=c99 "$opt" -w "${flags[@]}" -I"$HERE/lib" -I"$gen" \
      "$HERE/c/$name.c" "$HERE/lib/fin.c" -o "$out" $LIBS >>"$LOG.$name.$tc.$var" 2>&1; then
    printf '%s\t%s\t%s\tfinch\t%s\n' "$out" "$cls" "$fam" "$tc" >"$ROWS/$(basename "$out").row"
    if [[ $twin == 1 && -n $UPX_BIN && -x $UPX_BIN ]]; then
      local packed="$OUT/upx/${name}_${tc}_${var}_upx.$ext"
      rm -f "$packed"
      if env -u UPX "$UPX_BIN" -qq -9 -o "$packed" "$out" >>"$LOG.$name.$tc.$var" 2>&1; then
        printf '%s\t%s\t%s\tfinch\tupx\n' "$packed" "$cls" "$fam" >"$ROWS/$(basename "$packed").row"
      else
        echo "upx failed: $out" >>"$LOG.$name.$tc.$var"; rm -f "$packed"
      fi
    fi
  else
    echo "build failed: $out" >>"$LOG.$name.$tc.$var"
  fi
}
export -f build_c

# job: cs NAME CLASS FAMILY VARIANT
build_cs() {
  local name=$1 cls=$2 fam=$3 var=$4 out flags=()
  case $var in
    a) out="$OUT/cs/${name}_mcs_a.exe"; flags=(-target:exe -optimize+) ;;
    b) out="$OUT/cs/${name}_mcs_b.exe"; flags=(-target:winexe -debug- -optimize-) ;;
  esac
  python3 "$HERE/lib/encsrc.py" "$HERE/cs/$name.cs" >"$GEN/$name.$var.cs" || return
  local src="$HERE/cs/$name.cs"; [[ $var == b ]] && src="$GEN/$name.$var.cs"
  if mcs -nologo -unsafe "${flags[@]}" -r:System.dll -r:System.Core.dll -out:"$out" "$src" "$HERE/cs/Fin.cs" \
      >>"$LOG.$name.mcs.$var" 2>&1; then
    printf '%s\t%s\t%s\tfinch\tmcs\n' "$out" "$cls" "$fam" >"$ROWS/$(basename "$out").row"
  else
    echo "build failed: $out" >>"$LOG.$name.mcs.$var"
  fi
}
export -f build_cs

# job: go NAME CLASS FAMILY ARCH VARIANT
build_go() {
  local name=$1 cls=$2 fam=$3 arch=$4 var=$5 tc=go64 flags=()
  [[ $arch == 386 ]] && tc=go32
  local out="$OUT/go/${name}_${tc}_${var}.exe"
  [[ $var == b ]] && flags=(-trimpath "-ldflags=-s -w -H windowsgui")
  if (cd "$GEN/go/$name.$var" && CGO_ENABLED=0 GOOS=windows GOARCH=$arch GO111MODULE=off \
      go build "${flags[@]}" -o "$out" . ) >>"$LOG.$name.$tc.$var" 2>&1; then
    printf '%s\t%s\t%s\tfinch\t%s\n' "$out" "$cls" "$fam" "$tc" >"$ROWS/$(basename "$out").row"
  else
    echo "build failed: $out" >>"$LOG.$name.$tc.$var"
  fi
}
export -f build_go

# Every program: language, source name, class, family, and for C the two
# builds' binding (import, plain, enc) and kind (exe, gui, dll), and
# whether the first build gets a UPX twin.
PROGRAMS="$HERE/programs.tsv"

jobs_list() {
  grep -v '^#' "$PROGRAMS" | while IFS=$'\t' read -r lang name cls fam b1 k1 b2 k2 twin; do
    [[ -z $lang ]] && continue
    case $lang in
      c)
        python3 "$HERE/lib/mkstrings.py" "$HERE/c/$name.c" >"$GEN/$name.h.tmp" 2>>"$LOG" &&
          mkdir -p "$GEN/$name" && mv "$GEN/$name.h.tmp" "$GEN/$name/fin_strings.h"
        for tc in gcc64 gcc32 clang64; do
          echo "build_c $name $cls $fam $tc a $b1 $k1 -O2 $twin"
          echo "build_c $name $cls $fam $tc b $b2 $k2 -Os 0"
        done ;;
      cs) for v in a b; do echo "build_cs $name $cls $fam $v"; done ;;
      go)
        # a: names as written; b: names encoded (see lib/encsrc.py).
        for v in a b; do
          mkdir -p "$GEN/go/$name.$v"
          cp "$HERE/go/fin/fin.go" "$GEN/go/$name.$v/"
          if [[ $v == a ]]; then cp "$HERE/go/$name/main.go" "$GEN/go/$name.$v/"
          else python3 "$HERE/lib/encsrc.py" "$HERE/go/$name/main.go" >"$GEN/go/$name.$v/main.go"; fi
        done
        for a in amd64 386; do for v in a b; do echo "build_go $name $cls $fam $a $v"; done; done ;;
    esac
  done
}

jobs_list | xargs -P "$JOBS" -I{} bash -c '{}'
for f in "$LOG".*; do [[ -f $f ]] && { cat "$f" >>"$LOG"; rm -f "$f"; }; done
{
  printf 'path\tclass\tfamily\tauthor\ttoolchain\n'
  cat "$ROWS"/*.row 2>/dev/null | LC_ALL=C sort
} >"$OUT/manifest.tsv"
rm -rf "$ROWS"
echo "finch: $(($(wc -l <"$OUT/manifest.tsv") - 1)) files in $OUT/manifest.tsv; failures: $(grep -c '^build failed' "$LOG")" >&2
