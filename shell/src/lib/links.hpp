// Where the page's links go: the app's own addresses stay in the window, web
// links go to the default browser, mailto: links to the hand-off queue, and
// everything else nowhere.
#pragma once

#include <string_view>

#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

inline constexpr const char* kOnlyWebAndMail = "only web and mail links open from here";

// True for an address that is part of the app: its own varnoke://localhost
// pages, data:, blob: and about: documents, and in a development build the
// page's development server on loopback port 5191 (named explicitly).
bool is_app_url(std::string_view uri, bool development_build);

// The page asked for a new window (window.open, a blank-target link, a
// modified click): mailto: goes to the hand-off, http(s) to the default
// browser (a failure is dropped); the window itself is always refused.
void on_new_window(Context& ctx, std::string_view uri);

// The page's window is about to navigate: mailto: goes to the hand-off
// first; true when the navigation may go ahead.
bool on_navigation(Context& ctx, std::string_view uri);

// open_url {url}: a web or mail link given to the default application.
void open_url(Context& ctx, Request&& req, Respond respond);

}  // namespace varnoke
