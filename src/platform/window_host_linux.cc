// The main window on Linux: a frameless GTK window holding a WebKit view of
// the page. GTK lives on the main thread, which runs the GLib main loop
// (RunMainLoop); every call from another thread is carried over to it, and
// the callers that need an answer wait for it. The page hears the back end
// through the server's event stream, so no script text is ever built here.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "platform/caught.h"
#include "platform/environment.h"
#include "platform/window_host.h"

namespace zuvo::platform {
namespace {

constexpr char kProduct[] = "ZUVO Security";
constexpr int kMinWidth = 760;
constexpr int kMinHeight = 520;

class GtkWindowHost final : public HeadlessWindowHost {
 public:
  explicit GtkWindowHost(const MainWindowOptions& options)
      : main_thread_(std::this_thread::get_id()) {
    SetEventSink(options.events);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // Resizable from its edges (it has no frame to drag), never so small
    // that the page's views stop fitting.
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_widget_set_size_request(window_, kMinWidth, kMinHeight);
    // The window's own close (the title bar's button, Alt+F4, the window
    // manager's close) hides it, or minimises it where no tray icon could
    // bring it back; the program ends through its own close.
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GdkRGBA background;
    if (gdk_rgba_parse(&background, options.background.c_str())) {
      webkit_web_view_set_background_color(view_, &background);
    }
    // Runs before the view's own handler, so a press in the band never
    // reaches the page.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(OnPress), window_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, options.address.c_str());
    gtk_widget_show(GTK_WIDGET(view_));
    if (!options.hidden) gtk_window_present(GTK_WINDOW(window_));
  }

  ~GtkWindowHost() override {
    // On the main thread, after the loop: answer what still waits for it.
    closing_ = true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (window_) gtk_widget_destroy(window_);
  }

  void Show() override {
    OnMain([this] {
      if (window_) gtk_window_present(GTK_WINDOW(window_));
    });
  }
  void Hide() override {
    OnMain([this] {
      if (window_) gtk_widget_hide(window_);
    });
  }
  void Minimize() override {
    OnMain([this] {
      if (window_) gtk_window_iconify(GTK_WINDOW(window_));
    });
  }
  void Restore() override {
    OnMain([this] {
      if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
    });
  }
  void Destroy() override {
    OnMain([this] {
      // A dialog still open answers as cancelled, so its caller goes on.
      if (dialog_) gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
      if (window_) gtk_widget_destroy(window_);
      window_ = nullptr;
    });
  }

  int MessageBox(const std::string& title, const std::string& message, unsigned flags) override {
    bool question = (flags & 0x0F) == 0x04;
    int dismissed = question ? kIdNo : kIdOk;
    return OnMainAndWait<int>(dismissed, [&] {
      GtkMessageType type = question                           ? GTK_MESSAGE_QUESTION
                            : (flags & 0xF0) == kMbIconError   ? GTK_MESSAGE_ERROR
                            : (flags & 0xF0) == kMbIconWarning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
      GtkWidget* dialog = gtk_message_dialog_new(Parent(), GTK_DIALOG_MODAL, type,
                                                 question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK,
                                                 "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      int response = Run(dialog);
      if (!question) return kIdOk;
      return response == GTK_RESPONSE_YES ? kIdYes : kIdNo;
    });
  }

  // GTK's own choosers, above the window.
  bool HasPickers() const override { return true; }

  std::vector<std::string> OpenFiles() override {
    return Choose(GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "");
  }
  std::vector<std::string> SelectFolder() override {
    return Choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "");
  }
  std::vector<std::string> SaveFile(const std::string& suggested_name) override {
    return Choose(GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", suggested_name);
  }

 private:
  static gboolean OnDelete(GtkWidget* window, GdkEvent*, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (!host->close_hides_ || host->close_hides_()) {
      gtk_widget_hide(window);
    } else {
      gtk_window_iconify(GTK_WINDOW(window));
    }
    return TRUE;
  }

 public:
  void SetCloseHides(std::function<bool()> hides) override { close_hides_ = std::move(hides); }

 private:
  std::function<bool()> close_hides_;  // main thread only

  static gboolean OnPress(GtkWidget* view, GdkEventButton* event, gpointer window) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    if (std::optional<GdkWindowEdge> edge =
            EdgeAt(static_cast<int>(event->x), static_cast<int>(event->y),
                   gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view))) {
      gtk_window_begin_resize_drag(GTK_WINDOW(window), *edge, static_cast<int>(event->button),
                                   static_cast<int>(event->x_root),
                                   static_cast<int>(event->y_root), event->time);
      return TRUE;
    }
    if (!InCaptionBand(static_cast<int>(event->x), static_cast<int>(event->y),
                       gtk_widget_get_allocated_width(view))) {
      return FALSE;
    }
    gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<int>(event->button),
                               static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                               event->time);
    return TRUE;
  }

  // The frameless window's resize borders: a few pixels along each edge.
  static std::optional<GdkWindowEdge> EdgeAt(int x, int y, int width, int height) {
    constexpr int kBorder = 6;
    bool left = x < kBorder, right = x >= width - kBorder;
    bool top = y < kBorder, bottom = y >= height - kBorder;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
  }

  bool OnMainThread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `fn` on the main thread: at once when called there, otherwise as
  // soon as the main loop takes it up.
  void OnMain(std::function<void()> fn) {
    if (OnMainThread()) {
      fn();
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // The same, waiting for the answer; `closed` is the answer once the
  // window is going away.
  template <typename T>
  T OnMainAndWait(T closed, const std::function<T()>& fn) {
    if (OnMainThread()) return closing_ || !window_ ? closed : fn();
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> result = answer->get_future();
    OnMain([this, answer, closed, &fn] {
      try {
        answer->set_value(closing_ || !window_ ? closed : fn());
      } catch (...) {
        ReportCaught("window_host");
        answer->set_value(closed);
      }
    });
    return result.get();
  }

  GtkWindow* Parent() const {
    return window_ && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr;
  }

  // Runs a dialog to its answer (the main loop goes on meanwhile) and
  // destroys it.
  int Run(GtkWidget* dialog) {
    dialog_ = dialog;
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    dialog_ = nullptr;
    gtk_widget_destroy(dialog);
    return response;
  }

  std::vector<std::string> Choose(GtkFileChooserAction action, const char* accept,
                                  const std::string& suggested_name) {
    return OnMainAndWait<std::vector<std::string>>({}, [&] {
      GtkWidget* dialog =
          gtk_file_chooser_dialog_new(kProduct, Parent(), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                      accept, GTK_RESPONSE_ACCEPT, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      if (action == GTK_FILE_CHOOSER_ACTION_OPEN)
        gtk_file_chooser_set_select_multiple(chooser, TRUE);
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
      }
      std::vector<std::string> paths;
      dialog_ = dialog;
      int response = gtk_dialog_run(GTK_DIALOG(dialog));
      dialog_ = nullptr;
      if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n; n = n->next) {
          paths.emplace_back(static_cast<char*>(n->data));
          g_free(n->data);
        }
        g_slist_free(names);
      }
      gtk_widget_destroy(dialog);
      return paths;
    });
  }

  const std::thread::id main_thread_;
  GtkWidget* window_ = nullptr;  // these three only on the main thread
  WebKitWebView* view_ = nullptr;
  GtkWidget* dialog_ = nullptr;  // the dialog now open
  std::atomic<bool> closing_{false};
};

}  // namespace

std::unique_ptr<WindowHost> OpenMainWindow(const MainWindowOptions& options) {
  if (!HasDisplay() || !gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkWindowHost>(options);
}

std::optional<std::string> FindAppWindowBrowser() {
  return std::nullopt;
}

}  // namespace zuvo::platform
