#!/usr/bin/env bash
# ZUVO_Setup.exe under Wine: a silent install into a temporary folder, the
# program started from there serving its page, -quit ending it, and a
# silent uninstall taking away everything the installer put down.
#
# installer_test.sh ZUVO_Setup.exe   (in the Wine environment of scripts/wine_env.sh)
set -uo pipefail
setup="$1"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZUVO Security'
work="$(mktemp -d)"
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "installer_test: $*" >&2; exit 1; }

# Polls COMMAND for up to SECONDS; true once it succeeds.
within() {
  local seconds="$1"; shift
  for ((i = 0; i < seconds * 5; ++i)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# Wine quotes an argument with spaces, and a quoted /D= is not taken.
dir="$work/ZUVO"
win_dir="$(winepath -w "$dir" 2>/dev/null)"
[[ -n "$win_dir" ]] || die "winepath failed"

# /D= must come last and is not quoted, spaces and all.
wine "$setup" /S "/D=$win_dir" </dev/null >/dev/null 2>&1 || die "the installer failed ($?)"
for f in zuvo.exe onnxruntime.dll uninstall.exe Interface/templates Engine/Heuristic Engine/Properties; do
  [[ -e "$dir/$f" ]] || die "not installed: $f"
done
query() { wine reg query "$key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }
[[ "$(query DisplayName)" == "ZUVO Security" ]] || die "DisplayName is '$(query DisplayName)'"
[[ "$(query Publisher)" == "ZUVO" ]] || die "Publisher is '$(query Publisher)'"
[[ "$(query InstallLocation)" == "$win_dir" ]] || die "InstallLocation is '$(query InstallLocation)'"
[[ "$(query UninstallString)" == "\"$win_dir\\uninstall.exe\"" ]] ||
  die "UninstallString is '$(query UninstallString)'"
[[ "$(query DisplayVersion)" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "DisplayVersion is '$(query DisplayVersion)'"
# One version everywhere: the program's version resource and the Uninstall key.
file_version="$(strings -el "$dir/zuvo.exe" | grep -A1 -x FileVersion | tail -n1)"
[[ "$file_version" == "$(query DisplayVersion)" ]] ||
  die "zuvo.exe says FileVersion '$file_version', the Uninstall key '$(query DisplayVersion)'"
grep -q requireAdministrator "$dir/zuvo.exe" || die "zuvo.exe has no manifest"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ZUVO Security.lnk"
[[ -f "$shortcut" ]] || die "no Start-menu shortcut"

# The installed program starts, tells its page's address and serves it
# (headless: no browser window is opened on the test machine).
mkdir -p "$work/data"
export ALLUSERSPROFILE="$(winepath -w "$work/data" 2>/dev/null)"
wine "$dir/zuvo.exe" -headless </dev/null >"$work/out" 2>/dev/null &
app_pid=$!
within 30 grep -q '^http' "$work/out" || die "the installed program printed no address"
address="$(head -n1 "$work/out" | tr -d '\r')"
if ! page="$(curl -sSf --max-time 10 "$address" 2>"$work/curl")"; then
  kill -0 "$app_pid" 2>/dev/null && state="still runs" || state="has ended"
  die "no page at $address: $(tr -d '\r' <"$work/curl") (the program $state)"
fi
grep -qi '<html' <<<"$page" || die "the page at $address is not HTML"
# Later instances hand their command line to this one and end at once.
later="$(wine "$dir/zuvo.exe" </dev/null 2>/dev/null)" || die "a later instance failed ($?)"
[[ -z "$later" ]] || die "a later instance started a second program: $later"
wine "$dir/zuvo.exe" -scan 'C:\windows\notepad.exe' </dev/null >/dev/null 2>&1 ||
  die "-scan to the running instance failed ($?)"
kill -0 "$app_pid" 2>/dev/null || die "the running instance ended on a forwarded -scan"
wine "$dir/zuvo.exe" -quit </dev/null >/dev/null 2>&1 || die "-quit failed"
within 20 bash -c "! kill -0 $app_pid 2>/dev/null" || die "the program did not end on -quit"
app_pid=""
# -quit with nothing running ends at once and makes nothing.
mkdir -p "$work/empty"
ALLUSERSPROFILE="$(winepath -w "$work/empty" 2>/dev/null)" wine "$dir/zuvo.exe" -quit </dev/null \
  >/dev/null 2>&1 || die "-quit without an instance failed"
[[ -z "$(ls -A "$work/empty")" ]] || die "-quit without an instance made files"

# The uninstaller copies itself away and returns at once: wait for its work.
wine "$dir/uninstall.exe" /S </dev/null >/dev/null 2>&1 || die "the uninstaller failed ($?)"
within 30 bash -c "[[ ! -e '$dir' ]]" || die "left behind: $(cd "$dir" && find . | head)"
within 10 bash -c "! wine reg query '$key' </dev/null >/dev/null 2>&1" || die "the Uninstall key is still there"
[[ ! -e "$shortcut" ]] || die "the Start-menu shortcut is still there"
echo "installer_test: installed, started, served its page, quit and uninstalled"
