// Small commands of the shell itself.
#pragma once

#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

// The application's version text.
Reply app_version(Context& ctx, const Request& req);

}  // namespace varnoke
