// The page's fast road for small JSON calls: a script message handler with
// a reply, next to the varnoke:// scheme (which keeps the calls that carry
// bytes). Only the main web view's top frame on the app's origin is
// answered: the handler's key is handed to the bridge script of that frame
// alone, and every other message gets the refusal text without running.
#pragma once

#include <string>

#include <webkit/webkit.h>

#include "lib/context.hpp"
#include "lib/result.hpp"
#include "platform/gtk/gtk_platform.hpp"

namespace varnoke::gtk {

// The name of the handler in the page (window.webkit.messageHandlers.<name>).
inline constexpr const char* kMessageHandler = "varnoke";

// Registers the handler on `content` (the main web view's) and answers its
// calls. Returns the script line that gives the bridge script the channel;
// it must run before the bridge script, in the top frame only. `ctx` and
// `platform` must outlive the content manager.
Result<std::string> register_message_channel(WebKitUserContentManager* content, Context& ctx,
                                             GtkPlatform& platform);

}  // namespace varnoke::gtk
