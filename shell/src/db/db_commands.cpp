#include "db/db_commands.hpp"

#include "db/db.hpp"

namespace varnoke {

Reply db_exec(Context& ctx, const Request& req) {
  Args args(req);
  auto sql = args.string("sql");
  if (!sql) return Reply::failure(sql.error());
  auto params = args.optional_array("params");
  if (!params) return Reply::failure(params.error());
  auto r = ctx.states.db->exec(*sql, *params);
  if (!r) return Reply::failure(r.error());
  return Reply::json(to_json(*r));
}

Reply db_query(Context& ctx, const Request& req) {
  Args args(req);
  auto sql = args.string("sql");
  if (!sql) return Reply::failure(sql.error());
  auto params = args.optional_array("params");
  if (!params) return Reply::failure(params.error());
  auto rows = ctx.states.db->query(*sql, *params);
  if (!rows) return Reply::failure(rows.error());
  return Reply::json(std::move(*rows));
}

Reply db_batch(Context& ctx, const Request& req) {
  Args args(req);
  auto list = args.value("statements");
  if (!list) return Reply::failure(list.error());
  if (!list->is_array()) return Reply::failure(args.invalid("statements", invalid_type(*list, "a sequence")));
  std::vector<Statement> statements;
  statements.reserve(list->size());
  for (const Json& item : *list) {
    auto st = statement_from_json(item);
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
