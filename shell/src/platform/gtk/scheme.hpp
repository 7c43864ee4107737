// The app's own origin, varnoke://localhost: the embedded page and the
// command channel POST varnoke://localhost/ipc/<command>.
#pragma once

#include <webkit/webkit.h>

#include "lib/context.hpp"
#include "platform/gtk/gtk_platform.hpp"

namespace varnoke::gtk {

// Registers the scheme on `web_context` (secure and CORS-enabled) and serves
// it. `ctx` and `platform` must outlive every request.
void register_app_scheme(WebKitWebContext* web_context, Context& ctx, GtkPlatform& platform);

}  // namespace varnoke::gtk
