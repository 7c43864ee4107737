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
};

}  // namespace varnoke::gtk
