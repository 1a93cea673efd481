// Win32 dialogs: MessageBoxW, the common open and save dialogs, and the
// shell's folder browser. They all run on one thread of their own that owns
// a hidden window, their owner: a dialog needs a thread that pumps messages,
// and the threads that serve page calls do not. Callers wait for the answer.
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>

#include <functional>
#include <future>
#include <thread>

#include "platform/caught.h"
#include "platform/dialogs.h"
#include "platform/utf16_win.h"

#undef MessageBox

namespace zuvo::platform {
namespace {

constexpr DWORD kFileBuffer = 65536;   // characters: room for many selected files
constexpr UINT kRunTask = WM_APP + 1;  // lParam: a Task* to run and delete

using Task = std::function<void(HWND owner)>;

LRESULT CALLBACK OwnerProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == kRunTask) {
    std::unique_ptr<Task> task(reinterpret_cast<Task*>(lparam));
    (*task)(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// The dialogs' thread, started on first use and alive as long as the
// process (it is never joined).
class DialogThread {
 public:
  static DialogThread& Get() {
    static DialogThread* thread = new DialogThread();
    return *thread;
  }

  // Runs `fn` with the owner window on the dialogs' thread and gives its
  // answer; `failed` when the thread has no window.
  template <typename T>
  T Run(T failed, std::function<T(HWND)> fn) {
    if (!owner_) return failed;
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> result = answer->get_future();
    auto* task = new Task([answer, failed, fn = std::move(fn)](HWND owner) {
      try {
        answer->set_value(fn(owner));
      } catch (...) {
        ReportCaught("dialog");
        answer->set_value(failed);
      }
    });
    if (!PostMessageW(owner_, kRunTask, 0, reinterpret_cast<LPARAM>(task))) {
      delete task;
      return failed;
    }
    return result.get();
  }

 private:
  DialogThread() {
    std::promise<HWND> ready;
    std::future<HWND> window = ready.get_future();
    std::thread([ready = std::move(ready)]() mutable { Serve(ready); }).detach();
    owner_ = window.get();
  }

  static void Serve(std::promise<HWND>& ready) {
    // The folder browser and the file dialogs' shell views need COM.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    static const wchar_t kClass[] = L"ZuvoDialogOwner";
    WNDCLASSW wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);
    HWND owner = CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, wc.hInstance, nullptr);
    ready.set_value(owner);
    if (!owner) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  HWND owner_ = nullptr;
};

class Win32Dialogs : public Dialogs {
 public:
  int Message(const std::string& title, const std::string& message, unsigned flags) override {
    int dismissed = (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
    return DialogThread::Get().Run<int>(dismissed, [&](HWND owner) {
      // The owner is hidden: without these the box could open behind the
      // page's window.
      int answer = MessageBoxW(owner, Widen(message).c_str(), Widen(title).c_str(),
                               flags | MB_SETFOREGROUND | MB_TOPMOST);
      return answer == 0 ? dismissed : answer;
    });
  }

  std::vector<std::string> OpenFiles() override {
    return DialogThread::Get().Run<std::vector<std::string>>(
        {}, [](HWND owner) { return OpenFilesOn(owner); });
  }
  std::vector<std::string> SelectFolder() override {
    return DialogThread::Get().Run<std::vector<std::string>>(
        {}, [](HWND owner) { return SelectFolderOn(owner); });
  }
  std::vector<std::string> SaveFile(const std::string& suggested_name) override {
    return DialogThread::Get().Run<std::vector<std::string>>(
        {}, [&](HWND owner) { return SaveFileOn(owner, suggested_name); });
  }

 private:
  static std::vector<std::string> OpenFilesOn(HWND owner) {
    std::wstring buffer(kFileBuffer, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = L"*.*\0*.*\0";
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = kFileBuffer;
    ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn)) return {};
    // One file: its full path. Several: the folder, then each name, each
    // ended by NUL and the whole list by a second NUL.
    std::vector<std::wstring> parts;
    for (const wchar_t* p = buffer.c_str(); *p; p += wcslen(p) + 1) parts.emplace_back(p);
    std::vector<std::string> paths;
    if (parts.size() == 1) {
      paths.push_back(Narrow(parts[0]));
    } else {
      std::wstring folder = parts[0];
      if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
      for (size_t i = 1; i < parts.size(); ++i) paths.push_back(Narrow(folder + parts[i]));
    }
    return paths;
  }

  static std::vector<std::string> SelectFolderOn(HWND owner) {
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    std::vector<std::string> paths;
    if (LPITEMIDLIST item = SHBrowseForFolderW(&info)) {
      wchar_t path[MAX_PATH * 4] = {};
      if (SHGetPathFromIDListEx(item, path, static_cast<DWORD>(std::size(path)), GPFIDL_DEFAULT)) {
        paths.push_back(Narrow(path));
      }
      CoTaskMemFree(item);
    }
    return paths;
  }

  static std::vector<std::string> SaveFileOn(HWND owner, const std::string& suggested_name) {
    std::wstring buffer = Widen(suggested_name);
    buffer.resize(kFileBuffer, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = L"JSON (*.json)\0*.json\0*.*\0*.*\0";
    ofn.lpstrDefExt = L"json";
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = kFileBuffer;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameW(&ofn)) return {};
    return {Narrow(buffer.c_str())};
  }
};

}  // namespace

std::unique_ptr<Dialogs> DesktopDialogs() {
  return std::make_unique<Win32Dialogs>();
}

}  // namespace zuvo::platform
