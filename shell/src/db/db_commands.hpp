// The commands db_exec, db_query and db_batch.
#pragma once

#include <memory>

#include "db/db.hpp"
#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

// Each takes its SQL and parameters out of the request (the request is
// left without them), so large parameters are never copied.
Reply db_exec(Context& ctx, Request& req);
Reply db_query(Context& ctx, Request& req);
Reply db_batch(Context& ctx, Request& req);

// db_query as a handler: a small read is answered at once on the calling
// thread when the database thread is idle (Db::query_now), any other query
// runs on the database thread as on_db runs it.
void db_query_command(Context& ctx, Request&& req, Respond respond);

// Runs a database command on the database's own thread: a call waiting for
// the connection never takes a thread from the file, secret or hand-off
// commands.
template <Reply (*F)(Context&, Request&)>
void on_db(Context& ctx, Request&& req, Respond respond) {
  if (!ctx.states.db) return respond(Reply::failure("the database is not open"));
  auto owned = std::make_shared<Request>(std::move(req));
  ctx.states.db->post([&ctx, owned, respond = std::move(respond)] { respond(F(ctx, *owned)); });
}

}  // namespace varnoke
