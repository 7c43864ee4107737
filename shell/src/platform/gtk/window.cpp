#include "platform/gtk/window.hpp"

#include <memory>
#include <string_view>
#include <vector>

#include <webkit/webkit.h>

#include "handoff/handoff.hpp"
#include "lib/config.hpp"
#include "lib/quit.hpp"
#include "platform/gtk/channel_rules.hpp"
#include "platform/gtk/link_policy.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/messages.hpp"
#include "platform/gtk/scheme.hpp"

namespace varnoke::gtk {

namespace {

struct WindowState {
  Context& ctx;
  GtkPlatform& platform;
};

bool is_drop_controller(gpointer object) { return GTK_IS_DROP_TARGET(object) || GTK_IS_DROP_TARGET_ASYNC(object); }

// Files dragged over the window from other programs. WebKit's own drop
// targets stay for drags inside the page (rows onto folders), which do not
// work without them; for file lists WebKit gives the page drag events
// without files (as a link drag: no "Files" among the types), so this
// target takes those drags first (capture phase) and hands them to the
// page's own drop target under the pointer: enter, motion and leave as they
// come, and on the drop the files, made readable once each through the
// hand-off (`handoff_read`, which refuses what is too big before reading it).
// The drop itself is this target's alone, so WebKit never turns it into a
// navigation to the file.
struct FileDrop {
  Context& ctx;
  GtkPlatform& platform;
};

void send_to_page(FileDrop& drop, const Json& detail) {
  const std::string text = detail.dump(-1, ' ', true, Json::error_handler_t::replace);
  drop.platform.eval_script("window.dispatchEvent(new CustomEvent('varnoke-filedrag',{detail:" + text + "}))");
}

Json at(const char* phase, double x, double y) { return Json{{"phase", phase}, {"x", x}, {"y", y}}; }

gboolean on_file_accept(GtkDropTarget*, GdkDrop* drop, gpointer) {
  // A drag that starts in this app's own page is WebKit's to deliver.
  if (gdk_drop_get_drag(drop) != nullptr) return FALSE;
  return gdk_content_formats_contain_gtype(gdk_drop_get_formats(drop), GDK_TYPE_FILE_LIST) ? TRUE : FALSE;
}

GdkDragAction on_file_enter(GtkDropTarget*, double x, double y, gpointer data) {
  send_to_page(*static_cast<FileDrop*>(data), at("enter", x, y));
  return GDK_ACTION_COPY;
}

GdkDragAction on_file_motion(GtkDropTarget*, double x, double y, gpointer data) {
  send_to_page(*static_cast<FileDrop*>(data), at("over", x, y));
  return GDK_ACTION_COPY;
}

void on_file_leave(GtkDropTarget*, gpointer data) { send_to_page(*static_cast<FileDrop*>(data), Json{{"phase", "leave"}}); }

gboolean on_file_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
  auto& drop = *static_cast<FileDrop*>(data);
  if (!G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST) || !drop.ctx.states.handoff) return FALSE;
  std::vector<handoff::Item> items;
  auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
  GSList* files = list ? gdk_file_list_get_files(list) : nullptr;
  for (GSList* f = files; f; f = f->next) {
    char* path = g_file_get_path(G_FILE(f->data));
    if (!path) continue;
    const std::string local(path);
    g_free(path);
    // Regular files only: folders and devices are left out, as with opened files.
    if (auto item = handoff::classify(local, std::nullopt); item && item->kind == handoff::Item::Kind::File) {
      items.push_back(std::move(*item));
    }
  }
  g_slist_free(files);
  Json detail = at("drop", x, y);
  detail["files"] = drop.ctx.states.handoff->hand(items);
  send_to_page(drop, detail);
  return TRUE;
}

void free_file_drop(gpointer data, GClosure*) { std::unique_ptr<FileDrop>(static_cast<FileDrop*>(data)); }

void attach_file_drop(GtkWidget* widget, Context& ctx, GtkPlatform& platform) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(target), "varnoke-file-drop");
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  auto* state = std::make_unique<FileDrop>(FileDrop{ctx, platform}).release();
  g_signal_connect_data(target, "accept", G_CALLBACK(on_file_accept), state, free_file_drop, G_CONNECT_DEFAULT);
  g_signal_connect(target, "enter", G_CALLBACK(on_file_enter), state);
  g_signal_connect(target, "motion", G_CALLBACK(on_file_motion), state);
  g_signal_connect(target, "leave", G_CALLBACK(on_file_leave), state);
  g_signal_connect(target, "drop", G_CALLBACK(on_file_drop), state);
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
}

bool is_file_drop(gpointer object) {
  const char* name = gtk_event_controller_get_name(GTK_EVENT_CONTROLLER(object));
  return name != nullptr && std::string_view(name) == "varnoke-file-drop";
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  return hold_quit(*state.ctx.states.quit, state.platform) ? TRUE : FALSE;
}

void free_state(gpointer data, GClosure*) { std::unique_ptr<WindowState>(static_cast<WindowState*>(data)); }

}  // namespace

int file_drop_controllers(GtkWidget* widget) {
  int count = 0;
  Ref<GListModel> list(gtk_widget_observe_controllers(widget));
  const guint n = g_list_model_get_n_items(list.get());
  for (guint i = 0; i < n; ++i) {
    Ref<GObject> item(static_cast<GObject*>(g_list_model_get_item(list.get(), i)));
    if (is_drop_controller(item.get()) && is_file_drop(item.get())) ++count;
  }
  return count;
}

int page_drop_controllers(GtkWidget* widget) {
  int count = 0;
  Ref<GListModel> list(gtk_widget_observe_controllers(widget));
  const guint n = g_list_model_get_n_items(list.get());
  for (guint i = 0; i < n; ++i) {
    Ref<GObject> item(static_cast<GObject*>(g_list_model_get_item(list.get(), i)));
    if (is_drop_controller(item.get()) && !is_file_drop(item.get())) ++count;
  }
  return count;
}

Result<GtkWindow*> build_main_window(GtkApplication* app, Context& ctx, GtkPlatform& platform) {
  const auto& paths = ctx.states.paths;
  const std::string data_dir = (paths.data / "webview").string();
  const std::string cache_dir = (paths.cache / "webview").string();

  Ref<WebKitWebContext> web_context(webkit_web_context_new());
  register_app_scheme(web_context.get(), ctx, platform);
  Ref<WebKitNetworkSession> session(webkit_network_session_new(data_dir.c_str(), cache_dir.c_str()));
  if (!session) return fail("could not open the web view's storage");

  Ref<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto channel = register_message_channel(content.get(), ctx, platform);
  if (!channel) return fail(channel.error());
  // Injected into the top frame only: the channel's key reaches no other frame.
  const std::string bridge = *channel + std::string(shell_global_script());
  const std::string pages = std::string(kOrigin) + "/*";
  const char* allow[] = {pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  Ref<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), dev_settings().development_build);
  // window.open always reaches the new-window rule (which never makes a
  // window), also from page code that runs after an await.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                                   "network-session", session.get(), "user-content-manager",
                                                   content.get(), "settings", settings.get(), nullptr));
  if (!view_widget) return fail("could not create the web view");
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  attach_file_drop(view_widget, ctx, platform);
  gtk_widget_set_size_request(view_widget, kMinWidth, kMinHeight);
  attach_link_policy(view, ctx);

  GtkWidget* window_widget = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(window_widget);
  gtk_widget_set_name(window_widget, "main");
  gtk_window_set_title(window, std::string(identity().product_name).c_str());
  gtk_window_set_default_size(window, kDefaultWidth, kDefaultHeight);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_window_set_child(window, view_widget);
  g_signal_connect_data(window, "close-request", G_CALLBACK(on_close_request),
                        std::make_unique<WindowState>(WindowState{ctx, platform}).release(), free_state,
                        G_CONNECT_DEFAULT);

  platform.set_view(view);
  webkit_web_view_load_uri(view, std::string(kEntryUri).c_str());
  gtk_window_present(window);
  return window;
}

}  // namespace varnoke::gtk
