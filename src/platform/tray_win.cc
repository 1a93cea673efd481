/*
 * Puts an icon into the Windows notification area and serves it from a hidden window on a thread
 * of its own. Create starts that thread and waits until the window exists or has failed; from then
 * on the thread's message loop turns the shell's reports into menus and handler calls. The owner
 * and the thread share one State, whose mutex guards the window handle and the menu items.
 * Destruction removes the icon first, then has the window closed by a posted message.
 */
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/tray.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

// Totals over all icons of the process, raised only when the shell accepted the call. They are
// atomic because icon threads and callers both add to them. An icon added again after an Explorer
// restart counts again.
std::atomic<int> g_added{0};
std::atomic<int> g_removed{0};
std::atomic<int> g_notifications{0};

// One id is enough for several icons: the shell identifies an icon by window and id together, and
// each has its own window.
constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 1;  // the shell's reports about the icon
constexpr UINT kStopMessage = WM_APP + 2;
constexpr wchar_t kClassName[] = L"ZUVO_TrayWindow";

// Copies into a fixed field of NOTIFYICONDATAW, cut to fit.
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = Widen(text);
  // One place is kept for the terminator, so a field of 64 units takes at most 63.
  size_t n = std::min(wide.size(), N - 1);
  wide.copy(field, n);
  field[n] = L'\0';
}

// Held by shared_ptr on both sides, so it lasts until the later of the owner and the thread is
// done. The options need no lock because they are set before the thread starts and not changed
// afterwards.
struct State {
  TrayOptions options;
  HICON icon = nullptr;
  UINT taskbar_created = 0;

  std::mutex mutex;
  HWND window = nullptr;            // under mutex; null once stopping
  std::vector<TrayMenuItem> items;  // under mutex

  NOTIFYICONDATAW Data(HWND hwnd) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = kIconId;
    return data;
  }

  void Add(HWND hwnd) {
    NOTIFYICONDATAW data = Data(hwnd);
    data.uFlags = NIF_MESSAGE | NIF_TIP | (icon ? NIF_ICON : 0);
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon;
    CopyField(data.szTip, options.tooltip);
    if (Shell_NotifyIconW(NIM_ADD, &data)) ++g_added;
  }

  void ShowMenu(HWND hwnd) {
    std::vector<TrayMenuItem> shown;
    {
      // Copied so that the lock isn't held while the menu is open, which would block SetMenu and
      // Notify until the user answers. The copy also keeps the chosen number matched to the
      // entries that were shown.
      std::lock_guard lock(mutex);
      shown = items;
    }
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (size_t i = 0; i < shown.size(); ++i) {
      // Command ids start at 1 because TrackPopupMenu returns 0 when nothing was chosen.
      AppendMenuW(menu, MF_STRING, i + 1, Widen(shown[i].label).c_str());
      if (shown[i].is_default) SetMenuDefaultItem(menu, static_cast<UINT>(i + 1), FALSE);
    }
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(hwnd);
    UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y,
                                 0, hwnd, nullptr);
    // A known need of notification area menus: without a message after it closes, the next menu
    // may vanish at once.
    PostMessageW(hwnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
    // No lock is held here and the menu is gone, so the handler may replace the items or destroy
    // the icon. Id 2 stands for shown[1].
    if (chosen >= 1 && chosen <= shown.size() && options.on_item) {
      options.on_item(shown[chosen - 1].id);
    }
  }
};

LRESULT CALLBACK TrayWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null for messages that arrive while CreateWindowExW is still running; these get the default
  // handling.
  State* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (state) {
    if (message == kIconMessage) {
      switch (static_cast<UINT>(lparam)) {
        case WM_LBUTTONUP:
          if (state->options.on_activate) state->options.on_activate();
          return 0;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          state->ShowMenu(hwnd);
          return 0;
        default:
          return 0;
      }
    }
    if (message == kStopMessage) {
      // Sends WM_DESTROY back to this procedure, whose quit message then ends the loop in RunIcon.
      DestroyWindow(hwnd);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    // Explorer restarted: its notification area is new and empty.
    if (message == state->taskbar_created && state->taskbar_created != 0) {
      // The test against 0 above matters because ShowMenu posts WM_NULL, which is 0, as
      // taskbar_created would be had its registration failed. The destructor clears `window` under
      // this same lock, so a removed icon isn't added again.
      std::lock_guard lock(state->mutex);
      if (state->window) state->Add(hwnd);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void RunIcon(std::shared_ptr<State> state, std::promise<HWND> ready) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = TrayWindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);  // fails harmlessly when a second icon registers again
  // A hidden top-level window rather than a message-only one: only those
  // hear that Explorer restarted.
  HWND hwnd = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              instance, nullptr);
  if (!hwnd) {
    // The picture is left for Create to destroy, which joins this thread first.
    ready.set_value(nullptr);
    return;
  }
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
  state->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  {
    std::lock_guard lock(state->mutex);
    state->window = hwnd;
    state->Add(hwnd);
  }
  // Fulfilled after the icon was added, so Create doesn't return before the shell has been asked.
  ready.set_value(hwnd);
  MSG msg;
  // Ends on WM_QUIT, which gives 0, and on an error, which gives -1.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (state->icon) DestroyIcon(state->icon);
}

class WinTrayIcon : public TrayIcon {
 public:
  WinTrayIcon(std::shared_ptr<State> state, std::thread thread, HWND hwnd)
      : state_(std::move(state)), thread_(std::move(thread)), hwnd_(hwnd) {}

  ~WinTrayIcon() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->window = nullptr;
      // Removed at once: the process may end right after.
      NOTIFYICONDATAW data = state_->Data(hwnd_);
      if (Shell_NotifyIconW(NIM_DELETE, &data)) ++g_removed;
    }
    // Posted, since a window can be destroyed only by the thread that created it.
    PostMessageW(hwnd_, kStopMessage, 0, 0);
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();  // inside our own handler: the loop ends once it returns
    } else {
      thread_.join();
    }
  }

  void SetMenu(std::vector<TrayMenuItem> items) override {
    // The menu is built afresh each time it opens.
    std::lock_guard lock(state_->mutex);
    state_->items = std::move(items);
  }

  bool Notify(const std::string& title, const std::string& body, std::string* error) override {
    std::lock_guard lock(state_->mutex);
    if (!state_->window) return false;
    NOTIFYICONDATAW data = state_->Data(state_->window);
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    CopyField(data.szInfoTitle, title);
    CopyField(data.szInfo, body);
    // With NIF_INFO as the only flag, the tooltip and the picture stay as they are.
    if (Shell_NotifyIconW(NIM_MODIFY, &data)) {
      ++g_notifications;
      return true;
    }
    if (error) *error = "the notification area refused the balloon";
    return false;
  }

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
  HWND hwnd_;
};

}  // namespace

std::unique_ptr<TrayIcon> TrayIcon::Create(TrayOptions options, std::vector<TrayMenuItem> items,
                                           std::string* why) {
  auto state = std::make_shared<State>();
  if (!options.icon_file.empty()) {
    // A file that can't be loaded leaves this null, and Add then shows the icon without a picture.
    state->icon = static_cast<HICON>(LoadImageW(nullptr, Widen(options.icon_file).c_str(),
                                                IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
  }
  state->options = std::move(options);
  state->items = std::move(items);
  std::promise<HWND> ready;
  std::future<HWND> window = ready.get_future();
  std::thread thread(RunIcon, state, std::move(ready));
  HWND hwnd = window.get();
  if (!hwnd) {
    thread.join();
    if (state->icon) DestroyIcon(state->icon);
    if (why) *why = "the tray window could not be created";
    return nullptr;
  }
  return std::make_unique<WinTrayIcon>(std::move(state), std::move(thread), hwnd);
}

TrayCounts TrayCountsForTesting() {
  return {g_added.load(), g_removed.load(), g_notifications.load()};
}

}  // namespace zuvo::platform
