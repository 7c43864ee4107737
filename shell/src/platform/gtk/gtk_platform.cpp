/*
 * Hands script and quit requests to the main thread, where the view pointer is used; the exit code
 * is stored at once, on the calling thread.
 */
#include "platform/gtk/gtk_platform.hpp"

#include "platform/gtk/main_thread.hpp"

namespace varnoke::gtk {

GtkPlatform::~GtkPlatform() { set_view(nullptr); }

void GtkPlatform::post_main(std::function<void()> fn) { invoke_main(std::move(fn)); }

void GtkPlatform::set_view(WebKitWebView* view) {
  // The old registration must go first, or the old view's destruction would clear a pointer
  // already holding the new one.
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  view_ = view;
  if (view_) g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void GtkPlatform::eval_script(const std::string& script) {
  invoke_main([this, script] {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkPlatform::exit(int code) {
  int unset = -1;
  // The first code stays: after exit(3), exit(0) finds 3 instead of -1 and changes nothing.
  exit_code_.compare_exchange_strong(unset, code);
  invoke_main([this] { g_application_quit(G_APPLICATION(app_)); });
}

std::optional<int> GtkPlatform::exit_code() const {
  int code = exit_code_.load();
  if (code < 0) return std::nullopt;
  return code;
}

}  // namespace varnoke::gtk
