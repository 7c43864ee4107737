// The three secret commands of the page, over the Secret Service.
#pragma once

#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

Reply secret_set_command(Context& ctx, const Request& req);
Reply secret_get_command(Context& ctx, const Request& req);
Reply secret_delete_command(Context& ctx, const Request& req);

}  // namespace varnoke
