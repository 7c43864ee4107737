/*
 * Drives a smoke run in builds with the test hooks: once the page has loaded, it runs a script
 * file in it, records the script's value with facts about the window, optionally saves a snapshot,
 * and ends the app. The steps form a chain of callbacks, from on_load_changed through script_done
 * and snapshot_done to finish_run, and share their state in g_hook. Load errors before the script
 * starts, failures of the script or snapshot, and the timeout leave the chain through fail_run.
 */
#ifdef VARNOKE_TEST_HOOKS

#include "platform/gtk/test_hook.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <sstream>

#include <unistd.h>

#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include "lib/request.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/window.hpp"

namespace varnoke::gtk {

namespace {

struct Hook {
  HookOptions options;
  std::string body;
  GtkApplication* app;
  GtkPlatform& platform;
  GtkWindow* window;
  bool started = false;
  Json result;
};

// The callbacks get no user data and read this instead, so it must be set before the signals are
// connected.
std::unique_ptr<Hook> g_hook;

// The codes tell the failures apart: 1 for a failed load, script or snapshot, 3 for the timeout.
// start_hook uses 2 for an unreadable script without coming through here.
void fail_run(Hook& hook, int code, const std::string& why) {
  std::fprintf(stderr, "smoke hook: %s\n", why.c_str());
  hook.platform.exit(code);
}

// When this process started, in milliseconds since 1970, to within a clock
// tick: its start time in /proc counts ticks since boot. 0 when unreadable.
double process_start_ms() {
  std::ifstream stat("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or brackets, so fields are
  // counted from the last one. For "42 (a) b) S 1" the rest begins at S.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 > text.size()) return 0;
  std::istringstream fields(text.substr(name_end + 2));
  std::string skipped;
  // The text after the name starts with field 3; the start time is field 22.
  for (int field = 3; field < 22 && fields >> skipped; ++field) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return 0;
  timespec real{};
  timespec boot{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const auto ms = [](const timespec& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6; };
  // Now minus the time since boot gives the moment of boot, and the ticks are added to it. With a
  // clock at 1,000,000 ms, 50,000 ms since boot and 2,000 ticks at 100 a second, the start is
  // 950,000 + 20,000 = 970,000.
  return ms(real) - ms(boot) + static_cast<double>(ticks) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the shell side shows of the window, for the test to check.
Json window_facts(Hook& hook) {
  Json facts;
  facts["title"] = gtk_window_get_title(hook.window) ? gtk_window_get_title(hook.window) : "";
  facts["name"] = gtk_widget_get_name(GTK_WIDGET(hook.window));
  int w = 0, h = 0;
  gtk_window_get_default_size(hook.window, &w, &h);
  facts["defaultSize"] = {w, h};
  GtkWidget* view = GTK_WIDGET(hook.platform.view());
  int mw = 0, mh = 0;
  if (view) gtk_widget_get_size_request(view, &mw, &mh);
  facts["minSize"] = {mw, mh};
  // -1 means there was no view to count on, which a count of 0 would hide.
  facts["pageDropControllers"] = view ? page_drop_controllers(view) : -1;
  facts["fileDropControllers"] = view ? file_drop_controllers(view) : -1;
  facts["applicationId"] = g_application_get_application_id(G_APPLICATION(hook.app));
  Json accels = Json::array();
  char** list = gtk_application_get_accels_for_action(hook.app, "app.varnoke-quit");
  for (char** a = list; a && *a; ++a) accels.push_back(*a);
  g_strfreev(list);
  facts["quitAccels"] = accels;
  GMenuModel* bar = gtk_application_get_menubar(hook.app);
  Json actions = Json::array();
  if (bar) {
    for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) {
      // Only the items directly inside each top-level submenu are listed; top-level items without
      // a submenu are passed over.
      Ref<GMenuModel> sub(g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU));
      if (!sub) continue;
      for (int j = 0; j < g_menu_model_get_n_items(sub.get()); ++j) {
        char* action = nullptr;
        if (g_menu_model_get_item_attribute(sub.get(), j, G_MENU_ATTRIBUTE_ACTION, "s", &action)) {
          actions.push_back(action);
          g_free(action);
        }
      }
    }
  }
  facts["menuActions"] = actions;
  return facts;
}

void write_result(Hook& hook) {
  // Invalid UTF-8 is replaced rather than thrown on, so odd text from the page cannot cost the
  // whole result.
  const std::string text = hook.result.dump(2, ' ', false, Json::error_handler_t::replace);
  if (hook.options.result.empty()) {
    std::cout << text << std::endl;
    return;
  }
  std::ofstream out(hook.options.result, std::ios::binary);
  out << text << "\n";
}

// The end of a good run: quit the way the menu item does, or close the
// window the way its close button does.
void finish_run(Hook& hook) {
  // Written before the app is told to end, since nothing here runs reliably after that.
  write_result(hook);
  if (hook.options.end_by_close) gtk_window_close(hook.window);
  else g_action_group_activate_action(G_ACTION_GROUP(hook.app), "varnoke-quit", nullptr);
}

void snapshot_done(GObject* source, GAsyncResult* result, gpointer) {
  Hook& hook = *g_hook;
  GError* raw = nullptr;
  Ref<GdkTexture> texture(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  ErrorPtr error(raw);
  // A failed snapshot ends the run without writing the result, as only finish_run does that on
  // this road.
  if (!texture) return fail_run(hook, 1, std::string("snapshot failed: ") + (error ? error->message : "?"));
  if (!gdk_texture_save_to_png(texture.get(), hook.options.snapshot.c_str()))
    return fail_run(hook, 1, "could not write " + hook.options.snapshot);
  finish_run(hook);
}

void script_done(GObject* source, GAsyncResult* result, gpointer) {
  Hook& hook = *g_hook;
  GError* raw = nullptr;
  Ref<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  ErrorPtr error(raw);
  // Gathered before the script's outcome is looked at, so a failed script still leaves the window
  // facts in the result.
  hook.result["window"] = window_facts(hook);
  hook.result["processStartMs"] = process_start_ms();
  if (!value) {
    hook.result["error"] = error ? error->message : "the script failed";
    write_result(hook);
    return fail_run(hook, 1, "the page script failed");
  }
  CharPtr json(jsc_value_to_json(value.get(), 0));
  // Text that does not parse gives a discarded value instead of an exception; no text at all gives
  // null.
  hook.result["page"] = json ? Json::parse(json.get(), nullptr, false) : Json();
  if (hook.options.snapshot.empty()) return finish_run(hook);
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, snapshot_done, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  Hook& hook = *g_hook;
  // Only the first finished load starts the script. Pages that the script itself loads would
  // otherwise start it again.
  if (event != WEBKIT_LOAD_FINISHED || hook.started) return;
  hook.started = true;
  hook.result["uri"] = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
  // The file is run as the body of an async function, so it can use await and must return its
  // result. Its path is passed along as the source name for error messages.
  webkit_web_view_call_async_javascript_function(view, hook.body.c_str(), static_cast<gssize>(hook.body.size()),
                                                 nullptr, nullptr, hook.options.script.c_str(), nullptr, script_done,
                                                 nullptr);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  // Loads the script itself starts (and the refused ones) are its business.
  if (g_hook->started) return FALSE;
  fail_run(*g_hook, 1, std::string("loading ") + uri + " failed: " + error->message);
  return FALSE;
}

gboolean on_timeout(gpointer) {
  fail_run(*g_hook, 3, "timed out");
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<HookOptions> parse_hook_args(int argc, char** argv) {
  HookOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Anything else is a hand-off argument, the app's.
    if (!arg.starts_with("--")) continue;
    // Each option takes the next argument as its value, whatever it looks like: "--script
    // --result" names a script called "--result".
    if (i + 1 >= argc) return fail("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--script") options.script = value;
    else if (arg == "--result") options.result = value;
    else if (arg == "--snapshot") options.snapshot = value;
    else if (arg == "--timeout") options.timeout = std::atoi(value.c_str());
    else if (arg == "--end" && (value == "quit" || value == "close")) options.end_by_close = value == "close";
    else return fail("unknown option " + arg + " " + value);
  }
  if (options.script.empty())
    return fail("usage: varnoke-mail-smoke --script FILE [--result FILE] [--snapshot FILE.png] [--timeout SECONDS] "
                "[--end quit|close]");
  // Text that is not a number reads as 0 and is caught here too.
  if (options.timeout <= 0) return fail("--timeout takes a number of seconds");
  return options;
}

void start_hook(const HookOptions& options, GtkApplication* app, GtkPlatform& platform, GtkWindow* window) {
  std::ifstream in(options.script, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "smoke hook: cannot read %s\n", options.script.c_str());
    platform.exit(2);
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Stored before the handlers below are connected. The call must come before the page's load
  // finishes, because only that event starts the script.
  g_hook = std::make_unique<Hook>(Hook{options, text.str(), app, platform, window});
  WebKitWebView* view = platform.view();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_timeout_add_seconds(static_cast<guint>(options.timeout), on_timeout, nullptr);
}

}  // namespace varnoke::gtk

#endif
