/*
 * Tests what callers get back from the dialogs when the user chooses, cancels or cannot be asked.
 * Away from Windows, a shell script placed alone on PATH plays zenity or kdialog: environment
 * variables set its output and exit status, and it records its arguments for the test to inspect.
 * On Windows real dialogs are opened from a worker thread, found among the process's windows and
 * answered by posted messages.
 */
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#if defined(_WIN32)
#include <windows.h>
#undef MessageBox
#endif

#include "platform/filesystem.h"
#include "platform/window_host.h"
#include "tests/support/test_support.h"

namespace zuvo::platform {
namespace {

TEST(DialogsTest, CancelledDialogsAnswerAsNobodyThere) {
  CancelledDialogs dialogs;
  EXPECT_EQ(dialogs.Message("t", "m", kMbYesNoQuestion), kIdNo);
  EXPECT_EQ(dialogs.Message("t", "m", kMbIconError), kIdOk);
  EXPECT_TRUE(dialogs.OpenFiles().empty());
  EXPECT_TRUE(dialogs.SelectFolder().empty());
  EXPECT_TRUE(dialogs.SaveFile("x.json").empty());
}

#if !defined(_WIN32)

// A stand-in for the desktop's dialog program: records its arguments, prints
// the chosen answer, adds toolkit noise on standard error.
class DesktopDialogsTest : public ::testing::Test {
 protected:
  // PATH holds nothing but the temporary folder, so dialog programs installed on the machine are
  // not found. The script still runs because it names /bin/sh in full and uses only shell
  // built-ins.
  DesktopDialogsTest()
      : path_("PATH", dir_.path()),
        display_("DISPLAY", ":zuvo-test"),
        wayland_("WAYLAND_DISPLAY", ""),
        desktop_("XDG_CURRENT_DESKTOP", "GNOME"),
        args_file_("ZUVO_FAKE_ARGS", dir_.Child("args.txt")) {}

  // Each run overwrites args.txt, so Args and Has see the latest dialog only. The exit status is 0
  // unless ZUVO_FAKE_EXIT is set.
  void Install(const std::string& name) {
    std::string script = dir_.WriteFile(name,
                                        "#!/bin/sh\n"
                                        "printf '%s\\n' \"$0\" \"$@\" > \"$ZUVO_FAKE_ARGS\"\n"
                                        "printf '%s' \"$ZUVO_FAKE_OUT\"\n"
                                        "echo 'Gtk-Message: noise' >&2\n"
                                        "exit ${ZUVO_FAKE_EXIT:-0}\n");
    // FindProgram only accepts files with execute permission.
    std::filesystem::permissions(ToFsPath(script), std::filesystem::perms::owner_all);
  }
  // The first line is the script's own path ($0), then come the arguments. An argument that
  // contains a newline is spread over several lines: "--separator=\n" is read as "--separator="
  // and an empty line.
  std::vector<std::string> Args() {
    std::vector<std::string> lines;
    std::string text = ReadFileText(dir_.Child("args.txt")).value_or("");
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
      lines.push_back(text.substr(begin, end - begin));
    }
    return lines;
  }
  // Compares whole lines, so an option with a value must be given complete.
  bool Has(const std::string& arg) {
    auto args = Args();
    return std::find(args.begin(), args.end(), arg) != args.end();
  }

  // Declared before the environment overrides because their initialisers use its path.
  testing::TempDir dir_;
  testing::ScopedEnv path_, display_, wayland_, desktop_, args_file_;
};

TEST_F(DesktopDialogsTest, ZenityAnswersAreReadFromItsOutput) {
  Install("zenity");
  // Created after Install, since the program is looked up at this call and not when a dialog
  // opens.
  auto dialogs = DesktopDialogs();
  {
    testing::ScopedEnv out("ZUVO_FAKE_OUT", "/home/u/a b.exe\n/home/u/c.exe\n");
    EXPECT_EQ(dialogs->OpenFiles(), (std::vector<std::string>{"/home/u/a b.exe", "/home/u/c.exe"}));
    EXPECT_TRUE(Has("--multiple"));
    EXPECT_TRUE(Has("--file-selection"));
    // The chooser names the product, not the tool that shows it.
    EXPECT_TRUE(Has("--title=ZUVO Security"));
  }
  {
    testing::ScopedEnv out("ZUVO_FAKE_OUT", "/home/u/ZUVO_Logs.json\n");
    EXPECT_EQ(dialogs->SaveFile("ZUVO_Logs.json"),
              (std::vector<std::string>{"/home/u/ZUVO_Logs.json"}));
    EXPECT_TRUE(Has("--save"));
    EXPECT_TRUE(Has("--filename=ZUVO_Logs.json"));
  }
  {
    testing::ScopedEnv out("ZUVO_FAKE_OUT", "/home/u/picked\n");
    // The script still prints a path, so the empty answer below must come from the exit status.
    testing::ScopedEnv cancelled("ZUVO_FAKE_EXIT", "1");
    EXPECT_TRUE(dialogs->SelectFolder().empty());
    EXPECT_TRUE(Has("--directory"));
    EXPECT_EQ(dialogs->Message("Delete?", "Really?", kMbYesNoQuestion), kIdNo);
  }
  // Outside the block the script exits with 0 again, which is read as Yes.
  EXPECT_EQ(dialogs->Message("Delete?", "Really?", kMbYesNoQuestion), kIdYes);
  EXPECT_TRUE(Has("--question"));
  // Texts are shown as they are, never read as markup.
  EXPECT_EQ(dialogs->Message("Oops", "<b>C:\\x</b>", kMbIconError), kIdOk);
  EXPECT_TRUE(Has("--error"));
  EXPECT_TRUE(Has("--no-markup"));
  EXPECT_TRUE(Has("--title=Oops"));
  EXPECT_TRUE(Has("--text=<b>C:\\x</b>"));
  dialogs->Message("Note", "fine", kMbIconWarning);
  EXPECT_TRUE(Has("--warning"));
}

TEST_F(DesktopDialogsTest, KdeDesktopsUseKdialog) {
  // Both programs are installed, so that the desktop's name decides and not the lack of zenity.
  Install("zenity");
  Install("kdialog");
  testing::ScopedEnv kde("XDG_CURRENT_DESKTOP", "KDE");
  testing::ScopedEnv out("ZUVO_FAKE_OUT", "/home/u/x.exe\n");
  EXPECT_EQ(DesktopDialogs()->OpenFiles(), (std::vector<std::string>{"/home/u/x.exe"}));
  // The first recorded line is the path the script was started by, which tells the two programs
  // apart.
  EXPECT_NE(Args().front().find("kdialog"), std::string::npos);
  EXPECT_TRUE(Has("--getopenfilename"));
}

TEST_F(DesktopDialogsTest, WithoutDisplayOrProgramEverythingIsCancelled) {
  {
    auto dialogs = DesktopDialogs();  // no program installed
    EXPECT_TRUE(dialogs->OpenFiles().empty());
    EXPECT_EQ(dialogs->Message("t", "m", kMbYesNoQuestion), kIdNo);
  }
  Install("zenity");
  testing::ScopedEnv no_display("DISPLAY", "");
  testing::ScopedEnv out("ZUVO_FAKE_OUT", "/home/u/x.exe\n");
  EXPECT_TRUE(DesktopDialogs()->OpenFiles().empty());
  // No recorded arguments means that zenity was not even started, rather than started and its
  // answer dropped.
  EXPECT_FALSE(PathExists(dir_.Child("args.txt")));
}

#endif

#if defined(_WIN32)

// The first dialog box (class "#32770") of this process, or null.
HWND FindOwnDialog() {
  struct Search {
    HWND found = nullptr;
  } search;
  // The callback has no captures, as a Windows callback must be a plain function, so the result
  // travels through the LPARAM. Returning TRUE goes on to the next window, FALSE stops at the
  // match.
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        if (pid != GetCurrentProcessId() || wcscmp(name, L"#32770") != 0) return TRUE;
        reinterpret_cast<Search*>(data)->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Polls because the dialog opens on another thread at no known moment; 400 tries 25 ms apart allow
// about ten seconds.
HWND WaitForOwnDialog() {
  for (int i = 0; i < 400; ++i) {
    if (HWND dialog = FindOwnDialog()) return dialog;
    Sleep(25);
  }
  return nullptr;
}

// Page calls come on threads that pump no messages: the dialogs run on a
// thread of their own, owned by its hidden window, and still answer the
// caller, whether the user chooses or cancels.
TEST(DialogsTest, DesktopDialogsCalledFromAWorkerThreadRunOnTheirOwnThreadAndAnswer) {
  std::unique_ptr<Dialogs> dialogs = DesktopDialogs();
  // Message blocks until the box is answered, so it runs on a second thread while this one looks
  // for the box and answers it.
  std::future<int> answer = std::async(std::launch::async, [&] {
    return dialogs->Message("ZUVO test", "Go on?", kMbYesNoQuestion);
  });
  HWND dialog = WaitForOwnDialog();
  ASSERT_TRUE(dialog) << "no message box appeared";
  HWND owner = GetWindow(dialog, GW_OWNER);
  ASSERT_TRUE(owner);
  wchar_t owner_class[32] = {};
  GetClassNameW(owner, owner_class, 32);
  EXPECT_STREQ(owner_class, L"ZuvoDialogOwner");
  EXPECT_NE(GetWindowThreadProcessId(dialog, nullptr), GetCurrentThreadId());
  // Has the effect of pressing Yes. It is posted, not sent, so the box handles it in its own
  // message loop.
  PostMessageW(dialog, WM_COMMAND, IDYES, 0);
  // Waiting for the answer also makes sure the message box is gone, so the next search cannot find
  // it in place of the file dialog.
  EXPECT_EQ(answer.get(), kIdYes);

  std::future<std::vector<std::string>> files =
      std::async(std::launch::async, [&] { return dialogs->OpenFiles(); });
  dialog = WaitForOwnDialog();
  ASSERT_TRUE(dialog) << "no file dialog appeared";
  // Acts as the Cancel button, which must give an empty list and not leave the caller waiting.
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(files.get().empty());
}

#endif

}  // namespace
}  // namespace zuvo::platform
