// The import and export commands: import_pick, import_read, import_close,
// export_begin, export_add and export_finish.
#pragma once

#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

// Asynchronous: they wait for a dialog on the main thread, then work on the pool.
void import_pick(Context& ctx, Request&& req, Respond respond);
void export_begin(Context& ctx, Request&& req, Respond respond);
void export_finish(Context& ctx, Request&& req, Respond respond);

// Blocking; run on the pool.
Reply import_read(Context& ctx, const Request& req);
Reply import_close(Context& ctx, const Request& req);
Reply export_add(Context& ctx, const Request& req);

}  // namespace varnoke
