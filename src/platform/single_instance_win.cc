/*
 * Allows one running instance through a named mutex, and lets a later one hand it commands through
 * a hidden window. The sender finds that window by class and title and sends WM_COPYDATA;
 * ReceiverProc unpacks it and calls the handler through g_handler, which points into the live
 * WindowReceiver. Windows delivers a window's messages on the thread that created it, so Start
 * belongs on the thread that runs RunMainLoop. QuitMainLoop ends that loop with a flag and a
 * posted WM_QUIT.
 */
#include <windows.h>

#include <atomic>

#include "platform/caught.h"
#include "platform/single_instance.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {
namespace {

// The mutex name exists while a handle to it is open. Windows closes handles at process exit, so a
// crashed instance does not block the next.
class WindowsMutex final : public InstanceMutex {
 public:
  explicit WindowsMutex(ScopedHandle h) : handle_(std::move(h)) {}

 private:
  ScopedHandle handle_;
};

InstanceCommandHandler* g_handler = nullptr;

// A later instance looks for this class as well as the title: the browser
// window that shows the page (window_host_win.cc) carries the same title.
constexpr wchar_t kReceiverClass[] = L"ZuvoInstanceReceiver";

HWND FindReceiver(const std::string& title) {
  return FindWindowW(kReceiverClass, Widen(title).c_str());
}

// Windows uses the low four bits of a WM_SYSCOMMAND wparam itself, so they are masked off: 0xF063
// still counts as SC_CLOSE (0xF060).
bool IsSwallowed(UINT msg, WPARAM wparam) {
  return msg == WM_CLOSE || msg == WM_DESTROY || msg == WM_QUIT || msg == WM_EXITMENULOOP ||
         (msg == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_CLOSE);
}

LRESULT CALLBACK ReceiverProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (IsSwallowed(msg, wparam)) return 0;
  if (msg == WM_COPYDATA) {
    // An exception must not leave the window procedure into the system code that called it. The
    // sender waits until the handler is done and gets TRUE even if it threw.
    try {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      std::string payload;
      if (cds->cbData > 0 && cds->lpData) {
        payload.assign(static_cast<const char*>(cds->lpData), cds->cbData);
      }
      if (g_handler) (*g_handler)(static_cast<uint64_t>(cds->dwData), payload);
    } catch (...) {
      ReportCaught("single_instance_command");
    }
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

class WindowReceiver final : public InstanceReceiver {
 public:
  WindowReceiver(HWND hwnd, InstanceCommandHandler handler)
      : hwnd_(hwnd), handler_(std::move(handler)) {
    g_handler = &handler_;
  }
  ~WindowReceiver() override {
    // The window goes first, while g_handler still points at a live handler. DestroyWindow works
    // only on the window's own thread.
    if (hwnd_) DestroyWindow(hwnd_);
    g_handler = nullptr;
  }
  void set_window(HWND hwnd) { hwnd_ = hwnd; }

 private:
  HWND hwnd_;
  InstanceCommandHandler handler_;
};

}  // namespace

std::string InstanceRuntimeFolder() {
  return std::string();
}

std::unique_ptr<InstanceMutex> InstanceMutex::Create(const std::string& name, bool* already_exists,
                                                     std::string*) {
  // Ownership is not requested, since the name's existence is the signal. An existing mutex also
  // yields a valid handle, so the last error must tell the two cases apart.
  ScopedHandle h(CreateMutexW(nullptr, FALSE, Widen(name).c_str()));
  *already_exists = GetLastError() == ERROR_ALREADY_EXISTS;
  if (!h || *already_exists) return nullptr;
  return std::make_unique<WindowsMutex>(std::move(h));
}

std::unique_ptr<InstanceReceiver> InstanceReceiver::Start(const std::string& title,
                                                          InstanceCommandHandler handler) {
  const wchar_t* kClass = kReceiverClass;
  WNDCLASSW wc{};
  wc.lpfnWndProc = ReceiverProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);
  // Built before the window so that g_handler is set when a command comes; if no window can be
  // made, the destructor clears it again.
  auto receiver = std::make_unique<WindowReceiver>(nullptr, std::move(handler));
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, kClass, Widen(title).c_str(), WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd) return nullptr;
  receiver->set_window(hwnd);
  ChangeWindowMessageFilterEx(hwnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  return receiver;
}

bool FindInstance(const std::string& title) {
  return FindReceiver(title) != nullptr;
}

bool SendInstanceCommand(const std::string& title, uint64_t command, const std::string& payload,
                         int timeout_ms) {
  HWND hwnd = FindReceiver(title);
  if (!hwnd) return false;
  // The running instance may then bring its page's window to the front.
  AllowSetForegroundWindow(ASFW_ANY);
  COPYDATASTRUCT cds{};
  cds.dwData = static_cast<ULONG_PTR>(command);
  cds.cbData = static_cast<DWORD>(payload.size());
  cds.lpData = payload.empty() ? nullptr : const_cast<char*>(payload.data());
  // Zero means a timeout, a hung receiver or a failed send. The handler's running time counts
  // against the timeout.
  return SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                             static_cast<UINT>(timeout_ms), nullptr) != 0;
}

void BringInstanceToFront(const std::string& title) {
  if (HWND hwnd = FindReceiver(title)) SetForegroundWindow(hwnd);
}

namespace {
std::atomic<DWORD> g_loop_thread{0};
std::atomic<bool> g_quit{false};
}  // namespace

void RunMainLoop() {
  MSG msg;
  // Makes the thread's message queue before the quit check, so a quit asked
  // for from now on is posted to a queue that exists.
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  g_loop_thread = GetCurrentThreadId();
  while (!g_quit.load()) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) break;  // WM_QUIT
    if (got == -1) {
      Sleep(10);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void QuitMainLoop() {
  // The flag is set before the thread id is read, while RunMainLoop stores the id before reading
  // the flag. Whatever the timing, at least one side sees the other.
  g_quit = true;
  if (DWORD thread = g_loop_thread.load()) PostThreadMessageW(thread, WM_QUIT, 0, 0);
}

}  // namespace zuvo::platform
