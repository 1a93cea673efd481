/*
 * Does the listing, closing and picking of top-level windows with Win32 calls. Window handles
 * travel as integer ids and are turned back on use, so an id may outlive its window and its calls
 * may then fail. Listing and picking share one function that fills the record, and picking polls
 * mouse and keyboard state while a marker window follows the pointer.
 */
#include <windows.h>

#include <thread>
#include <vector>

#include "platform/top_windows.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

HWND ToHwnd(WindowId id) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(id));
}

TopWindow Facts(HWND hwnd) {
  TopWindow window;
  window.id = static_cast<WindowId>(reinterpret_cast<uintptr_t>(hwnd));
  DWORD pid = 0;
  // Leaves pid at 0 when the handle is no longer valid.
  GetWindowThreadProcessId(hwnd, &pid);
  window.pid = pid;
  int length = GetWindowTextLengthW(hwnd);
  if (length > 0) {
    // One extra place for the terminating NUL. The title is then cut to what was really copied,
    // since the reported length can be larger than the text.
    std::vector<wchar_t> title(static_cast<size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(hwnd, title.data(), length + 1);
    window.title = Narrow(std::wstring(title.data(), got > 0 ? got : 0));
  }
  wchar_t class_name[256] = {};
  int got = GetClassNameW(hwnd, class_name, 256);
  window.class_name = Narrow(std::wstring(class_name, got > 0 ? got : 0));
  return window;
}

BOOL CALLBACK KeepVisible(HWND hwnd, LPARAM param) {
  if (IsWindowVisible(hwnd)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  // TRUE keeps the enumeration going; FALSE would end it at this window.
  return TRUE;
}

bool KeyDown(int key) {
  // The high bit means the key is down now; the low bit, pressed since an earlier call, is
  // ignored.
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

}  // namespace

TopWindowSupport TopWindowsSupport() {
  return {true, {}};
}

std::vector<TopWindow> ListVisibleTopWindows() {
  std::vector<HWND> handles;
  EnumWindows(KeepVisible, reinterpret_cast<LPARAM>(&handles));
  std::vector<TopWindow> windows;
  windows.reserve(handles.size());
  for (HWND hwnd : handles) windows.push_back(Facts(hwnd));
  return windows;
}

bool CloseTopWindow(WindowId id) {
  HWND hwnd = ToHwnd(id);
  if (!IsWindow(hwnd)) return false;
  // Closing first, then the harder requests. A program that does not answer
  // gets a short wait per message, so one hung window never stalls the rest.
  const UINT messages[] = {WM_CLOSE, WM_DESTROY, WM_QUIT, WM_SYSCOMMAND};
  bool delivered = false;
  for (UINT message : messages) {
    DWORD_PTR result = 0;
    // WM_SYSCOMMAND takes SC_CLOSE as its command, while WM_CLOSE and WM_DESTROY ignore that
    // parameter. One message processed in time is enough for true, so later ones may fail because
    // the window has gone. Four waits of 200 ms bound the sending at about 0.8 s.
    if (SendMessageTimeoutW(hwnd, message, SC_CLOSE, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 200,
                            &result)) {
      delivered = true;
    }
  }
  return delivered;
}

std::optional<TopWindow> PickWindowByPointer(std::chrono::milliseconds timeout) {
  // A translucent black rectangle that lets clicks through to the window
  // it marks.
  HWND marker = CreateWindowExW(
      WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, L"STATIC", L"",
      WS_POPUP | WS_VISIBLE | SS_BLACKRECT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // 120 of 255 is about 47% opacity, so the marked window stays readable.
  if (marker) SetLayeredWindowAttributes(marker, 0, 120, LWA_ALPHA);

  // The click that started the capture is not the choice.
  while (KeyDown(VK_LBUTTON)) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  HWND chosen = nullptr;
  HWND previous = nullptr;
  // Set after the button is released, so holding it does not use up the timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (KeyDown(VK_ESCAPE)) break;
    POINT point{};
    GetCursorPos(&point);
    HWND under = WindowFromPoint(point);
    // The pointer may be over a button or other child control; the choice is the top-level window
    // that holds it.
    HWND root = under ? GetAncestor(under, GA_ROOT) : nullptr;
    if (!root) root = under;
    if (root && root != marker) {
      // The marker moves only when another window comes under the pointer, not on each 20 ms
      // round.
      if (root != previous) {
        RECT rect{};
        GetWindowRect(root, &rect);
        if (marker) {
          SetWindowPos(marker, HWND_TOPMOST, rect.left, rect.top, rect.right - rect.left,
                       rect.bottom - rect.top, SWP_NOACTIVATE | SWP_SHOWWINDOW);
        }
        previous = root;
      }
      if (KeyDown(VK_LBUTTON)) {
        chosen = root;
        break;
      }
    }
    MSG msg;
    // The marker belongs to this thread, so its messages are handled only if this loop fetches
    // them.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached on choice, Escape and timeout alike, and on the creating thread, the only one allowed
  // to destroy the window.
  if (marker) DestroyWindow(marker);
  if (!chosen) return std::nullopt;
  return Facts(chosen);
}

}  // namespace zuvo::platform
