// The commands file_put, file_get, file_delete, file_rename and file_usage.
#pragma once

#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

// Takes the body out of the request: the bytes are written without a copy.
Reply file_put(Context& ctx, Request& req);
Reply file_get(Context& ctx, const Request& req);
Reply file_delete(Context& ctx, const Request& req);
Reply file_rename(Context& ctx, const Request& req);
Reply file_usage(Context& ctx, const Request& req);

}  // namespace varnoke
