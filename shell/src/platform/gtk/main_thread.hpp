// Running work on the GTK main thread, and owning GObject references that
// must be dropped there.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <glib-object.h>

namespace varnoke::gtk {

// Runs `fn` on the thread that owns the default main context: at once when
// called there, else from the main loop. The closure is owned by the source
// and destroyed on the main thread after it ran. A closure posted after the
// loop has ended never runs.
void invoke_main(std::move_only_function<void()> fn);

// True on the thread that owns the default main context.
bool on_main_thread();

// Drops one reference, on the main thread (posted there when called
// elsewhere). WebKit's objects may only be released on the main thread.
void unref_on_main(gpointer object);

struct MainUnref {
  void operator()(gpointer object) const {
    if (object) unref_on_main(object);
  }
};

// An owned reference to a GObject of type T, released on the main thread.
template <class T>
using MainRef = std::unique_ptr<T, MainUnref>;

// Takes a new reference to `object`.
template <class T>
MainRef<T> ref_main(T* object) {
  return MainRef<T>(static_cast<T*>(g_object_ref(object)));
}

// An owned reference for objects used only on the main thread.
struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<char, GFree>;

}  // namespace varnoke::gtk
