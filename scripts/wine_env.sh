# Sourced by the test scripts: a headless 64-bit Wine prefix in the build
# folder. Hidden windows, FindWindowW and WM_COPYDATA work without an X server
# once the null graphics driver is set, before any window is made.
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export WINEPREFIX="$ROOT/build/wine"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# Wine's recycle bin is the host's Trash: keep it in the build folder.
export HOME="$ROOT/build/wine-home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY

wine_prepare() {
  if [[ ! -f "$WINEPREFIX/.zuvo-ready" ]]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || return 1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || return 1
    wineserver -w
    touch "$WINEPREFIX/.zuvo-ready"
  fi
  # Start the server and its helpers now, so that they do not inherit the
  # pipes of the test runner and hold it open.
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1
  return 0
}
