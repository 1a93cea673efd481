/*
 * Runs a private dbus-daemon and plays the desktop side of it, so that tray code can be tested
 * without a real panel. The constructor starts the bus, points the environment at it, registers
 * the service objects and starts a thread whose main loop dispatches incoming calls and signals.
 * Those callbacks record registrations and notifications under a mutex, and the waiting methods
 * poll that record. Menu reads and clicks go the other way, as blocking calls from the test's
 * thread to the item registered last. The destructor stops the loop before it releases anything
 * the callbacks use.
 */
#include "tests/support/fake_desktop_linux.h"

#include <gio/gio.h>
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/test_support.h"

namespace zuvo::testing {
namespace {

// The order of the interfaces matters: the constructor takes the watcher as interfaces[0] and the
// notification service as interfaces[1].
constexpr char kServicesXml[] = R"(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
 </interface>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
   <arg type="u" direction="out"/>
  </method>
 </interface>
</node>)";

// Only what the tests need: no service activation, anyone may own names.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Polls every 10 ms for 1000 rounds, about ten seconds, then checks once more for a change during
// the last sleep. No lock is held here, so the condition has to take the mutex itself.
template <typename F>
bool WaitUntil(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace

// State shared by the test's thread and the loop thread. The callbacks change only the fields
// marked as under the mutex; the rest is set up by the constructor and torn down after the loop
// thread has been joined.
struct FakeDesktop::Impl {
  TempDir dir;
  std::string error;
  std::string address;
  // Empty when the variable was not set before, in which case the destructor unsets it instead of
  // restoring a value.
  std::optional<std::string> old_address;
  pid_t daemon = 0;
  GDBusConnection* connection = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* info = nullptr;
  // Registration ids, kept so that the destructor can unregister just the services that were asked
  // for.
  std::vector<guint> objects;
  std::thread thread;

  mutable std::mutex mutex;
  std::vector<std::string> items;   // under mutex
  bool item_gone = false;           // under mutex
  std::vector<Notification> notes;  // under mutex

  // Serves both interfaces on the loop thread. The XML declares one method for each, so whatever
  // is not a registration is handled as Notify.
  static void OnCall(GDBusConnection* connection, const char* sender, const char*,
                     const char* interface, const char* method, GVariant* params,
                     GDBusMethodInvocation* invocation, gpointer data) {
    Impl* impl = static_cast<Impl*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      // The "&s" format lends a pointer into params, so the text is copied into the record before
      // the call returns.
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      {
        std::lock_guard lock(impl->mutex);
        impl->items.push_back(service);
        // A new registration makes the item present again, even if an earlier one had left.
        impl->item_gone = false;
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    const char *app = nullptr, *title = nullptr, *body = nullptr;
    // The null pointers skip the arguments that are not recorded: the replaced id, icon, actions,
    // hints and timeout. A notification that replaces another is therefore stored as a further
    // entry.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, nullptr, nullptr, &title, &body, nullptr,
                  nullptr, nullptr);
    size_t id;
    {
      std::lock_guard lock(impl->mutex);
      impl->notes.push_back({app, title, body});
      // Taking the size after the insertion makes ids start at 1: the first notification gets 1,
      // the second 2. Zero is not a valid notification id.
      id = impl->notes.size();
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u)", static_cast<guint32>(id)));
  }

  // Hears of each name that changes hands on the bus. An empty new owner means the name was given
  // up or its connection closed; only the latest registered item counts, compared by the exact
  // text it registered with.
  static void OnNameOwnerChanged(GDBusConnection*, const char*, const char*, const char*,
                                 const char*, GVariant* params, gpointer data) {
    Impl* impl = static_cast<Impl*>(data);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    std::lock_guard lock(impl->mutex);
    if (!impl->items.empty() && impl->items.back() == name && *new_owner == '\0') {
      impl->item_gone = true;
    }
  }

  bool StartBus() {
    std::string config = dir.WriteFile("bus.conf", kBusConfig);
    // Address and pid both go to standard output and are read back as two lines, in that order.
    // With --fork the started command ends once the daemon is running, so pclose does not wait for
    // the daemon's whole life.
    std::string command =
        "dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return false;
    char line[1024];
    if (fgets(line, sizeof line, out)) address = line;
    if (fgets(line, sizeof line, out)) daemon = static_cast<pid_t>(std::atoi(line));
    pclose(out);
    // The line end from fgets is not part of the address and would spoil it for the environment
    // variable and the connection.
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) {
      address.pop_back();
    }
    if (address.empty() || daemon <= 0) {
      error = "dbus-daemon did not start";
      return false;
    }
    return true;
  }

  bool RequestName(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // 1 means this connection is now the primary owner. With queueing refused, a name held by
    // someone else gives 3 and counts as failure.
    return result == 1;
  }

  // Calls a method on the latest registered item and blocks for up to five seconds. Gives null
  // when there is no item, the call fails or it times out; otherwise the caller owns the reply and
  // must unref it.
  GVariant* CallItem(const char* path, const char* interface, const char* method, GVariant* params,
                     const GVariantType* reply_type) {
    std::string item;
    {
      std::lock_guard lock(mutex);
      if (items.empty()) {
        // A fresh GVariant is floating and the call below would have consumed it, so this early
        // exit has to release it the same way.
        if (params) g_variant_unref(g_variant_ref_sink(params));
        return nullptr;
      }
      // The name is copied so that the lock is free during the call. An item that registers or
      // notifies while handling the call needs OnCall, which takes the same mutex.
      item = items.back();
    }
    return g_dbus_connection_call_sync(connection, item.c_str(), path, interface, method, params,
                                       reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  std::string MenuPath() {
    GVariant* reply = CallItem("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                               G_VARIANT_TYPE("(v)"));
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Any other type is turned into an empty path, which Entries treats as no menu.
    std::string path = g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return path;
  }

  // (id, label) of each entry below the root.
  std::vector<std::pair<int, std::string>> Entries() {
    std::vector<std::pair<int, std::string>> entries;
    std::string menu = MenuPath();
    if (menu.empty()) return entries;
    const char* none[] = {nullptr};
    // Asks for the layout from the root (0) to unlimited depth (-1), with an empty list of names,
    // which requests all properties.
    GVariant* reply = CallItem(menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, none), nullptr);
    if (!reply) return entries;
    // The reply is a revision and a layout; the layout is an id, its properties and its children.
    // Index 1 and then index 2 thus lead to the root's children, each wrapped in a variant. Only
    // these direct children are listed, not the entries of submenus.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      int id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      // Stays empty for an entry without a label, such as a separator, so that the entry still
      // keeps its place in the list.
      const char* label = "";
      g_variant_lookup(props, "label", "&s", &label);
      entries.emplace_back(id, label);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
  }
};

FakeDesktop::FakeDesktop(Services services) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  // Copied before setenv below, which may invalidate the pointer getenv returned.
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) d.old_address = old;
  if (!d.StartBus()) return;
  setenv("DBUS_SESSION_BUS_ADDRESS", d.address.c_str(), 1);
  GError* error = nullptr;
  // A connection of its own rather than GLib's shared session bus, which may already be tied to
  // another address. The message bus flag makes GLib perform the Hello exchange that gives the
  // connection its unique name.
  d.connection = g_dbus_connection_new_for_address_sync(
      d.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!d.connection) {
    d.error = error ? error->message : "no connection";
    if (error) g_error_free(error);
    return;
  }
  // With exit-on-close set, GLib would end the test process when the daemon goes away.
  g_dbus_connection_set_exit_on_close(d.connection, false);
  d.context = g_main_context_new();
  d.loop = g_main_loop_new(d.context, false);
  d.info = g_dbus_node_info_new_for_xml(kServicesXml, nullptr);
  static const GDBusInterfaceVTable vtable = {Impl::OnCall, nullptr, nullptr, {}};
  // Calls and signals are dispatched to the context current when they are
  // set up: ours, run by our thread.
  g_main_context_push_thread_default(d.context);
  if (services.watcher) {
    d.objects.push_back(g_dbus_connection_register_object(d.connection, "/StatusNotifierWatcher",
                                                          d.info->interfaces[0], &vtable, &d,
                                                          nullptr, nullptr));
  }
  if (services.notifications) {
    d.objects.push_back(
        g_dbus_connection_register_object(d.connection, "/org/freedesktop/Notifications",
                                          d.info->interfaces[1], &vtable, &d, nullptr, nullptr));
  }
  // No name is given as a filter, so changes of all names arrive and OnNameOwnerChanged picks out
  // the item's.
  g_dbus_connection_signal_subscribe(d.connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                     "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, Impl::OnNameOwnerChanged, &d,
                                     nullptr);
  g_main_context_pop_thread_default(d.context);
  d.thread = std::thread([&d] {
    g_main_context_push_thread_default(d.context);
    g_main_loop_run(d.loop);
    g_main_context_pop_thread_default(d.context);
  });
  // The names are requested last, when the objects exist and the loop thread is running, so a
  // client that sees a name appear can call it at once. A service that was switched off never has
  // its name requested.
  if ((services.watcher && !d.RequestName("org.kde.StatusNotifierWatcher")) ||
      (services.notifications && !d.RequestName("org.freedesktop.Notifications"))) {
    d.error = "could not own the desktop's names";
  }
}

FakeDesktop::~FakeDesktop() {
  Impl& d = *impl_;
  if (d.thread.joinable()) {
    // The quit request is queued in the loop's context rather than made directly. If the thread
    // had not reached g_main_loop_run yet, a direct quit would be lost and the join would hang; a
    // queued source waits until the loop runs.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        d.loop, nullptr);
    g_source_attach(quit, d.context);
    // The context holds its own reference until the source has run.
    g_source_unref(quit);
    d.thread.join();
  }
  if (d.connection) {
    for (guint id : d.objects) g_dbus_connection_unregister_object(d.connection, id);
    g_dbus_connection_close_sync(d.connection, nullptr, nullptr);
    g_object_unref(d.connection);
  }
  if (d.info) g_dbus_node_info_unref(d.info);
  if (d.loop) g_main_loop_unref(d.loop);
  if (d.context) g_main_context_unref(d.context);
  // The daemon detached itself when it forked, so it is not a child of this process and there is
  // nothing to reap.
  if (d.daemon > 0) kill(d.daemon, SIGTERM);
  if (d.old_address) {
    setenv("DBUS_SESSION_BUS_ADDRESS", d.old_address->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

bool FakeDesktop::ok() const {
  // Both checks are needed: a refused name sets the error while the connection stays open.
  return impl_->connection && impl_->error.empty();
}

const std::string& FakeDesktop::error() const {
  return impl_->error;
}

std::optional<std::string> FakeDesktop::WaitForItem(size_t count) {
  if (!WaitUntil([&] { return Registrations() >= count; })) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  // Registrations are only ever added, so the list cannot have shrunk since the wait ended. It may
  // have grown, and then this is a later item than the one numbered `count`.
  return impl_->items.back();
}

size_t FakeDesktop::Registrations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->items.size();
}

// Looks at the latest item only, and a registration that arrives meanwhile clears the flag.
bool FakeDesktop::WaitForItemGone() {
  return WaitUntil([&] {
    std::lock_guard lock(impl_->mutex);
    return impl_->item_gone;
  });
}

std::vector<std::string> FakeDesktop::MenuLabels() {
  std::vector<std::string> labels;
  for (auto& [id, label] : impl_->Entries()) labels.push_back(label);
  return labels;
}

// Reads the menu afresh to turn the label into an id, so ids from an earlier layout are not
// reused. With equal labels the first entry is clicked. True means the item answered the event,
// not that the action behind it has finished.
bool FakeDesktop::Click(const std::string& label) {
  std::string menu = impl_->MenuPath();
  for (auto& [id, text] : impl_->Entries()) {
    if (text != label) continue;
    GVariant* reply = impl_->CallItem(
        menu.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }
  return false;
}

// The two zeros are the screen position of the click. As in Click, true only says that the item
// replied.
bool FakeDesktop::Activate() {
  GVariant* reply = impl_->CallItem("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                    g_variant_new("(ii)", 0, 0), nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Returns a copy, as the loop thread may append to the list at any moment.
std::vector<FakeDesktop::Notification> FakeDesktop::Notifications() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->notes;
}

bool FakeDesktop::WaitForNotifications(size_t count) {
  return WaitUntil([&] { return Notifications().size() >= count; });
}

}  // namespace zuvo::testing
