/*
 * Poses as the shell's tray window and counts the icon messages that reach it. A thread of its own
 * creates the window and pumps its messages, because Windows delivers them to the creating thread.
 * The constructor waits until that thread reports a window or a failure; the destructor asks the
 * window to close and joins the thread.
 */
#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/support/fake_notification_area.h"

namespace zuvo::testing {

struct FakeNotificationArea::Impl {
  HWND window = nullptr;
  std::thread thread;
  // By the message shell32 forwards as the data's kind: NIM_ADD,
  // NIM_MODIFY, NIM_DELETE.
  std::atomic<int> counts[3] = {0, 0, 0};

  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null until the thread stores the pointer, so messages sent during creation get default
    // handling.
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_COPYDATA && impl) {
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // NIM_ADD, NIM_MODIFY and NIM_DELETE are 0, 1 and 2 and index the counters directly; higher
      // kinds are acknowledged but not counted.
      if (data->dwData < 3) ++impl->counts[data->dwData];
      return TRUE;
    }
    if (message == WM_CLOSE) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
};

FakeNotificationArea::FakeNotificationArea() : impl_(std::make_unique<Impl>()) {
  std::promise<HWND> ready;
  std::future<HWND> made = ready.get_future();
  impl_->thread = std::thread([this, &ready] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = Impl::Proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Shell_TrayWnd";
    RegisterClassExW(&window_class);
    HWND hwnd = CreateWindowExW(0, L"Shell_TrayWnd", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                nullptr, window_class.hInstance, nullptr);
    if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
    ready.set_value(hwnd);
    if (!hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  impl_->window = made.get();
}

FakeNotificationArea::~FakeNotificationArea() {
  // Posted, since only the creating thread may destroy a window. WM_CLOSE leads to WM_DESTROY,
  // whose quit message ends the loop.
  if (impl_->window) PostMessageW(impl_->window, WM_CLOSE, 0, 0);
  impl_->thread.join();
}

bool FakeNotificationArea::ok() const {
  return impl_->window != nullptr;
}
int FakeNotificationArea::Adds() const {
  return impl_->counts[0].load();
}
int FakeNotificationArea::Modifies() const {
  return impl_->counts[1].load();
}
int FakeNotificationArea::Deletes() const {
  return impl_->counts[2].load();
}

}  // namespace zuvo::testing
