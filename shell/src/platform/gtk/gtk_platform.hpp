// The desktop platform: the GTK main loop, the main window's web view and
// the application's exit.
#pragma once

#include <atomic>
#include <optional>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "platform/platform.hpp"

namespace varnoke::gtk {

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(GtkApplication* app) : app_(app) {}
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  // Runs `fn` on the main thread, from any thread.
  void post_main(std::function<void()> fn) override;

  // Evaluates `script` in the main web view; from any thread. Without a
  // view (not built yet, or gone) nothing happens; failures are ignored.
  void eval_script(const std::string& script) override;

  // Ends the main loop; `run` then returns `code`. From any thread.
  void exit(int code) override;

  // The desktop services (desktop_services.cpp). Main thread only.
  void notify(const std::string& title, const std::string& body, Done done) override;
  void open_uri(const std::string& uri, Done done) override;
  void reveal(const std::filesystem::path& item, Done done) override;
  void save_dialog(const std::string& title, const std::string& suggested, Chosen done) override;
  void open_dialog(const OpenDialog& what, Opened done) override;
  void print_page(Done done) override;
  bool present_main() override;
  // Ends the loop with the restart mark; `run` then starts the program again.
  void restart() override;
  bool restart_requested() const { return restart_.load(); }

  // The main window's web view, once it exists. Main thread only.
  void set_view(WebKitWebView* view);
  WebKitWebView* view() const { return view_; }

  // The code asked for by exit(), if any.
  std::optional<int> exit_code() const;

 private:
  GtkApplication* app_;
  // A weak pointer: cleared by GObject when the view is destroyed.
  WebKitWebView* view_ = nullptr;
  std::atomic<int> exit_code_{-1};
  std::atomic<bool> restart_{false};
};

}  // namespace varnoke::gtk
