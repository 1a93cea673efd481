#include "platform/window_host.h"

#include <gtest/gtest.h>

namespace zuvo::platform {
namespace {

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

}  // namespace
}  // namespace zuvo::platform
