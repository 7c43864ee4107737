// The five socket commands of the page, over the `Net` state.
#pragma once

#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

void net_connect(Context& ctx, Request&& req, Respond respond);
void net_starttls(Context& ctx, Request&& req, Respond respond);
void net_read(Context& ctx, Request&& req, Respond respond);
void net_write(Context& ctx, Request&& req, Respond respond);
void net_close(Context& ctx, Request&& req, Respond respond);

}  // namespace varnoke
