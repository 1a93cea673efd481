#!/usr/bin/env bash
# Builds heron's programs for Windows into OUT and writes OUT/manifest.tsv.
#   build.sh OUT [UPX]
# Nothing built here is ever run. A build that fails is logged in
# OUT/build.log and left out; the others go on.
set -uo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${1:?usage: build.sh OUT [UPX]}"
PACKER="${2:-}"  # not named UPX: upx reads options from that variable
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
rm -rf "$OUT/parts" "$OUT/malicious" "$OUT/benign"
mkdir -p "$OUT/parts" "$OUT/malicious" "$OUT/benign"
: >"$OUT/build.log"

# lang name class family extras
# extras: "upx" makes packed twins of the first build setting; "dll" also
# builds a C++ program as a DLL started through rundll32 (gcc 64 and 32 bit).
PROGRAMS=$(cat <<'TABLE'
rust dll_inject      malicious T1055_001_dll_inject       -
cpp  dll_inject      malicious T1055_001_dll_inject       upx
rust shellcode_inject malicious T1055_remote_shellcode    -
go   shellcode_inject malicious T1055_remote_shellcode    upx
rust apc_inject      malicious T1055_004_apc_inject       -
cpp  apc_inject      malicious T1055_004_apc_inject       -
rust hollow          malicious T1055_012_process_hollowing -
cpp  hollow          malicious T1055_012_process_hollowing upx
rust lsass_dump      malicious T1003_001_lsass_dump       -
cs   lsass_dump      malicious T1003_001_lsass_dump       -
go   run_key         malicious T1547_001_run_key          -
cpp  run_key         malicious T1547_001_run_key          upx,dll
cpp  service_persist malicious T1543_003_service          -
go   service_persist malicious T1543_003_service          upx
rust schtask         malicious T1053_005_scheduled_task   -
cs   schtask         malicious T1053_005_scheduled_task   -
rust uac_bypass      malicious T1548_002_uac_fodhelper    -
cs   uac_bypass      malicious T1548_002_uac_fodhelper    -
rust amsi_etw        malicious T1562_001_amsi_etw_patch   -
cpp  amsi_etw        malicious T1562_001_amsi_etw_patch   dll
cs   amsi_etw        malicious T1562_001_amsi_etw_patch   -
go   screen_exfil    malicious T1113_screen_capture_exfil upx
cpp  screen_exfil    malicious T1113_screen_capture_exfil dll
rust clip_swap       malicious T1115_clipboard_wallet_swap -
go   clip_swap       malicious T1115_clipboard_wallet_swap -
cpp  keylog          malicious T1056_001_keylogger        upx,dll
cs   keylog          malicious T1056_001_keylogger        -
rust reverse_shell   malicious T1059_003_reverse_shell    -
go   reverse_shell   malicious T1059_003_reverse_shell    -
rust browser_creds   malicious T1555_003_browser_credentials -
go   browser_creds   malicious T1555_003_browser_credentials upx
cpp  wiper           malicious T1485_wiper                -
rust wiper           malicious T1485_wiper                -
cpp  dropper         malicious T1105_downloader_dropper   upx,dll
go   dropper         malicious T1105_downloader_dropper   -
go   miner           malicious T1496_miner                upx
rust miner           malicious T1496_miner                -
rust ransom          malicious T1486_ransomware           -
cpp  ransom          malicious T1486_ransomware           dll
cpp  token_theft     malicious T1134_001_token_theft      -
rust token_theft     malicious T1134_001_token_theft      -
cpp  anti_debug      malicious T1622_anti_debug_sandbox   -
cs   anti_debug      malicious T1622_anti_debug_sandbox   -
go   updater         benign    updater                    upx
cpp  updater         benign    updater                    dll
rust backup          benign    encrypted_backup           -
cpp  backup          benign    encrypted_backup           dll
cpp  screenshot      benign    screenshot                 upx,dll
go   screenshot      benign    screenshot                 -
rust clipboard_manager benign  clipboard_manager          -
cs   clipboard_manager benign  clipboard_manager          -
rust inspector       benign    process_inspector          -
cpp  inspector       benign    process_inspector          -
cpp  crash_dumper    benign    crash_dumper               -
rust crash_dumper    benign    crash_dumper               -
go   service_installer benign  service_installer          -
cpp  service_installer benign  service_installer          upx
cs   task_frontend   benign    task_scheduler_frontend    -
rust task_frontend   benign    task_scheduler_frontend    -
cpp  hotkeys         benign    hotkey_tool                dll
rust hotkeys         benign    hotkey_tool                -
go   remote_support  benign    remote_support_client      upx
rust remote_support  benign    remote_support_client      -
rust vault           benign    password_manager           -
cs   vault           benign    password_manager           -
go   disk_usage      benign    disk_usage                 -
cpp  disk_usage      benign    disk_usage                 upx,dll
rust sysinfo         benign    system_info                -
go   sysinfo         benign    system_info                -
cpp  log_rotate      benign    log_rotator                -
go   log_rotate      benign    log_rotator                -
TABLE
)

GCC_LIB="$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name 2>/dev/null)")"
WINLIBS="-lws2_32 -lwininet -lurlmon -lwinhttp -lcrypt32 -lbcrypt -ldbghelp -lpsapi -lshlwapi \
-lole32 -loleaut32 -luuid -lshell32 -lgdi32 -luser32 -ladvapi32 -lntdll"
export HERE OUT PACKER GCC_LIB WINLIBS
export GOCACHE="${GOCACHE:-$OUT/.gocache}"

# Link time stamps: a moment in 2023 derived from the build's name rather
# than the clock, so rebuilds give the same bytes and the files still carry a
# plausible date. GNU ld (gcc, rustc) takes it from SOURCE_DATE_EPOCH; lld is
# told to leave the stamp out and it is written into the header afterwards
# (its images carry no checksum to fix up).
stamp_of() { echo $((1672531200 + $(cksum <<<"$1" | cut -d' ' -f1) % 31536000)); }
stamp_pe() {  # FILE STAMP
  local file=$1 stamp=$2 pe i bytes=""
  pe=$(od -An -tu4 -j60 -N4 "$file" | tr -d ' ')
  for i in 0 8 16 24; do bytes+=$(printf '\\x%02x' $(((stamp >> i) & 255))); done
  # shellcheck disable=SC2059  # the bytes are escapes for printf to expand
  printf "$bytes" | dd of="$file" bs=1 seek=$((pe + 8)) conv=notrunc status=none
}
export -f stamp_of stamp_pe

# One build: lang name class family toolchain setting pack
build_one() {
  local lang=$1 name=$2 class=$3 family=$4 tc=$5 set=$6 pack=$7
  local dst="$OUT/$class/$name-$lang-$tc-$set.exe" log
  [[ $set == dll ]] && dst="${dst%.exe}.dll"
  local stamp
  stamp=$(stamp_of "$name-$lang-$tc-$set")
  local src="$HERE/$lang/$name"
  case "$tc" in
    gcc64 | gcc32 | clang64)
      local cxx opt
      case "$tc" in
        gcc64) cxx=(x86_64-w64-mingw32-g++-posix) ;;
        gcc32) cxx=(i686-w64-mingw32-g++-posix) ;;
        clang64) cxx=(clang++ --target=x86_64-w64-windows-gnu -fuse-ld=lld
                      -isystem "$GCC_LIB/include/c++" -isystem "$GCC_LIB/include/c++/x86_64-w64-mingw32"
                      -L"$GCC_LIB") ;;
      esac
      case "$set" in
        o2) opt=(-O2 -static) ;;
        os) opt=(-Os -s -static -ffunction-sections -Wl,--gc-sections) ;;
        dll) opt=(-O2 -s -static -shared -Wl,--kill-at -Wl,--disable-auto-image-base "$HERE/cpp/dll_entry.cpp") ;;
      esac
      # shellcheck disable=SC2086
      [[ $tc == clang64 ]] && opt+=(-Wl,--no-insert-timestamp)
      log=$(SOURCE_DATE_EPOCH=$stamp "${cxx[@]}" -std=c++20 "${opt[@]}" -municode -ffile-prefix-map="$HERE"=heron -I"$HERE/cpp" \
            "$src.cpp" -o "$dst" $WINLIBS -lpthread 2>&1) ;;
    rust)
      local opt
      case "$set" in
        o3) opt=(-C opt-level=3 -C strip=debuginfo) ;;
        oz) opt=(-C opt-level=z -C strip=symbols -C codegen-units=1 -C link-arg=-mwindows) ;;
      esac
      log=$(SOURCE_DATE_EPOCH=$stamp /usr/bin/rustc --edition 2021 --target x86_64-pc-windows-gnu "${opt[@]}" \
            --remap-path-prefix="$HERE"=heron --crate-name "$name" "$src.rs" -o "$dst" 2>&1) ;;
    go64 | go32)
      local arch=amd64 ld=()
      [[ $tc == go32 ]] && arch=386
      [[ $set == gui ]] && ld=(-ldflags "-s -w -H windowsgui")
      log=$(cd "$HERE/go" && CGO_ENABLED=0 GOOS=windows GOARCH=$arch GOFLAGS= GO111MODULE=off \
            go build -trimpath "${ld[@]}" -o "$dst" heron.go "$name.go" 2>&1) ;;
    mcs)
      local target=exe
      [[ $set == win ]] && target=winexe
      log=$(mcs -nologo -unsafe -optimize+ -target:$target -out:"$dst" "$HERE/cs/Heron.cs" "$src.cs" 2>&1) ;;
  esac
  if [[ -s "$dst" ]]; then
    [[ $tc == clang64 ]] && stamp_pe "$dst" "$stamp"
    printf '%s\t%s\t%s\theron\t%s\n' "$dst" "$class" "$family" "$tc" >"$OUT/parts/$name-$lang-$tc-$set.tsv"
    if [[ $pack == *upx* && -n "$PACKER" && ( $set == o2 || $set == con ) && ( $tc == gcc64 || $tc == go64 ) ]]; then
      local packed="${dst%.exe}-upx.exe"
      if log=$("$PACKER" -q -9 -o "$packed" "$dst" 2>&1); then
        printf '%s\t%s\t%s\theron\tupx\n' "$packed" "$class" "$family" >"$OUT/parts/$name-$lang-$tc-$set-upx.tsv"
      else
        rm -f "$packed"
        { echo "upx failed: $dst"; echo "$log"; } >>"$OUT/build.log"
      fi
    fi
  else
    rm -f "$dst"
    { echo "FAILED $lang/$name $tc $set"; echo "$log"; } >>"$OUT/build.log"
  fi
}
export -f build_one

jobs() {
  local lang name class family pack tc set
  while read -r lang name class family pack; do
    [[ -z "$lang" ]] && continue
    case "$lang" in
      cpp) for tc in gcc64 gcc32 clang64; do for set in o2 os; do
             echo "$lang $name $class $family $tc $set $pack"; done; done
           if [[ $pack == *dll* ]]; then
             for tc in gcc64 gcc32; do echo "$lang $name $class $family $tc dll $pack"; done
           fi ;;
      rust) for set in o3 oz; do echo "$lang $name $class $family rust $set $pack"; done ;;
      go) for tc in go64 go32; do for set in con gui; do
            echo "$lang $name $class $family $tc $set $pack"; done; done ;;
      cs) for set in exe win; do echo "$lang $name $class $family mcs $set $pack"; done ;;
    esac
  done <<<"$PROGRAMS"
}

# Go builds its standard library for each target once, before the jobs share
# the cache.
for arch in amd64 386; do
  (cd "$HERE/go" && CGO_ENABLED=0 GOOS=windows GOARCH=$arch GO111MODULE=off go build -trimpath -o /dev/null heron.go sysinfo.go) >/dev/null 2>&1
done

jobs | xargs -P4 -L1 bash -c 'build_one "$@"' _

{
  printf 'path\tclass\tfamily\tauthor\ttoolchain\n'
  cat "$OUT"/parts/*.tsv 2>/dev/null | sort
} >"$OUT/manifest.tsv"
rm -rf "$OUT/parts"
echo "heron: $(($(wc -l <"$OUT/manifest.tsv") - 1)) files, $(grep -c '^FAILED' "$OUT/build.log") failed builds"
