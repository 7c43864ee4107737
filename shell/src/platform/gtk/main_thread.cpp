/*
 * Moves work and reference drops onto the default main context. A posted function lives on the
 * heap while it passes through GLib as a bare pointer, runs once, and is then deleted by the
 * destroy callback.
 */
#include "platform/gtk/main_thread.hpp"

namespace varnoke::gtk {

namespace {

using Closure = std::move_only_function<void()>;

gboolean run_closure(gpointer data) {
  (*static_cast<Closure*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_closure(gpointer data) { std::unique_ptr<Closure>(static_cast<Closure*>(data)); }

gboolean unref_now(gpointer object) {
  g_object_unref(object);
  // Removing the source matters here: a second run would drop a reference nobody owns.
  return G_SOURCE_REMOVE;
}

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void invoke_main(std::move_only_function<void()> fn) {
  auto owned = std::make_unique<Closure>(std::move(fn));
  // GLib owns the closure from here and frees it through destroy_closure.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_closure, owned.release(), destroy_closure);
}

void unref_on_main(gpointer object) {
  if (on_main_thread()) {
    g_object_unref(object);
    return;
  }
  g_main_context_invoke(nullptr, unref_now, object);
}

}  // namespace varnoke::gtk
