// A tray helper that starts programs from global hot keys.
#include <windows.h>

static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_HOTKEY) ShellExecuteW(w, L"open", wp == 1 ? L"notepad.exe" : L"calc.exe", NULL, NULL, SW_SHOW);
  if (m == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(w, m, wp, lp);
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, PWSTR cmd, int show) {
  (void)prev; (void)cmd; (void)show;
  WNDCLASSW wc = {0};
  wc.lpfnWndProc = Proc;
  wc.hInstance = inst;
  wc.lpszClassName = L"HotkeyHelper";
  RegisterClassW(&wc);
  HWND w = CreateWindowW(L"HotkeyHelper", L"Hot keys", 0, 0, 0, 0, 0, NULL, NULL, inst, NULL);
  RegisterHotKey(w, 1, MOD_CONTROL | MOD_ALT, 'N');
  RegisterHotKey(w, 2, MOD_CONTROL | MOD_ALT, 'C');
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    // Caps Lock shows in the title so the user sees the mode.
    SetWindowTextW(w, (GetKeyState(VK_CAPITAL) & 1) ? L"Hot keys (CAPS)" : L"Hot keys");
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  UnregisterHotKey(w, 1);
  UnregisterHotKey(w, 2);
  return 0;
}
