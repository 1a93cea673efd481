/* hotkeys: global shortcuts for a few everyday actions.
 *   Ctrl+Alt+T  opens a terminal    Ctrl+Alt+N  opens Notepad
 *   Ctrl+Alt+L  locks the screen    Pause       mutes/unmutes (keyboard hook,
 *   because Pause alone cannot be registered as a hot key). */
#include "fin.h"

#include <shellapi.h>

#define APIS(X)                                                                   \
  X(user32, BOOL, RegisterHotKey, (HWND, int, UINT, UINT))                        \
  X(user32, BOOL, UnregisterHotKey, (HWND, int))                                  \
  X(user32, HHOOK, SetWindowsHookExA, (int, HOOKPROC, HINSTANCE, DWORD))          \
  X(user32, LRESULT, CallNextHookEx, (HHOOK, int, WPARAM, LPARAM))                \
  X(user32, BOOL, UnhookWindowsHookEx, (HHOOK))                                   \
  X(user32, BOOL, GetMessageA, (LPMSG, HWND, UINT, UINT))                         \
  X(user32, BOOL, LockWorkStation, (void))                                        \
  X(user32, void, keybd_event, (BYTE, BYTE, DWORD, ULONG_PTR))                    \
  X(shell32, HINSTANCE, ShellExecuteA, (HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT))
FIN_TABLE(APIS)

static HHOOK hook;

static LRESULT CALLBACK on_key(int code, WPARAM msg, LPARAM lp) {
  const KBDLLHOOKSTRUCT *k = (const KBDLLHOOKSTRUCT *)lp;
  if (code == HC_ACTION && msg == WM_KEYDOWN && k->vkCode == VK_PAUSE) {
    A.keybd_event(VK_VOLUME_MUTE, 0, 0, 0);
    A.keybd_event(VK_VOLUME_MUTE, 0, KEYEVENTF_KEYUP, 0);
    return 1; /* our key: do not pass it on */
  }
  return A.CallNextHookEx(hook, code, msg, lp);
}

int fin_main(int argc, char **argv) {
  static const struct { UINT vk; const char *what; } keys[] = {{'T', "cmd.exe"}, {'N', "notepad.exe"}, {'L', NULL}};
  MSG m;
  int use_hook = !(argc > 1 && !strcmp(argv[1], "--no-pause"));
  if (argc > 1 && !strcmp(argv[1], "--help")) {
    puts("usage: hotkeys [--no-pause]");
    return 0;
  }
  if (!api_load()) return 1;
  for (int i = 0; i < 3; i++)
    if (!A.RegisterHotKey(NULL, i + 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, keys[i].vk))
      fprintf(stderr, "hotkeys: Ctrl+Alt+%c is taken by another program\n", (char)keys[i].vk);
  if (use_hook) hook = A.SetWindowsHookExA(WH_KEYBOARD_LL, on_key, GetModuleHandleA(NULL), 0);
  while (A.GetMessageA(&m, NULL, 0, 0) > 0) {
    if (m.message != WM_HOTKEY || m.wParam < 1 || m.wParam > 3) continue;
    if (keys[m.wParam - 1].what) A.ShellExecuteA(NULL, "open", keys[m.wParam - 1].what, NULL, NULL, SW_SHOWNORMAL);
    else A.LockWorkStation();
  }
  if (hook) A.UnhookWindowsHookEx(hook);
  for (int i = 0; i < 3; i++) A.UnregisterHotKey(NULL, i + 1);
  return 0;
}
