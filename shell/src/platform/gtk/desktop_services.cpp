// The desktop services of GtkPlatform: notices and the file manager over
// D-Bus, the default applications through GIO, the save dialog and WebKit's
// printing. None of them waits on the main thread: D-Bus calls are
// asynchronous with short time-outs and the dialogs answer by signal.
#include <cstdlib>
#include <memory>
#include <string>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "lib/config.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "platform/gtk/main_thread.hpp"

namespace varnoke::gtk {

namespace {

constexpr int kDbusTimeoutMs = 2000;

std::string message_of(const GError* error, const char* fallback) {
  return error && error->message ? error->message : fallback;
}

// The session bus, when the session has one. Without an address nothing is
// tried: an autolaunch could stall the main thread.
GDBusConnection* session_bus(GtkApplication* app) {
  if (GDBusConnection* own = g_application_get_dbus_connection(G_APPLICATION(app))) return own;
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
  // Cached by GIO after the first call; connecting is a local socket.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  // GIO keeps its own reference to the shared connection.
  g_object_unref(bus);
  return bus;
}

// D-Bus errors that mean nobody answers on the other end.
bool nobody_there(const GError* error) {
  if (!error || error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// A D-Bus call whose answer goes to `done`.
struct Call {
  std::function<void(GVariant*, GError*)> done;
};

void call_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  ErrorPtr error(raw);
  call->done(reply, error.get());
  if (reply) g_variant_unref(reply);
}

void call_async(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
                GVariant* params, std::function<void(GVariant*, GError*)> done) {
  g_dbus_connection_call(bus, name, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs,
                         nullptr, call_finished, std::make_unique<Call>(Call{std::move(done)}).release());
}

// Opens a URI with the user's default application for it, without waiting:
// a handler started over D-Bus activation could otherwise hold the main
// thread for the bus's whole time-out.
struct Launch {
  Platform::Done done;
};

void launch_finished(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri_finish(result, &raw);
  ErrorPtr error(raw);
  if (!ok) return launch->done(fail(message_of(error.get(), "no application opens this")));
  launch->done({});
}

void launch_default_async(const std::string& uri, Platform::Done done) {
  Ref<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(gdk_display_get_default()));
  g_app_info_launch_default_for_uri_async(uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr,
                                          nullptr, launch_finished,
                                          std::make_unique<Launch>(Launch{std::move(done)}).release());
}

std::string uri_of(const std::filesystem::path& path) {
  CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

GtkWindow* window_of(WebKitWebView* view) {
  if (!view) return nullptr;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

#ifdef VARNOKE_TEST_HOOKS
// Test runs with VARNOKE_TEST_DIALOG=cancel cancel every dialog shortly
// after it shows, the way its Cancel button does.
gboolean close_dialogs(gpointer main_window) {
  GListModel* tops = gtk_window_get_toplevels();  // GTK's own list, not ours
  for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
    Ref<GObject> item(static_cast<GObject*>(g_list_model_get_item(tops, i)));
    GtkWindow* window = GTK_WINDOW(item.get());
    if (window != main_window && GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      std::fprintf(stderr, "test: cancelling dialog %s\n", G_OBJECT_TYPE_NAME(window));
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    }
  }
  return G_SOURCE_REMOVE;
}
#endif

// One native file dialog: `answer` gets the dialog and its response once.
struct Chooser {
  Ref<GtkFileChooserNative> dialog;
  std::function<void(GtkFileChooser*, int)> answer;
};

void free_chooser(gpointer data) { std::unique_ptr<Chooser> owned(static_cast<Chooser*>(data)); }

void chooser_response(GtkNativeDialog* native, int response, gpointer data) {
  auto* chooser = static_cast<Chooser*>(data);
  g_signal_handlers_disconnect_by_data(native, data);
  // The dialog is dropped from the loop, once its own signal is over.
  struct Later {
    Chooser* chooser;
    ~Later() { g_idle_add_once(free_chooser, chooser); }
  } later{chooser};
  chooser->answer(GTK_FILE_CHOOSER(native), response);
}

void show_chooser(GtkWindow* parent, const std::string& title, GtkFileChooserAction action,
                  std::function<void(GtkFileChooser*, int)> answer,
                  const std::function<void(GtkFileChooser*)>& configure) {
  auto chooser = std::make_unique<Chooser>();
  chooser->dialog.reset(
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr));
  chooser->answer = std::move(answer);
  GtkFileChooserNative* dialog = chooser->dialog.get();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  configure(GTK_FILE_CHOOSER(dialog));
  g_signal_connect(dialog, "response", G_CALLBACK(chooser_response), chooser.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
#ifdef VARNOKE_TEST_HOOKS
  if (const char* mode = std::getenv("VARNOKE_TEST_DIALOG"); mode && std::string(mode) == "cancel")
    g_timeout_add(500, close_dialogs, parent);
#endif
}

// One print run: answered once, by whichever of WebKit's signals comes first.
struct PrintRun {
  Ref<WebKitPrintOperation> operation;
  Platform::Done done;
  bool answered = false;
  void answer(Status status) {
    if (answered) return;
    answered = true;
    done(std::move(status));
  }
};

void print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<PrintRun*>(data)->answer(fail(message_of(error, "printing failed")));
}

void print_finished(WebKitPrintOperation* operation, gpointer data) {
  auto* run = static_cast<PrintRun*>(data);
  run->answer({});
  g_signal_handlers_disconnect_by_data(operation, data);
  // Freed from the loop, after this signal's emission is over.
  g_idle_add_once([](gpointer data) { std::unique_ptr<PrintRun> owned(static_cast<PrintRun*>(data)); }, run);
}

}  // namespace

void GtkPlatform::notify(const std::string& title, const std::string& body, Done done) {
  GDBusConnection* bus = session_bus(app_);
  if (!bus) return done({});
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const std::string app_name(identity().product_name);
  GVariant* params = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(), &actions,
                                   &hints, -1);
  call_async(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
             "Notify", params, [done = std::move(done)](GVariant*, GError* error) {
               if (!error || nobody_there(error)) return done({});
               done(fail(message_of(error, "the notice could not be shown")));
             });
}

void GtkPlatform::open_uri(const std::string& uri, Done done) { launch_default_async(uri, std::move(done)); }

void GtkPlatform::reveal(const std::filesystem::path& item, Done done) {
  const std::string folder = uri_of(item.parent_path());
  GDBusConnection* bus = session_bus(app_);
  if (!bus) return launch_default_async(folder, std::move(done));
  const std::string uri = uri_of(item);
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* params = g_variant_new("(^ass)", uris, "");
  call_async(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
             "ShowItems", params, [folder, done = std::move(done)](GVariant*, GError* error) {
               // Without a file manager that selects items, the folder opens.
               if (error) return launch_default_async(folder, done);
               done({});
             });
}

void GtkPlatform::save_dialog(const std::string& title, const std::string& suggested, Chosen done) {
  auto answer = [done = std::move(done)](GtkFileChooser* chooser, int response) {
    if (response != GTK_RESPONSE_ACCEPT) return done(std::optional<std::filesystem::path>{});
    Ref<GFile> file(gtk_file_chooser_get_file(chooser));
    CharPtr path(file ? g_file_get_path(file.get()) : nullptr);
    if (!path) return done(fail("the chosen place is not a local file"));
    done(std::optional<std::filesystem::path>(std::filesystem::path(path.get())));
  };
  show_chooser(window_of(view_), title, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(answer),
               [&](GtkFileChooser* chooser) {
                 // Start in the user's Documents (else home), not wherever the app was started from.
                 const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
                 const char* start = documents && g_file_test(documents, G_FILE_TEST_IS_DIR) ? documents : g_get_home_dir();
                 Ref<GFile> folder(g_file_new_for_path(start));
                 gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
                 gtk_file_chooser_set_current_name(chooser, suggested.c_str());
               });
}

void GtkPlatform::open_dialog(const OpenDialog& what, Opened done) {
  using Pick = OpenDialog::Pick;
  const Pick pick = what.pick;
  auto answer = [pick, done = std::move(done)](GtkFileChooser* chooser, int response) {
    using PathList = std::vector<std::filesystem::path>;
    if (response != GTK_RESPONSE_ACCEPT) return done(std::optional<PathList>{});
    Ref<GListModel> files(gtk_file_chooser_get_files(chooser));
    PathList paths;
    for (guint i = 0; files && i < g_list_model_get_n_items(files.get()); ++i) {
      Ref<GFile> file(static_cast<GFile*>(g_list_model_get_item(files.get(), i)));
      CharPtr path(file ? g_file_get_path(file.get()) : nullptr);
      if (path) paths.emplace_back(path.get());
    }
    // A single choice must be a local path; loose files drop what is not.
    if (pick != Pick::Files && paths.empty()) return done(fail("the chosen item is not a local file"));
    done(std::optional<PathList>(std::move(paths)));
  };
  const GtkFileChooserAction action =
      pick == Pick::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  show_chooser(window_of(view_), what.title, action, std::move(answer), [&](GtkFileChooser* chooser) {
    gtk_file_chooser_set_select_multiple(chooser, pick == Pick::Files);
    if (what.extensions.empty()) return;
    Ref<GtkFileFilter> filter(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), what.filter.c_str());
    // Suffixes match in any case.
    for (const std::string& ext : what.extensions) gtk_file_filter_add_suffix(filter.get(), ext.c_str());
    gtk_file_chooser_add_filter(chooser, filter.get());
  });
}

void GtkPlatform::print_page(Done done) {
  if (!view_) return done(fail("there is no page to print"));
  auto run = std::make_unique<PrintRun>();
  run->operation.reset(webkit_print_operation_new(view_));
  run->done = std::move(done);
  WebKitPrintOperation* operation = run->operation.get();
  g_signal_connect(operation, "failed", G_CALLBACK(print_failed), run.get());
  g_signal_connect(operation, "finished", G_CALLBACK(print_finished), run.get());
  PrintRun* live = run.release();
#ifdef VARNOKE_TEST_HOOKS
  // Test runs with VARNOKE_TEST_PRINT_TO=FILE.pdf print there without a panel.
  if (const char* target = std::getenv("VARNOKE_TEST_PRINT_TO"); target && *target) {
    Ref<GtkPrintSettings> settings(gtk_print_settings_new());
    gtk_print_settings_set_printer(settings.get(), "Print to File");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri_of(target).c_str());
    webkit_print_operation_set_print_settings(operation, settings.get());
    webkit_print_operation_print(operation);
    return;
  }
#endif
  if (webkit_print_operation_run_dialog(operation, window_of(view_)) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    // A cancelled panel prints nothing and sends no signal.
    live->answer({});
    g_signal_handlers_disconnect_by_data(operation, live);
    std::unique_ptr<PrintRun> owned(live);
  }
}

bool GtkPlatform::present_main() {
  GtkWindow* window = window_of(view_);
  if (!window) return false;
  gtk_window_unminimize(window);
  gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
  gtk_window_present(window);
  return true;
}

void GtkPlatform::restart() {
  restart_ = true;
  exit(0);
}

}  // namespace varnoke::gtk
