// Test builds only (VARNOKE_TEST_HOOKS): runs a script in the loaded page,
// writes its result and a snapshot of the window, then quits through the
// app's Quit action. The desktop app is built without it.
#pragma once

#ifdef VARNOKE_TEST_HOOKS

#include <string>

#include <gtk/gtk.h>

#include "lib/result.hpp"
#include "platform/gtk/gtk_platform.hpp"

namespace varnoke::gtk {

struct HookOptions {
  std::string script;    // file holding the body of an async function, run in the page
  std::string result;    // where the JSON result goes ("" = standard output)
  std::string snapshot;  // PNG of the visible page ("" = none)
  int timeout = 60;      // seconds until the run gives up with exit code 3
  bool end_by_close = false;  // end by closing the window instead of the Quit action
};

// Reads --script FILE, --result FILE, --snapshot FILE, --timeout SECONDS and
// --end quit|close.
Result<HookOptions> parse_hook_args(int argc, char** argv);

// Arms the hook on the freshly built window.
void start_hook(const HookOptions& options, GtkApplication* app, GtkPlatform& platform, GtkWindow* window);

}  // namespace varnoke::gtk

#endif
