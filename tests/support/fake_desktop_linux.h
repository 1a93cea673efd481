// A desktop of our own for tray tests: a private session bus (a real
// dbus-daemon) with a status-notifier watcher and a notification service
// that record what they are told, and a panel's view of the registered
// item (its menu labels, a click on an entry). The bus's address is
// DBUS_SESSION_BUS_ADDRESS while the object lives.
#ifndef ZUVO_TESTS_SUPPORT_FAKE_DESKTOP_LINUX_H_
#define ZUVO_TESTS_SUPPORT_FAKE_DESKTOP_LINUX_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::testing {

class FakeDesktop {
 public:
  struct Services {
    bool watcher = true;
    bool notifications = true;
  };
  struct Notification {
    std::string app;
    std::string title;
    std::string body;
  };

  explicit FakeDesktop(Services services);
  FakeDesktop() : FakeDesktop(Services{}) {}
  ~FakeDesktop();
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // False when the bus could not be started (the reason is in error()).
  bool ok() const;
  const std::string& error() const;

  // Waits up to ten seconds for `count` registrations; gives the bus name
  // of the last one.
  std::optional<std::string> WaitForItem(size_t count = 1);
  size_t Registrations() const;
  // True once the registered item's connection has left the bus.
  bool WaitForItemGone();
  // The labels of the registered item's menu, in order, read as a panel
  // reads them; empty when there is no item or menu.
  std::vector<std::string> MenuLabels();
  // Clicks the entry with this label, as a panel does.
  bool Click(const std::string& label);
  // Activates the item (a click on the icon itself).
  bool Activate();

  std::vector<Notification> Notifications() const;
  // Waits up to ten seconds for `count` notifications.
  bool WaitForNotifications(size_t count);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_FAKE_DESKTOP_LINUX_H_
