// A notification area of our own for tray tests under Wine, whose desktop
// has none without a display: a window of the shell's tray class that takes
// the icon messages shell32 sends it and counts them by kind.
#ifndef ZUVO_TESTS_SUPPORT_FAKE_NOTIFICATION_AREA_H_
#define ZUVO_TESTS_SUPPORT_FAKE_NOTIFICATION_AREA_H_

#include <memory>

namespace zuvo::testing {

class FakeNotificationArea {
 public:
  FakeNotificationArea();
  ~FakeNotificationArea();
  FakeNotificationArea(const FakeNotificationArea&) = delete;
  FakeNotificationArea& operator=(const FakeNotificationArea&) = delete;

  bool ok() const;
  // Messages received: icons added, changed (balloons included), deleted.
  int Adds() const;
  int Modifies() const;
  int Deletes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_FAKE_NOTIFICATION_AREA_H_
