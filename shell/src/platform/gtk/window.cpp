#include "platform/gtk/window.hpp"

#include <vector>

#include <webkit/webkit.h>

#include "lib/config.hpp"
#include "lib/quit.hpp"
#include "platform/gtk/channel_rules.hpp"
#include "platform/gtk/link_policy.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/messages.hpp"
#include "platform/gtk/scheme.hpp"
#include "platform/gtk/spelling.hpp"

namespace varnoke::gtk {

namespace {

struct WindowState {
  Context& ctx;
  GtkPlatform& platform;
};

bool is_drop_controller(gpointer object) { return GTK_IS_DROP_TARGET(object) || GTK_IS_DROP_TARGET_ASYNC(object); }

// WebKit's own drop handling turns a dropped file into a navigation and
// gives the page drag events without files: take it away.
void remove_drop_controllers(GtkWidget* widget) {
  std::vector<Ref<GtkEventController>> drops;
  Ref<GListModel> list(gtk_widget_observe_controllers(widget));
  const guint n = g_list_model_get_n_items(list.get());
  for (guint i = 0; i < n; ++i) {
    Ref<GObject> item(static_cast<GObject*>(g_list_model_get_item(list.get(), i)));
    if (is_drop_controller(item.get())) drops.emplace_back(GTK_EVENT_CONTROLLER(item.release()));
  }
  list.reset();
  for (auto& controller : drops) gtk_widget_remove_controller(widget, controller.get());
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  return hold_quit(*state.ctx.states.quit, state.platform) ? TRUE : FALSE;
}

void free_state(gpointer data, GClosure*) { std::unique_ptr<WindowState>(static_cast<WindowState*>(data)); }

}  // namespace

int drop_controllers(GtkWidget* widget) {
  int count = 0;
  Ref<GListModel> list(gtk_widget_observe_controllers(widget));
  const guint n = g_list_model_get_n_items(list.get());
  for (guint i = 0; i < n; ++i) {
    Ref<GObject> item(static_cast<GObject*>(g_list_model_get_item(list.get(), i)));
    if (is_drop_controller(item.get())) ++count;
  }
  return count;
}

Result<GtkWindow*> build_main_window(GtkApplication* app, Context& ctx, GtkPlatform& platform) {
  const auto& paths = ctx.states.paths;
  const std::string data_dir = (paths.data / "webview").string();
  const std::string cache_dir = (paths.cache / "webview").string();

  Ref<WebKitWebContext> web_context(webkit_web_context_new());
  register_app_scheme(web_context.get(), ctx, platform);
  enable_spell_checking(web_context.get());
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
  remove_drop_controllers(view_widget);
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
