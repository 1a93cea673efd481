/*
 * Checks the pieces of the main window that need no window: which clicks drag the frameless
 * window, how the app-window command line is quoted, and which browser is picked. The quoting is
 * compared as text on every platform. On Windows it is also split by the system's own parser, and
 * the browser lookup runs against a real registry entry under the current user.
 */
#include "platform/window_host.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include "platform/utf16_win.h"
#include "tests/support/test_support.h"
#undef MessageBox
#endif

namespace zuvo::platform {
namespace {

// With a width of 980 the last column in the band is 980 - 150 = 830, so 831 is out. Rows 0 to 44
// count, and negative coordinates are refused.
TEST(WindowHostTest, CaptionBandIsTheTop45RowsUpTo150PixelsShortOfTheRightEdge) {
  struct Case {
    int x, y;
    bool in_band;
  } cases[] = {
      {0, 0, true},    {0, 44, true},   {0, 45, false},  {830, 10, true},   {831, 10, false},
      {979, 0, false}, {-1, 10, false}, {10, -1, false}, {400, 300, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InCaptionBand(c.x, c.y, 980), c.in_band) << c.x << "," << c.y;
  }
}

// An argument with a space is quoted whole, switch name included. The profile path's trailing
// backslash is doubled, as a single one would escape the closing quote.
TEST(WindowHostTest, AppWindowCommandLineQuotesWhatNeedsIt) {
  std::string line =
      AppWindowCommandLine("C:\\Program Files\\Edge\\msedge.exe", "http://127.0.0.1:5000/#token=ab",
                           "C:\\Data\\ZUVO\\Browser Profile\\", 150, 65, 980, 670);
  EXPECT_EQ(line,
            "\"C:\\Program Files\\Edge\\msedge.exe\" --app=http://127.0.0.1:5000/#token=ab "
            "\"--user-data-dir=C:\\Data\\ZUVO\\Browser Profile\\\\\" "
            "--proxy-bypass-list=127.0.0.1,localhost --window-size=980,670 "
            "--window-position=150,65 --no-first-run --no-default-browser-check");
  // A quote inside an argument is escaped, with the backslashes before it
  // doubled.
  EXPECT_EQ(AppWindowCommandLine("a\\\"b", "u", "p", 0, 0, 1, 1).substr(0, 8), "\"a\\\\\\\"b\"");
}

#if defined(_WIN32)

// The arguments are read back as the browser will read them.
TEST(WindowHostTest, AppWindowCommandLineSurvivesCommandLineToArgvW) {
  std::vector<std::string> expected = {"C:\\Program Files\\Edge\\msedge.exe",
                                       "--app=http://127.0.0.1:80/#token=00",
                                       "--user-data-dir=C:\\Da ta\\ZUVO\\Browser\\"};
  std::wstring line = Widen(AppWindowCommandLine(expected[0], "http://127.0.0.1:80/#token=00",
                                                 "C:\\Da ta\\ZUVO\\Browser\\", 1, 2, 3, 4));
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_TRUE(args);
  // The program, the page address, the profile folder and five further switches; a badly closed
  // quote would merge or split some of them and change the count.
  ASSERT_EQ(count, 8);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Narrow(args[i]), expected[i]);
  EXPECT_EQ(Narrow(args[3]), "--proxy-bypass-list=127.0.0.1,localhost");
  // The array and its strings are one allocation, so a single call frees both.
  LocalFree(args);
}

// The browser named by the user's App Paths entry is found; an entry whose
// file does not exist is passed over.
TEST(WindowHostTest, FindAppWindowBrowserReadsAppPaths) {
  testing::TempDir dir;
  std::string browser = dir.WriteFile("Edge Folder\\msedge.exe", "MZ");
  const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  auto set = [&](const std::string& path) {
    // Stored in quotes, so the lookup has to strip them before it can test the file.
    std::wstring value = Widen("\"" + path + "\"");
    // The size is in bytes and counts the terminating zero.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  set(browser);
  EXPECT_EQ(FindAppWindowBrowser(), browser);
  set(dir.Child("missing.exe"));
  // Only the missing path is ruled out, since a browser installed on the test machine may rightly
  // be returned instead.
  EXPECT_NE(FindAppWindowBrowser(), dir.Child("missing.exe"));
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
}

#endif

}  // namespace
}  // namespace zuvo::platform
