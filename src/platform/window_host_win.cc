// The main window on Windows. Without the WebView2 SDK the page is shown in
// an app window of the installed Chromium-based browser (Edge, else Chrome):
// a window of its own with no tabs or address bar, running on a browser
// profile of ours. Without either, the default browser opens the page in an
// ordinary tab. The window operations act on the app window when it can be
// found by its title (the page's); otherwise they do nothing, and Show opens
// the page again. Single-instance commands keep going to our own hidden
// receiver window (single_instance_win.cc).
#include <windows.h>
#include <shellapi.h>

#include "platform/utf16_win.h"

#undef MessageBox
#include "platform/window_host.h"

namespace zuvo::platform {
namespace {

// The class of Chromium's top-level windows, app windows included.
constexpr wchar_t kBrowserWindowClass[] = L"Chrome_WidgetWin_1";

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Unquote(std::wstring text) {
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

std::wstring AppPath(HKEY root, const wchar_t* exe) {
  std::wstring key =
      std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof value;
  // REG_EXPAND_SZ values come back expanded as REG_SZ.
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  return Unquote(value);
}

std::wstring EnvFolder(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  DWORD n = GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
  return n > 0 && n < std::size(value) ? std::wstring(value) : std::wstring();
}

struct PageWindowSearch {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK MatchPageWindow(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<PageWindowSearch*>(data);
  wchar_t class_name[64] = {};
  GetClassNameW(hwnd, class_name, static_cast<int>(std::size(class_name)));
  if (wcscmp(class_name, kBrowserWindowClass) != 0) return TRUE;
  int length = GetWindowTextLengthW(hwnd);
  if (length != static_cast<int>(search->title.size())) return TRUE;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  if (text != search->title) return TRUE;
  search->found = hwnd;
  return FALSE;
}

class BrowserWindowHost final : public HeadlessWindowHost {
 public:
  BrowserWindowHost(const MainWindowOptions& options, std::optional<std::string> browser)
      : HeadlessWindowHost(DesktopDialogs()), options_(options), browser_(std::move(browser)) {
    SetEventSink(options.events);
    if (!options.hidden) Open();
  }

  void Show() override {
    std::lock_guard lock(mutex_);
    if (HWND hwnd = PageWindow()) {
      ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
      SetForegroundWindow(hwnd);
    } else {
      // Hidden from the start, or closed by the user: open the page again.
      Open();
    }
  }
  void Hide() override {
    std::lock_guard lock(mutex_);
    if (HWND hwnd = PageWindow()) ShowWindow(hwnd, SW_HIDE);
  }
  void Minimize() override {
    std::lock_guard lock(mutex_);
    if (HWND hwnd = PageWindow()) ShowWindow(hwnd, SW_MINIMIZE);
  }
  void Restore() override {
    std::lock_guard lock(mutex_);
    if (HWND hwnd = PageWindow(); hwnd && IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  }
  void Destroy() override {
    // The browser closes its window; its page could reach nothing after us.
    std::lock_guard lock(mutex_);
    if (HWND hwnd = PageWindow()) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }

 private:
  HWND PageWindow() const {
    PageWindowSearch search{Widen(options_.title)};
    EnumWindows(MatchPageWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  void Open() {
    if (browser_ && OpenAppWindow()) return;
    ShellExecuteW(nullptr, L"open", Widen(options_.address).c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
  }

  bool OpenAppWindow() {
    std::string profile = options_.data_folder + "\\Browser";
    CreateDirectoryW(Widen(options_.data_folder).c_str(), nullptr);
    CreateDirectoryW(Widen(profile).c_str(), nullptr);
    int x = (GetSystemMetrics(SM_CXSCREEN) - options_.width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - options_.height) / 2;
    std::wstring command = Widen(AppWindowCommandLine(*browser_, options_.address, profile, x, y,
                                                      options_.width, options_.height));
    return StartDetached(command);
  }

  std::mutex mutex_;
  const MainWindowOptions options_;
  const std::optional<std::string> browser_;
};

}  // namespace

std::optional<std::string> FindAppWindowBrowser() {
  for (const wchar_t* exe : {L"msedge.exe", L"chrome.exe"}) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      std::wstring path = AppPath(root, exe);
      if (!path.empty() && IsFile(path)) return Narrow(path);
    }
  }
  const std::pair<const wchar_t*, const wchar_t*> known[] = {
      {L"ProgramFiles(x86)", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
      {L"ProgramFiles", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
      {L"LOCALAPPDATA", L"\\Google\\Chrome\\Application\\chrome.exe"},
      {L"ProgramFiles", L"\\Google\\Chrome\\Application\\chrome.exe"},
      {L"ProgramFiles(x86)", L"\\Google\\Chrome\\Application\\chrome.exe"},
  };
  for (const auto& [variable, tail] : known) {
    std::wstring folder = EnvFolder(variable);
    if (!folder.empty() && IsFile(folder + tail)) return Narrow(folder + tail);
  }
  return std::nullopt;
}

std::unique_ptr<WindowHost> OpenMainWindow(const MainWindowOptions& options) {
  return std::make_unique<BrowserWindowHost>(options, FindAppWindowBrowser());
}

}  // namespace zuvo::platform
