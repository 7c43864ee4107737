// The commands db_exec, db_query and db_batch.
#pragma once

#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

Reply db_exec(Context& ctx, const Request& req);
Reply db_query(Context& ctx, const Request& req);
Reply db_batch(Context& ctx, const Request& req);

}  // namespace varnoke
