#!/usr/bin/env bash
# ZUVO_Setup.exe under Wine, as a user meets it: a silent install into a
# temporary folder without the Visual C++ runtime (it goes on and logs
# why), the installed program serving its page with its rule engine ready
# and finding EICAR by the page's scan and by zuvoscan.exe, also at a path
# in Cyrillic and CJK letters longer than MAX_PATH; a second install while
# the program runs (it is asked to quit first); and a silent uninstall while
# it runs again, which leaves no process, program folder, context-menu key,
# log-on task, Uninstall key or Event Log source behind, but the user's data.
#
# An install for all users registers the Event Log source "ZUVO Security"
# with zuvo.exe as its message file, and the installed program reports its
# entries there (Wine's ReportEventW only traces them: its debug channels
# are the evidence); with system_log_switch off it reports none. An install
# for one user registers no source.
#
# A program that will not quit (here a stand-in holding the program's
# mutex) makes the uninstaller give up with everything in place, so that it
# can be run again.
#
# installer_test.sh ZUVO_Setup.exe ZUVO_TEST_CHILD_EXE
#   (in the Wine environment of scripts/wine_env.sh)
set -uo pipefail
setup="$1" test_child="$2"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZUVO Security'
vc_key='HKLM\SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64'
event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ZUVO Security'
menu_keys=('HKCU\Software\Classes\*\shell\ZUVO_Scan' 'HKCU\Software\Classes\Directory\shell\ZUVO_Scan')
task_name=ZUVO_Security_ATS
task_file="$WINEPREFIX/drive_c/windows/system32/tasks/$task_name"
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
eicar_label='Eicar:WinPE/Unknown.100!yr'
work="$(mktemp -d)"
app_pid=""
holder_pid=""
# Wine sets ALLUSERSPROFILE itself, whatever the caller's environment says:
# the program's data lies in the prefix's ProgramData.
data="$WINEPREFIX/drive_c/ProgramData/ZUVO"
# The prefix is shared between runs: the runtime key and the data folder
# are left as found.
[[ -e "$data" ]] && data_before=1 || data_before=""
vc_before="$(wine reg query "$vc_key" /v Installed </dev/null 2>/dev/null | tr -d '\r' | awk '/Installed/ { print $3 }')"
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  [[ -n "$holder_pid" ]] && kill "$holder_pid" 2>/dev/null
  if [[ -n "$vc_before" ]]; then
    wine reg add "$vc_key" /v Installed /t REG_DWORD /d "$vc_before" /f </dev/null >/dev/null 2>&1
  else
    wine reg delete "$vc_key" /v Installed /f </dev/null >/dev/null 2>&1
  fi
  wine schtasks /Delete /TN "$task_name" /F </dev/null >/dev/null 2>&1
  wine reg delete "$event_key" /f </dev/null >/dev/null 2>&1
  [[ -n "$data_before" ]] || rm -rf "$data"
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
has_key() { wine reg query "$1" </dev/null >/dev/null 2>&1; }
gone() { ! kill -0 "$1" 2>/dev/null; }
# The PE header's Subsystem field: 2 windowed, 3 console.
subsystem() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tu2 -j$((pe + 92)) -N2 "$1" | tr -d ' '
}

# Wine quotes an argument with spaces, and a quoted /D= is not taken.
dir="$work/ZUVO"
win_dir="$(winepath -w "$dir" 2>/dev/null)"
[[ -n "$win_dir" ]] || die "winepath failed"
install() {
  # /D= must come last and is not quoted, spaces and all.
  wine "$setup" /S "/D=$win_dir" </dev/null >/dev/null 2>&1 || die "the installer failed ($?)"
}
# Starts the installed program; sets app_pid and address. Its Event Log
# calls are traced to $work/trace.
start_program() {
  WINEDEBUG=fixme+advapi,+eventlog wine "$dir/zuvo.exe" -headless </dev/null >"$work/out" \
    2>"$work/trace" &
  app_pid=$!
  within 30 grep -qs '^http' "$work/out" || die "the installed program printed no address"
  address="$(head -n1 "$work/out" | tr -d '\r')"
  origin="${address%%/#*}"
  token="${address##*#token=}"
}
# api NAME JSON_ARGS: the page's call, its JSON answer on standard output.
api() {
  curl -sSf --max-time 20 -H "X-ZUVO-Token: $token" -H 'Content-Type: application/json' \
    --data "$2" "$origin/api/$1"
}
json() { python3 -c "import json, sys; v = json.load(sys.stdin); print($1)"; }
# The events the program has reported so far, one a line: type, category,
# event id (decimal), then the start of the event's one string as Wine's
# trace gives it (its \" unescaped).
reported() {
  python3 - "$work/trace" <<'PY'
import re, sys
call = re.compile(r'^(\w+):fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]+),0x([0-9a-f]+),0x([0-9a-f]+),')
text = re.compile(r'^(\w+):(?:trace|warn|err):eventlog:ReportEventW L"(.*)')
pending = {}
for line in open(sys.argv[1], errors="replace"):
    m = call.match(line)
    if m:
        pending[m[1]] = "%d %d %d" % (int(m[2], 16), int(m[3], 16), int(m[4], 16))
        continue
    m = text.match(line)
    if m and m[1] in pending:
        print(pending.pop(m[1]), m[2].replace('\\"', '"'))
PY
}
event_value() {
  wine reg query "$event_key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *//p"
}

# --- Without the Visual C++ runtime: a silent install goes on and says so.
wine reg delete "$vc_key" /v Installed /f </dev/null >/dev/null 2>&1
install
for f in zuvo.exe zuvoscan.exe onnxruntime.dll uninstall.exe Interface/templates Engine/Heuristic \
         Engine/Properties; do
  [[ -e "$dir/$f" ]] || die "not installed: $f"
done
grep -qF "https://aka.ms/vs/17/release/vc_redist.x64.exe" "$dir/setup-log.txt" 2>/dev/null ||
  die "a silent install without the Visual C++ runtime logged no word of it"
query() { wine reg query "$key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }
[[ "$(query DisplayName)" == "ZUVO Security" ]] || die "DisplayName is '$(query DisplayName)'"
[[ "$(query Publisher)" == "ZUVO" ]] || die "Publisher is '$(query Publisher)'"
[[ "$(query InstallLocation)" == "$win_dir" ]] || die "InstallLocation is '$(query InstallLocation)'"
[[ "$(query UninstallString)" == "\"$win_dir\\uninstall.exe\"" ]] ||
  die "UninstallString is '$(query UninstallString)'"
[[ "$(query DisplayVersion)" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "DisplayVersion is '$(query DisplayVersion)'"
# In KiB: the program with its model and runtime is several megabytes.
size=$(($(query EstimatedSize)))
((size > 1024)) || die "EstimatedSize is '$(query EstimatedSize)'"
# One version everywhere: every installed executable's version resource and
# the Uninstall key.
for exe in zuvo.exe zuvoscan.exe uninstall.exe; do
  file_version="$(strings -el "$dir/$exe" | grep -A1 -x FileVersion | tail -n1)"
  [[ "$file_version" == "$(query DisplayVersion)"* ]] ||
    die "$exe says FileVersion '$file_version', the Uninstall key '$(query DisplayVersion)'"
done
# The Event Log source, with zuvo.exe's messages and task categories.
[[ "$(event_value EventMessageFile)" == "REG_EXPAND_SZ    $win_dir\zuvo.exe" ]] ||
  die "the Event Log source's EventMessageFile is '$(event_value EventMessageFile)'"
[[ "$(event_value TypesSupported)" == "REG_DWORD    0x7" ]] ||
  die "the Event Log source's TypesSupported is '$(event_value TypesSupported)'"
[[ "$(event_value CategoryMessageFile)" == "REG_EXPAND_SZ    $win_dir\zuvo.exe" ]] ||
  die "the Event Log source's CategoryMessageFile is '$(event_value CategoryMessageFile)'"
[[ "$(event_value CategoryCount)" =~ ^REG_DWORD\ +0x[1-9] ]] ||
  die "the Event Log source's CategoryCount is '$(event_value CategoryCount)'"
grep -q requireAdministrator "$dir/zuvo.exe" || die "zuvo.exe has no manifest"
for exe in zuvo.exe zuvoscan.exe; do
  grep -q '<activeCodePage[^>]*>UTF-8<' "$dir/$exe" || die "$exe does not ask for the UTF-8 code page"
done
[[ "$(subsystem "$dir/zuvo.exe")" == 2 ]] || die "zuvo.exe is no windowed program (a console would open)"
[[ "$(subsystem "$dir/zuvoscan.exe")" == 3 ]] || die "zuvoscan.exe is no console program"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ZUVO Security.lnk"
[[ -f "$shortcut" ]] || die "no Start-menu shortcut"

# --- The installed program starts, tells its page's address and serves it
# (headless: no browser window is opened on the test machine).
start_program
if ! page="$(curl -sSf --max-time 10 "$address" 2>"$work/curl")"; then
  kill -0 "$app_pid" 2>/dev/null && state="still runs" || state="has ended"
  die "no page at $address: $(tr -d '\r' <"$work/curl") (the program $state)"
fi
grep -qi '<html' <<<"$page" || die "the page at $address is not HTML"
engine_state() { api get_status '[]' | json 'v["engine"]["state"]'; }
loaded() {
  local state
  state="$(engine_state)"
  [[ -n "$state" && "$state" != waiting && "$state" != loading ]]
}
within 60 loaded || die "the engine never finished loading"
status="$(api get_status '[]')"
[[ "$(json 'v["engine"]["state"]' <<<"$status")" == ready ]] ||
  die "the status view says the engine is not ready: $(json 'v["engine"]' <<<"$status")"
# The program registers its context-menu entries at start; Wine's schtasks
# cannot make a log-on task, so one is put in its place by definition.
for k in "${menu_keys[@]}"; do within 20 has_key "$k" || die "the program registered no $k"; done
cat >"$work/task.xml" <<EOF
<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>
  <Actions Context="Author"><Exec><Command>$win_dir\\zuvo.exe</Command><Arguments>-hide</Arguments></Exec></Actions>
</Task>
EOF
wine schtasks /Create /TN "$task_name" /XML "$(winepath -w "$work/task.xml" 2>/dev/null)" /F \
  </dev/null >/dev/null 2>&1 && [[ -e "$task_file" ]] || die "no stand-in log-on task could be made"

# EICAR, found by the page's scan and by zuvoscan.exe from the installed
# folder, at a short path and at a long one in Cyrillic and CJK letters.
# winepath cuts paths at MAX_PATH: the long one is spelt out from its base.
win_work="$(winepath -w "$work" 2>/dev/null)"
relative="Проверка_測試"
for ((i = 0; i < 8; ++i)); do relative+="/Папка_$(printf 'x%.0s' {1..30})_文件夹_$i"; done
deep="$work/$relative"
win_deep="$win_work\\${relative//\//\\}"
mkdir -p "$work/samples" "$deep"
printf '%s' "$eicar" >"$work/samples/eicar.com"
printf '%s' "$eicar" >"$deep/eicar.com"
printf 'nothing here' >"$deep/notes.txt"
long="$win_deep\\eicar.com"
chars=$(python3 -c 'import sys; print(len(sys.argv[1]))' "$long")
((chars > 260)) || die "the long path has only $chars characters"
# The rule scanner takes part in verdicts once its switch is on.
# The prefix keeps the data of earlier runs: the system's log is on again.
api update_config '["system_log_switch", true]' >/dev/null || die "system_log_switch could not be turned on"
api update_config '["extension_switch", true]' >/dev/null || die "the rule switch could not be turned on"
for target in "$win_work\\samples" "$win_deep"; do
  before="$(api get_scan_state '[]' | json 'v["job"]')"
  page_path="${target//\\//}"
  api start_scan "$(python3 -c 'import json, sys; print(json.dumps([[sys.argv[1]]]))' "$page_path")" \
    >/dev/null || die "the page could not start a scan of $target"
  finished() {
    api get_scan_state '[]' | json "v['job'] > $before and not v['running']" | grep -qx True
  }
  within 60 finished || die "the page's scan of $target did not finish"
  state="$(api get_scan_state '[]')"
  labels="$(json '" ".join(sorted(r["label"] for r in v["results"]))' <<<"$state")"
  [[ "$labels" == "$eicar_label" ]] ||
    die "the page's scan of $target found '$labels': $(json 'v["summary"], v["errors"]' <<<"$state")"
done
out="$(wine "$dir/zuvoscan.exe" --rules "$long" "$win_deep\\notes.txt" \
  </dev/null 2>&1 | tr -d '\r')"
code=${PIPESTATUS[0]}
[[ $code -eq 1 ]] && grep -qF "$long: $eicar_label" <<<"$out" ||
  die "zuvoscan.exe --rules at the long path gave $code: $out"

# The entries reached the Event Log under the registered source: the
# switch's change as information (task category Settings), the detection
# as a warning (Scan), each with its own event id and its JSON string.
grep -qF 'RegisterEventSourceW ((null),L"ZUVO Security")' "$work/trace" ||
  die "the program opened no Event Log source \"ZUVO Security\""
count() { grep -cE "^$1 "'\{"message":"'"$2" <<<"$events"; }
# Counted from here: whether the switch changed above depends on what the
# prefix kept from earlier runs.
turned_off='Config Update: \[extension_switch\] True -> False'
turned_on='Config Update: \[extension_switch\] False -> True'
events="$(reported)"
offs=$(count '4 2 1000' "$turned_off") ons=$(count '4 2 1000' "$turned_on")
api update_config '["extension_switch", false]' >/dev/null || die "the rule switch could not be turned off"
api update_config '["extension_switch", true]' >/dev/null || die "the rule switch could not be turned on"
events="$(reported)"
(($(count '4 2 1000' "$turned_off") == offs + 1)) &&
  (($(count '4 2 1000' "$turned_on") == ons + 1)) ||
  die "the switch's changes were not reported as event 1000: $(grep -F Config <<<"$events" | head -c 2000)"
(($(count '2 3 2000' 'Virus Detected: Eicar:WinPE/Unknown.100!yr') >= 1)) ||
  die "the detection was not reported as event 2000: $(grep -F Virus <<<"$events" | head -c 2000)"
# Off, nothing more goes there; on again, it does.
api update_config '["system_log_switch", false]' >/dev/null || die "system_log_switch could not be turned off"
api update_config '["extension_switch", false]' >/dev/null || die "the rule switch could not be turned off"
api update_config '["system_log_switch", true]' >/dev/null || die "system_log_switch could not be turned on"
api update_config '["extension_switch", true]' >/dev/null || die "the rule switch could not be turned on again"
events="$(reported)"
(($(count '4 2 1000' "$turned_off") == offs + 1)) ||
  die "an entry reached the Event Log with system_log_switch off"
(($(count '4 2 1000' "$turned_on") == ons + 2)) ||
  die "with system_log_switch on again the entries did not reach the Event Log"

# Later instances hand their command line to this one and end at once.
later="$(wine "$dir/zuvo.exe" </dev/null 2>/dev/null)" || die "a later instance failed ($?)"
[[ -z "$later" ]] || die "a later instance started a second program: $later"
wine "$dir/zuvo.exe" -scan 'C:\windows\notepad.exe' </dev/null >/dev/null 2>&1 ||
  die "-scan to the running instance failed ($?)"
kill -0 "$app_pid" 2>/dev/null || die "the running instance ended on a forwarded -scan"

# --- Installing again while the program runs: it is asked to quit first.
wine reg add "$vc_key" /v Installed /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1
install
within 20 gone "$app_pid" || die "the program still runs after an install over it"
app_pid=""
[[ ! -e "$dir/setup-log.txt" ]] || die "setup-log.txt remains although the runtime is there now"
# -quit with nothing running ends at once and touches nothing.
before="$(ls -l --full-time "$data")"
wine "$dir/zuvo.exe" -quit </dev/null >/dev/null 2>&1 || die "-quit without an instance failed"
[[ "$(ls -l --full-time "$data")" == "$before" ]] || die "-quit without an instance changed $data"

# --- A program that does not quit: the uninstaller waits for it, gives up
# and keeps itself, the program and the Uninstall key (30 s and a little).
wine "$test_child" mutex ZUVO_Security_Mutex </dev/null >/dev/null 2>&1 &
holder_pid=$!
sleep 1
wine "$dir/uninstall.exe" /S </dev/null >/dev/null 2>&1 || die "the uninstaller failed to start ($?)"
uninstalling() { pgrep -f '~nsu.*\.tmp.Un\.exe' >/dev/null; }
given_up() { ! uninstalling; }
within 10 uninstalling || die "no uninstaller ran"
within 60 given_up || die "the uninstaller never gave up"
for f in zuvo.exe onnxruntime.dll uninstall.exe Engine/Heuristic; do
  [[ -e "$dir/$f" ]] || die "an uninstall that could not stop the program removed $f"
done
has_key "$key" || die "an uninstall that could not stop the program removed the Uninstall key"
kill "$holder_pid" 2>/dev/null
wait "$holder_pid" 2>/dev/null
holder_pid=""

# --- Uninstalling while the program runs leaves nothing of it behind.
start_program
# The uninstaller copies itself away and returns at once: wait for its work.
wine "$dir/uninstall.exe" /S </dev/null >/dev/null 2>&1 || die "the uninstaller failed ($?)"
within 30 bash -c "[[ ! -e '$dir' ]]" || die "left behind: $(cd "$dir" && find . | head)"
within 10 gone "$app_pid" || die "the program still runs after the uninstall"
app_pid=""
within 10 bash -c "! wine reg query '$key' </dev/null >/dev/null 2>&1" || die "the Uninstall key is still there"
[[ ! -e "$shortcut" ]] || die "the Start-menu shortcut is still there"
for k in "${menu_keys[@]}"; do ! has_key "$k" || die "the context-menu key $k is still there"; done
[[ ! -e "$task_file" ]] || die "the log-on task $task_name is still there"
! has_key "$event_key" || die "the Event Log source is still registered"
# The user's own data stays.
[[ -f "$data/Config.json" ]] || die "the uninstall took the data folder $data"

# --- An install for one user registers no Event Log source.
user_dir="$work/UserZUVO"
wine "$setup" /S /CURRENTUSER "/D=$(winepath -w "$user_dir" 2>/dev/null)" </dev/null >/dev/null 2>&1 ||
  die "the install for one user failed ($?)"
[[ -e "$user_dir/zuvo.exe" ]] || die "the install for one user put no zuvo.exe in $user_dir"
! has_key "$event_key" || die "an install for one user registered the Event Log source"
wine "$user_dir/uninstall.exe" /S </dev/null >/dev/null 2>&1 || die "the uninstaller for one user failed ($?)"
within 30 bash -c "[[ ! -e '$user_dir/zuvo.exe' ]]" || die "the uninstall for one user left zuvo.exe"
echo "installer_test: installed twice (once over the running program), found EICAR, reported to the Event Log, uninstalled clean, installed for one user without a source"
