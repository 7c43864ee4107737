// The main web view's rules for where the page may go: navigations, new
// windows (never made) and permission requests (always denied).
#pragma once

#include <webkit/webkit.h>

#include "lib/context.hpp"

namespace varnoke::gtk {

// Connects the rules to `view`; `ctx` must outlive it.
void attach_link_policy(WebKitWebView* view, Context& ctx);

}  // namespace varnoke::gtk
