/*
 * Puts an icon in the desktop's notification area by serving its properties and menu on a private
 * session bus connection, and falls back to the X11 system tray where the bus or a watcher is
 * missing. TrayIcon::Create picks the route and fills a State, which the returned handle shares
 * with a thread running RunIcon. That thread answers the desktop's calls and runs the item and
 * activation handlers, while SetMenu and Notify act on the caller's thread. The mutex in State
 * guards the menu, its revision and the handle's connection. Destroying the handle makes the loop
 * quit, and RunIcon then takes the item off the bus.
 */
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/tray.h"
#include "platform/tray_xembed_linux.h"

namespace zuvo::platform {
namespace {

// Atomic because each icon has a thread of its own and Notify counts on its caller's thread. The
// first two move only for icons a watcher took; one living solely in the X11 tray changes neither
// here.
std::atomic<int> g_added{0};
std::atomic<int> g_removed{0};
std::atomic<int> g_notifications{0};

// A fixed path serves several icons in one process, since each has its own connection and so its
// own bus name.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so the handlers can unpack arguments
// without testing their types. RunIcon takes interfaces[0] as it is, so the text must stay well
// formed with this interface first. A property added here needs a value of the same type from
// OnItemProperty, whose fallback is a string.
constexpr char kItemXml[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Each method declared here has a branch in OnMenuCall, and the reply built there must match the
// "out" types given here. The same holds for the properties and OnMenuProperty, where the fallback
// is an array of strings.
constexpr char kMenuXml[] = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
 </interface>
</node>)xml";

// The session bus's address, never started on demand: without one there
// is no desktop to show an icon in.
std::string SessionBusAddress() {
  // A variable that is set but empty counts as unset.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  // With XDG_RUNTIME_DIR at /run/user/1000 the result is "unix:path=/run/user/1000/bus", provided
  // a socket exists there; a plain file or a missing one gives the empty string, which sends
  // Create to the X11 tray.
  std::string socket = std::string(runtime) + "/bus";
  struct stat st;
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return "unix:path=" + socket;
}

// Builds the a(iiay) value from the pictures. IconImage already holds its bytes in the A, R, G, B
// order the desktop expects, so they go out unchanged. An empty list still yields a correctly
// typed empty array, which the overlay, attention and tooltip pictures rely on. The result is a
// floating reference that the enclosing value or GDBus takes over.
GVariant* Pixmaps(const std::vector<IconImage>& images) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const IconImage& image : images) {
    // The bytes are copied into the variant, so the reply does not depend on the image afterwards.
    // The last argument is the size of one element.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(), image.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// Everything the icon's thread works with; shared with the handle so that
// a handle dropped from the thread's own handler leaves it intact.
struct State {
  // Options and images are set in Create before the thread starts and not changed later, which is
  // why handlers and Notify read them without the mutex.
  TrayOptions options;
  std::vector<IconImage> images;
  // The icon's own context, apart from the program's default one, so its callbacks need no main
  // loop in the rest of the program.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;  // the thread's own reference

  std::mutex mutex;
  // The handle's reference, separate from `bus`. Setting it to null stops SetMenu and Notify from
  // using the bus while the thread can still finish its shutdown through `bus`.
  GDBusConnection* connection = nullptr;  // under mutex; null once stopping
  std::vector<TrayMenuItem> items;        // under mutex
  // Sent with each layout and raised by SetMenu, so the desktop can tell an old layout from a new
  // one.
  uint32_t revision = 1;                  // under mutex

  // On the icon's thread only.
  guint item_id = 0;
  guint menu_id = 0;
  guint watch_id = 0;
  std::atomic<bool> registered{false};  // read by Shown() from any thread

  // Runs when both the handle and the thread have let go, on whichever is last. The bus connection
  // is not released here, because RunIcon drops that reference itself.
  ~State() {
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }

  // Needs the mutex held and an id that passed KnownId, since items[id - 1] is not checked. Id 2,
  // for example, reads items[1]. The returned dictionary is floating.
  GVariant* ItemProperties(int id) {
    // id 0 is the root; items are numbered from 1 in menu order.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      // Marks the root as having children to show; without it the desktop has no sign that a menu
      // hangs below.
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const TrayMenuItem& item = items[id - 1];
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.label.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(true));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(true));
    }
    return g_variant_builder_end(&props);
  }

  // Under mutex.
  GVariant* Layout(int id) {
    // The menu is one level deep: the root carries the items as children, and an item carries an
    // empty list. Two items give (0, {submenu}, [(1, ..., []), (2, ..., [])]).
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0) {
      for (size_t i = 0; i < items.size(); ++i) {
        GVariant* child = g_variant_new("(i@a{sv}@av)", static_cast<int>(i + 1),
                                        ItemProperties(static_cast<int>(i + 1)),
                                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
        g_variant_builder_add(&children, "v", child);
      }
    }
    return g_variant_new("(i@a{sv}@av)", id, ItemProperties(id), g_variant_builder_end(&children));
  }

  // Needs the mutex. With three items the ids 0 to 3 are known; with an empty menu only the root,
  // 0, is.
  bool KnownId(int id) { return id >= 0 && static_cast<size_t>(id) <= items.size(); }
};

// Only Activate runs anything; the other declared methods get an empty reply and nothing more.
void OnItemCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  State* state = static_cast<State*>(data);
  // Answered before the handler runs, so the desktop does not wait on it, and a handler that
  // destroys the icon leaves no call open. GDBus owns the invocation from here on, so it must not
  // be touched again.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "Activate") == 0 && state->options.on_activate) {
    state->options.on_activate();
  }
}

// Takes no lock, as it reads only options and images, which stay fixed while the thread runs.
GVariant* OnItemProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                         GError**, gpointer data) {
  State* state = static_cast<State*>(data);
  const TrayOptions& o = state->options;
  std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(o.name.c_str());
  if (n == "Title") return g_variant_new_string(o.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return Pixmaps(state->images);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return Pixmaps({});
  if (n == "ToolTip") {
    // The tooltip goes in the title field; icon name, pictures and description stay empty.
    return g_variant_new("(s@a(iiay)ss)", "", Pixmaps({}), o.tooltip.c_str(), "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(false);
  // Leads the desktop from the item to the menu object, so it has to be the path RunIcon registers
  // the menu under.
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the icon, overlay and attention names
}

// Every branch must answer the invocation exactly once, or the desktop waits until its call times
// out. The mutex is held while items are read but not while on_item runs, since a handler may call
// SetMenu, which locks the same non-recursive mutex.
void OnMenuCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  State* state = static_cast<State*>(data);
  std::string_view m = method;
  std::string clicked;
  if (m == "GetLayout") {
    int parent = 0;
    g_variant_get_child(params, 0, "i", &parent);
    // Revision and layout are read under one lock so they belong together; a SetMenu in between
    // would otherwise label new items with an old number.
    std::lock_guard lock(state->mutex);
    if (!state->KnownId(parent)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                 "no such item");
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", state->revision, state->Layout(parent)));
    return;
  }
  if (m == "GetGroupProperties") {
    GVariant* ids = g_variant_get_child_value(params, 0);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    {
      std::lock_guard lock(state->mutex);
      gsize count = 0;
      // The list points into `ids`, so `ids` is released only after the loop. The 4 is the size of
      // one gint32.
      const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, 4));
      // An id that is no longer known, perhaps from a menu since replaced, is left out and does
      // not fail the whole call.
      auto add = [&](int id) {
        if (state->KnownId(id))
          g_variant_builder_add(&out, "(i@a{sv})", id, state->ItemProperties(id));
      };
      // An empty request means all of them: with two items, ids 0, 1 and 2.
      if (count == 0) {
        for (size_t id = 0; id <= state->items.size(); ++id) add(static_cast<int>(id));
      }
      for (gsize i = 0; i < count; ++i) add(list[i]);
    }
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    return;
  }
  if (m == "GetProperty") {
    int id = 0;
    const char* name = nullptr;
    // The & makes `name` point into params, so it is not freed.
    g_variant_get(params, "(i&s)", &id, &name);
    std::lock_guard lock(state->mutex);
    GVariant* value = nullptr;
    if (state->KnownId(id)) {
      GVariant* props = state->ItemProperties(id);
      value = g_variant_lookup_value(props, name, nullptr);
      // ItemProperties returns a floating reference, which is sunk first so that the unref frees
      // it. `value` has a reference of its own from the lookup and outlives the dictionary.
      g_variant_unref(g_variant_ref_sink(props));
    }
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                 "no such property");
      return;
    }
    // The tuple takes its own reference to the value, so the one from the lookup is still dropped
    // below.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
    return;
  }
  if (m == "Event" || m == "EventGroup") {
    // Both carry (id, event, data, time); only clicks run anything.
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Notes the first click and collects unusable ids. With two items, the group (2, clicked), (5,
    // clicked), (1, clicked) runs items[1] alone and reports 5; the last click is passed over
    // because one is already held.
    auto take = [&](int id, const char* event) {
      std::lock_guard lock(state->mutex);
      if (id < 1 || !state->KnownId(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (g_strcmp0(event, "clicked") == 0 && clicked.empty()) {
        // Copied while locked, because the handler runs after the lock is gone and the item may
        // have been replaced by then.
        clicked = state->items[id - 1].id;
      }
    };
    if (m == "Event") {
      int id = 0;
      const char* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      take(id, event);
      // Event has no field for errors, so the collected ids are dropped; the builder is never
      // ended here and would leak without the clear.
      g_variant_builder_clear(&errors);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* iter = nullptr;
      g_variant_get(params, "(a(isvu))", &iter);
      int id = 0;
      const char* event = nullptr;
      // g_variant_iter_loop frees the payload before each next round and when it ends, so the loop
      // must run to its end and nothing may keep the payload.
      GVariant* payload = nullptr;
      guint32 time = 0;
      while (g_variant_iter_loop(iter, "(i&svu)", &id, &event, &payload, &time)) take(id, event);
      g_variant_iter_free(iter);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    }
    // Answered first: the handler may take its time, or end the program.
    if (!clicked.empty() && state->options.on_item) state->options.on_item(clicked);
    return;
  }
  if (m == "AboutToShow") {
    // No refresh is needed before showing, because SetMenu already announces each change with
    // LayoutUpdated.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", false));
    return;
  }
  if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    return;
  }
  // GDBus turns away undeclared methods by itself, so this answers one that is declared in
  // kMenuXml but has no branch above.
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                             method);
}

GVariant* OnMenuProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                         GError**, gpointer) {
  std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  // Reached for IconThemePath, which is an empty list.
  return g_variant_new_strv(nullptr, 0);
}

// Runs on the icon's thread, whose context was the default when the call was made. A failed
// registration is not retried here; the next appearance of the watcher brings another attempt.
void OnRegistered(GObject* source, GAsyncResult* result, gpointer data) {
  State* state = static_cast<State*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    // Registering again after a panel restart does not count the same icon twice.
    if (!state->registered) ++g_added;
    state->registered = true;
  }
  if (error) g_error_free(error);
}

// The watcher came (or came back, after the panel restarted): tell it where
// the item is.
void OnWatcherAppeared(GDBusConnection* connection, const char*, const char*, gpointer data) {
  State* state = static_cast<State*>(data);
  // The unique name of this private connection is enough for the watcher, which looks for the item
  // at the conventional kItemPath.
  const char* self = g_dbus_connection_get_unique_name(connection);
  // Asynchronous, so the loop keeps answering the property reads a watcher may make before it
  // replies.
  g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", self), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, OnRegistered, state);
}

// The whole life of the icon's thread. The shared_ptr is taken by value and held to the end,
// because GDBus gets only the raw pointer as callback data and the handle may be gone before the
// loop ends.
void RunIcon(std::shared_ptr<State> state) {
  // Must come before the registrations and the watch: GDBus delivers their callbacks to the
  // context that is the thread's default at that moment.
  g_main_context_push_thread_default(state->context);
  GDBusConnection* connection = state->bus;
  static const GDBusInterfaceVTable item_vtable = {OnItemCall, OnItemProperty, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {OnMenuCall, OnMenuProperty, nullptr, {}};
  GDBusNodeInfo* item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  GDBusNodeInfo* menu_info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  state->item_id = g_dbus_connection_register_object(
      connection, kItemPath, item_info->interfaces[0], &item_vtable, state.get(), nullptr, nullptr);
  state->menu_id = g_dbus_connection_register_object(
      connection, kMenuPath, menu_info->interfaces[0], &menu_vtable, state.get(), nullptr, nullptr);
  // Set up after both objects, so that a watcher told of the item finds them already served. It
  // also reports a watcher that was running before.
  state->watch_id =
      g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     OnWatcherAppeared, nullptr, state.get(), nullptr);
  // Blocks here until the quit source attached by ~LinuxTrayIcon is dispatched.
  g_main_loop_run(state->loop);

  // The watch goes first, so no new registration starts while the objects are being withdrawn.
  g_bus_unwatch_name(state->watch_id);
  g_dbus_connection_unregister_object(connection, state->item_id);
  g_dbus_connection_unregister_object(connection, state->menu_id);
  // Answers already given (the click that ended us) go out first; then our
  // name goes with the connection, and the watcher drops the item.
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  // Counted only if the watcher had taken the icon, which keeps removals from exceeding additions.
  if (state->registered) ++g_removed;
  g_object_unref(connection);
  g_dbus_node_info_unref(item_info);
  g_dbus_node_info_unref(menu_info);
  // Calls already queued for this context still point at the state; let
  // them go before it may be freed.
  while (g_main_context_iteration(state->context, false)) {
  }
  g_main_context_pop_thread_default(state->context);
}

// Whether a StatusNotifier host is there to take the item now.
bool HasWatcher(GDBusConnection* connection) {
  // Asks the bus who owns the name, which does not start the watcher. No answer within 2000 ms, or
  // an error, counts as no watcher.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = false;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Only the older X11 system tray: an icon and its menu, no notifications.
class XEmbedOnlyTrayIcon : public TrayIcon {
 public:
  // Shown() is inherited and answers true, as this object is built only around an icon that
  // XEmbedIcon::Create returned.
  explicit XEmbedOnlyTrayIcon(std::unique_ptr<XEmbedIcon> icon) : icon_(std::move(icon)) {}
  void SetMenu(std::vector<TrayMenuItem> items) override { icon_->SetMenu(std::move(items)); }
  bool Notify(const std::string&, const std::string&, std::string* error) override {
    if (error) error->clear();  // no notification service without a session bus
    return false;
  }

 private:
  std::unique_ptr<XEmbedIcon> icon_;
};

// The caller's handle. Its methods work from any thread by taking a reference to the connection
// under the mutex and using it after unlocking, so a slow bus call does not hold up the icon's
// thread.
class LinuxTrayIcon : public TrayIcon {
 public:
  // `xembed`: the X11 system tray's icon, when no StatusNotifier host was
  // there at the start.
  LinuxTrayIcon(std::shared_ptr<State> state, std::unique_ptr<XEmbedIcon> xembed)
      : state_(std::move(state)), xembed_(std::move(xembed)), thread_(RunIcon, state_) {}

  ~LinuxTrayIcon() override {
    xembed_.reset();
    GDBusConnection* connection;
    {
      std::lock_guard lock(state_->mutex);
      connection = state_->connection;
      state_->connection = nullptr;  // no notification from here on
    }
    // Through the loop's own context: a quit asked for before the loop runs
    // would otherwise be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        state_->loop, nullptr);
    g_source_attach(quit, state_->context);
    // The context keeps its own reference to the attached source, so ours can go.
    g_source_unref(quit);
    // Drops only the handle's reference. A Notify in progress holds another, and RunIcon still has
    // `bus`.
    if (connection) g_object_unref(connection);
    // A thread cannot join itself. When detached, it goes on with its own share of the State;
    // otherwise the join waits until RunIcon has left the bus.
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();  // inside our own handler: the thread ends once it returns
    } else {
      thread_.join();
    }
  }

  void SetMenu(std::vector<TrayMenuItem> items) override {
    GDBusConnection* connection;
    uint32_t revision;
    {
      std::lock_guard lock(state_->mutex);
      state_->items = std::move(items);
      // The first SetMenu takes the revision from 1 to 2, and the signal below carries that 2.
      revision = ++state_->revision;
      if (!state_->connection) return;
      connection = G_DBUS_CONNECTION(g_object_ref(state_->connection));
      // Done under the lock because it reads state_->items, which another SetMenu could be
      // replacing.
      if (xembed_) xembed_->SetMenu(state_->items);
    }
    // Parent 0 says the layout changed from the root down, so the desktop fetches the whole menu
    // again with GetLayout.
    g_dbus_connection_emit_signal(connection, nullptr, kMenuPath, "com.canonical.dbusmenu",
                                  "LayoutUpdated", g_variant_new("(ui)", revision, 0), nullptr);
    g_object_unref(connection);
  }

  bool Notify(const std::string& title, const std::string& body, std::string* error) override {
    GDBusConnection* connection;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->connection) return false;
      // A reference of its own keeps the connection alive through the call, even if the handle's
      // is dropped meanwhile. The lock is not held, as the call may block for up to 5000 ms.
      connection = G_DBUS_CONNECTION(g_object_ref(state_->connection));
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* failure = nullptr;
    // The 0 asks for a new notification and not the replacement of an earlier one, and -1 leaves
    // the display time to the desktop.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susss@as@a{sv}i)", state_->options.name.c_str(), 0u, "", title.c_str(),
                      body.c_str(), g_variant_new_strv(nullptr, 0), g_variant_builder_end(&hints),
                      -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    g_object_unref(connection);
    if (reply) {
      g_variant_unref(reply);
      ++g_notifications;
      return true;
    }
    // A desktop without a notification service is not an error.
    bool absent = g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                  g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    if (error) *error = absent ? std::string() : std::string(failure->message);
    g_error_free(failure);
    return false;
  }

  // Either route is enough: an X11 icon made at the start, or a registration the watcher accepted.
  bool Shown() const override { return xembed_ != nullptr || state_->registered; }

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<XEmbedIcon> xembed_;
  // Declared last so that state_ and xembed_ are complete before the thread starts.
  std::thread thread_;
};

// Without a session bus the older X11 system tray may still be there.
std::unique_ptr<TrayIcon> XEmbedOnly(TrayOptions options, std::vector<TrayMenuItem> items,
                                     const std::string& bus_problem, std::string* why) {
  std::vector<IconImage> images = ReadIconImages(options.icon_file);
  auto icon = XEmbedIcon::Create(options, std::move(images), std::move(items));
  if (icon) return std::make_unique<XEmbedOnlyTrayIcon>(std::move(icon));
  // `why` is written only when both routes fail, for example "no session bus and no X11 system
  // tray".
  if (why) *why = bus_problem + " and no X11 system tray";
  return nullptr;
}

}  // namespace

std::unique_ptr<TrayIcon> TrayIcon::Create(TrayOptions options, std::vector<TrayMenuItem> items,
                                           std::string* why) {
  std::string address = SessionBusAddress();
  if (address.empty()) {
    return XEmbedOnly(std::move(options), std::move(items), "no session bus", why);
  }
  GError* error = nullptr;
  // Opens a connection of its own, not the one GLib shares within the process, so RunIcon can
  // close it and take this icon's bus name away without disturbing other users.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    std::string problem = error ? error->message : "session bus unreachable";
    if (error) g_error_free(error);
    return XEmbedOnly(std::move(options), std::move(items), problem, why);
  }
  // The bus going away ends the icon, never the program.
  g_dbus_connection_set_exit_on_close(connection, false);
  auto state = std::make_shared<State>();
  state->images = ReadIconImages(options.icon_file);
  state->options = std::move(options);
  state->items = std::move(items);
  state->bus = connection;
  // A second reference: the first, in `bus`, is released by RunIcon and this one by
  // ~LinuxTrayIcon, so neither depends on the other's timing.
  state->connection = G_DBUS_CONNECTION(g_object_ref(connection));
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, false);
  std::unique_ptr<XEmbedIcon> xembed;
  // Checked once, before the thread exists, so the State can be read here without the lock. If
  // XEmbedIcon::Create gives null, the handle is still returned and the thread waits for a watcher
  // to appear.
  if (!HasWatcher(connection)) {
    xembed = XEmbedIcon::Create(state->options, state->images, state->items);
  }
  return std::make_unique<LinuxTrayIcon>(std::move(state), std::move(xembed));
}

TrayCounts TrayCountsForTesting() {
  return {g_added.load(), g_removed.load(), g_notifications.load()};
}

}  // namespace zuvo::platform
