/*
 * Turns SQL requests into database calls and their outcomes into replies. Each command reads its
 * arguments first and answers a failure at the first bad one, before any SQL runs. Query rows
 * arrive from the database as finished JSON text and are passed on as they are, while exec and
 * batch results are built into Json here. db_query_command also picks the thread: it answers on
 * the calling thread if query_now gives a result, and otherwise posts the query to the database.
 */
#include "db/db_commands.hpp"

#include "db/db.hpp"

namespace varnoke {

namespace {

// The value of `key` moved out of the request's arguments; null when absent.
Json take(Request& req, std::string_view key) {
  // Absent arguments and a missing key look the same to the caller: both give null. The key itself
  // stays in the object, so a value can be taken only once per request.
  if (!req.args.is_object()) return nullptr;
  auto it = req.args.find(key);
  if (it == req.args.end()) return nullptr;
  return std::move(*it);
}

// `params`: an array, or an empty one when absent or null.
Result<Json> take_params(Request& req, const Args& args) {
  Json params = take(req, "params");
  if (params.is_null()) return Json::array();
  if (!params.is_array()) return fail(args.invalid("params", invalid_type(params, "a sequence")));
  return params;
}

Reply rows_reply(Result<std::string>&& rows) {
  if (!rows) return Reply::failure(std::move(rows.error()));
  return Reply::json_written(std::move(*rows));
}

}  // namespace

// Uses ctx.states.db without a check, so the database must be open; on_db tests that before it
// posts the command.
Reply db_exec(Context& ctx, Request& req) {
  Args args(req);
  auto sql = args.string("sql");
  if (!sql) return Reply::failure(sql.error());
  auto params = take_params(req, args);
  if (!params) return Reply::failure(params.error());
  auto r = ctx.states.db->exec(*sql, *params);
  if (!r) return Reply::failure(r.error());
  return Reply::json(to_json(*r));
}

Reply db_query(Context& ctx, Request& req) {
  Args args(req);
  auto sql = args.string("sql");
  if (!sql) return Reply::failure(sql.error());
  auto params = take_params(req, args);
  if (!params) return Reply::failure(params.error());
  return rows_reply(ctx.states.db->query_text(*sql, *params));
}

void db_query_command(Context& ctx, Request&& req, Respond respond) {
  if (!ctx.states.db) return respond(Reply::failure("the database is not open"));
  Args args(req);
  auto sql = args.string("sql");
  if (!sql) return respond(Reply::failure(sql.error()));
  auto params = take_params(req, args);
  if (!params) return respond(Reply::failure(params.error()));
  // An empty result means the query was not run here, so sql and params are still whole for the
  // post below.
  if (auto rows = ctx.states.db->query_now(*sql, *params)) return respond(rows_reply(std::move(*rows)));
  // The job may run after this function has returned, so it owns the parameters and the responder.
  // It holds ctx by reference, so ctx must outlive it.
  ctx.states.db->post([&ctx, sql = std::move(*sql), params = std::move(*params), respond = std::move(respond)] {
    respond(rows_reply(ctx.states.db->query_text(sql, params)));
  });
}

Reply db_batch(Context& ctx, Request& req) {
  Args args(req);
  // Tested before take, which gives null for a missing key too: a missing list and an explicit
  // null get different errors.
  if (!req.args.is_object() || !req.args.contains("statements")) return Reply::failure(args.missing("statements"));
  Json list = take(req, "statements");
  if (!list.is_array()) return Reply::failure(args.invalid("statements", invalid_type(list, "a sequence")));
  std::vector<Statement> statements;
  statements.reserve(list.size());
  // The whole list is converted before the batch starts, so one malformed statement means none of
  // them runs.
  for (Json& item : list) {
    auto st = statement_from_json(std::move(item));
    if (!st) return Reply::failure(args.invalid("statements", st.error()));
    statements.push_back(std::move(*st));
  }
  auto results = ctx.states.db->batch(statements);
  if (!results) return Reply::failure(results.error());
  Json out = Json::array();
  for (const auto& r : *results) out.push_back(to_json(r));
  return Reply::json(std::move(out));
}

}  // namespace varnoke
