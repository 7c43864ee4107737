// The one window "main": the web view on the embedded page.
#pragma once

#include <filesystem>

#include <gtk/gtk.h>

#include "lib/context.hpp"
#include "lib/result.hpp"
#include "platform/gtk/gtk_platform.hpp"

namespace varnoke::gtk {

inline constexpr int kDefaultWidth = 1240;
inline constexpr int kDefaultHeight = 820;
inline constexpr int kMinWidth = 380;
inline constexpr int kMinHeight = 560;

// Builds and shows the window, its web view on a persistent session under
// the data folder, and starts loading the entry page. The view is handed to
// `platform`. `ctx` must outlive the window.
Result<GtkWindow*> build_main_window(GtkApplication* app, Context& ctx, GtkPlatform& platform);

// The drop controllers on the web view: WebKit's own (kept for drags inside
// the page) and the shell's file-list target.
int page_drop_controllers(GtkWidget* widget);
int file_drop_controllers(GtkWidget* widget);

}  // namespace varnoke::gtk
