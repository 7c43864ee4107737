#include "platform/gtk/app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "db/db.hpp"
#include "handoff/handoff.hpp"
#include "integration/integration.hpp"
#include "lib/config.hpp"
#include "lib/context.hpp"
#include "lib/quit.hpp"
#include "lib/setup.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/window.hpp"
#ifdef VARNOKE_TEST_HOOKS
#include "platform/gtk/test_hook.hpp"
#endif

namespace varnoke::gtk {

namespace {

constexpr std::size_t kConfigStack = 8u << 20;
constexpr const char* kQuitAction = "varnoke-quit";

// The compiled configuration, checked and built once before the loop.
struct ConfigJob {
  std::string error;
};

void* build_config(void* data) {
  auto& job = *static_cast<ConfigJob*>(data);
  const Identity& id = identity();
  if (id.product_name.empty() || id.identifier.empty() || id.version.empty()) {
    job.error = "the compiled identity is incomplete";
    return nullptr;
  }
  const Asset* entry = find_asset("/index.html");
  if (!entry) {
    job.error = "the embedded page has no /index.html";
    return nullptr;
  }
  if (auto page = asset_bytes(*entry); !page) {
    job.error = page.error();
    return nullptr;
  }
  if (shell_global_script().empty()) {
    job.error = "the embedded bridge script is empty";
    return nullptr;
  }
  if (content_security_policy().empty()) job.error = "the security policy is empty";
  return nullptr;
}

// Runs build_config on a thread with an 8 MiB stack and waits for it.
// Returns the exit code to end with, or 0 to go on.
int configure() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  ConfigJob job;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "failed to start the configuration thread: %s\n", std::strerror(rc));
    return 101;
  }
  pthread_join(thread, nullptr);
  if (!job.error.empty()) {
    std::fprintf(stderr, "failed to build the configuration: %s\n", job.error.c_str());
    return 101;
  }
  return 0;
}

struct App {
  GtkApplication* gtk;
  States& states;
  GtkPlatform& platform;
  Context& ctx;
  GtkWindow* window = nullptr;
  bool set_up = false;
#ifdef VARNOKE_TEST_HOOKS
  const HookOptions* hook = nullptr;
#endif
};

void on_quit_action(GSimpleAction*, GVariant*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (!hold_quit(*app.states.quit, app.platform)) app.platform.exit(0);
}

void install_menu(App& app) {
  Ref<GSimpleAction> quit(g_simple_action_new(kQuitAction, nullptr));
  g_signal_connect(quit.get(), "activate", G_CALLBACK(on_quit_action), &app);
  g_action_map_add_action(G_ACTION_MAP(app.gtk), G_ACTION(quit.get()));
  const char* accels[] = {"<Primary>q", nullptr};
  const std::string detailed = std::string("app.") + kQuitAction;
  gtk_application_set_accels_for_action(app.gtk, detailed.c_str(), accels);

  Ref<GMenu> app_menu(g_menu_new());
  g_menu_append(app_menu.get(), "Quit", detailed.c_str());
  Ref<GMenu> bar(g_menu_new());
  g_menu_append_submenu(bar.get(), std::string(identity().product_name).c_str(), G_MENU_MODEL(app_menu.get()));
  gtk_application_set_menubar(app.gtk, G_MENU_MODEL(bar.get()));
}

// Every launch, the first and each later one forwarded by the desktop
// (a .desktop Exec with %U, xdg-open, a file manager): its arguments are
// hand-off items, read against the folder that launch started in.
int on_command_line(GApplication* gapp, GApplicationCommandLine* line, gpointer data) {
  auto& app = *static_cast<App*>(data);
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  std::optional<std::filesystem::path> base;
  if (const char* cwd = g_application_command_line_get_cwd(line)) base = std::filesystem::path(cwd);
  const auto items = handoff::from_args(args, base);
  if (!app.set_up) {
    // The first window takes these itself when it shows: no event.
    app.states.handoff->add(items);
    g_application_activate(gapp);
  } else if (!items.empty()) {
    handoff::deliver(app.states, app.platform, items);
  } else {
    g_application_activate(gapp);
  }
  return 0;
}

// A quit the system orders (SIGTERM at logout or shutdown, SIGINT, SIGHUP)
// ends the program at once, without asking the page.
gboolean on_end_signal(gpointer data) {
  static_cast<GtkPlatform*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

// Starts the installed program again, without the arguments of this run.
int restart_program() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  constexpr std::string_view deleted = " (deleted)";
  // An update replaced the file this run started from: the new one is meant.
  if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
  if (ec || exe.empty()) {
    std::fprintf(stderr, "cannot restart: the program's path is unknown\n");
    return 1;
  }
  char* args[] = {exe.data(), nullptr};
  ::execv(exe.c_str(), args);
  std::fprintf(stderr, "cannot restart %s: %s\n", exe.c_str(), std::strerror(errno));
  return 1;
}

void on_startup(GApplication*, gpointer data) { install_menu(*static_cast<App*>(data)); }

// Setup, once: the data folder and the states, then the window.
void on_activate(GApplication*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (app.set_up) {
    if (app.window) gtk_window_present(app.window);
    return;
  }
  app.set_up = true;
  const std::filesystem::path data_dir = std::filesystem::path(g_get_user_data_dir()) / identity().identifier;
  auto window = [&]() -> Result<GtkWindow*> {
    if (auto ready = setup_states(app.states, data_dir); !ready) return fail(ready.error());
    return build_main_window(app.gtk, app.ctx, app.platform);
  }();
  if (!window) {
    std::fprintf(stderr, "Failed to setup app: %s\n", window.error().c_str());
    app.platform.exit(1);
    return;
  }
  app.window = *window;
  // Our mailto: handler and file-manager items name this program's path.
  asio::post(app.ctx.pool, [paths = app.states.paths] { integration::refresh(integration::places(paths)); });
  // Cleared by GObject when the window goes.
  g_object_add_weak_pointer(G_OBJECT(app.window), reinterpret_cast<gpointer*>(&app.window));
#ifdef VARNOKE_TEST_HOOKS
  start_hook(*app.hook, app.gtk, app.platform, app.window);
#endif
}

}  // namespace

int run(int argc, char** argv) {
#ifdef VARNOKE_TEST_HOOKS
  auto hook = parse_hook_args(argc, argv);
  if (!hook) {
    std::fprintf(stderr, "%s\n", hook.error().c_str());
    return 2;
  }
#endif
  if (int code = configure(); code != 0) return code;

  const std::string id(identity().identifier);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "error while running Varnoke Mail & Calendar: cannot open the display\n");
    return 1;
  }
  if (!g_application_id_is_valid(id.c_str())) {
    std::fprintf(stderr, "error while running Varnoke Mail & Calendar: %s is not a valid application id\n",
                 id.c_str());
    return 1;
  }
#ifdef VARNOKE_TEST_HOOKS
  // Test runs never hand over to an app already running in the session,
  // unless a test of the hand-off asks for it with VARNOKE_TEST_UNIQUE.
  const GApplicationFlags flags =
      std::getenv("VARNOKE_TEST_UNIQUE")
          ? G_APPLICATION_HANDLES_COMMAND_LINE
          : static_cast<GApplicationFlags>(G_APPLICATION_NON_UNIQUE | G_APPLICATION_HANDLES_COMMAND_LINE);
#else
  const GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
#endif
  Ref<GtkApplication> gtk_app(gtk_application_new(id.c_str(), flags));
  if (!gtk_app) {
    std::fprintf(stderr, "error while running Varnoke Mail & Calendar: the application could not be created\n");
    return 1;
  }

  States states;
  states.quit = std::make_shared<QuitHook>();
  states.handoff = std::make_shared<handoff::Handoff>();
#ifdef VARNOKE_TEST_HOOKS
  // Test runs of the restart: the mark the updater would set.
  if (std::getenv("VARNOKE_TEST_RESTART")) states.quit->restart = true;
#endif
  GtkPlatform platform(gtk_app.get());
  asio::thread_pool pool(std::max(2u, std::min(8u, std::thread::hardware_concurrency())));
  Context ctx{states, platform, pool};
  App app{gtk_app.get(), states, platform, ctx};
#ifdef VARNOKE_TEST_HOOKS
  app.hook = &*hook;
#endif
  g_signal_connect(gtk_app.get(), "startup", G_CALLBACK(on_startup), &app);
  g_signal_connect(gtk_app.get(), "activate", G_CALLBACK(on_activate), &app);
  g_signal_connect(gtk_app.get(), "command-line", G_CALLBACK(on_command_line), &app);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_end_signal, &platform);

  // The main thread keeps the main context until the workers are done, so
  // an answer that arrives after the loop is never run on a worker.
  g_main_context_acquire(g_main_context_default());
  // Arguments after the program name are hand-off items, not options:
  // those that look like options are dropped before GApplication, which
  // would refuse them. Test builds also keep the hook's options and their
  // values to themselves.
  std::vector<char*> forwarded{argv[0]};
  for (int i = 1; i < argc; ++i) {
#ifdef VARNOKE_TEST_HOOKS
    if (std::string_view(argv[i]).starts_with("--")) {
      ++i;
      continue;
    }
#endif
    if (argv[i][0] != '-') forwarded.push_back(argv[i]);
  }
  forwarded.push_back(nullptr);
  const int status =
      g_application_run(G_APPLICATION(gtk_app.get()), static_cast<int>(forwarded.size() - 1), forwarded.data());
  if (app.window) g_object_remove_weak_pointer(G_OBJECT(app.window), reinterpret_cast<gpointer*>(&app.window));
  platform.set_view(nullptr);
  if (states.db) states.db->stop();
  pool.join();
  g_main_context_release(g_main_context_default());
  if (platform.restart_requested()) return restart_program();
  return platform.exit_code().value_or(status);
}

}  // namespace varnoke::gtk
