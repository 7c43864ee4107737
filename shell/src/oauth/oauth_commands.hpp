// The loopback listener's three commands.
#pragma once

#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

Reply oauth_listen(Context& ctx, const Request& req);
void oauth_wait(Context& ctx, Request&& req, Respond respond);
Reply oauth_cancel(Context& ctx, const Request& req);

}  // namespace varnoke
