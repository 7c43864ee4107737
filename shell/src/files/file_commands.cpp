/*
 * Answers the file commands by reading their arguments, calling the matching method of
 * ctx.states.files and wrapping the outcome in a Reply. file_put gets its path from the x-path
 * header, since its body is the file's content; the others that need a path read it from the
 * arguments.
 */
#include "files/file_commands.hpp"

#include "files/mail_files.hpp"

namespace varnoke {

Reply file_put(Context& ctx, Request& req) {
  auto bytes = take_body(req);
  if (!bytes) return Reply::failure(bytes.error());
  auto path = header(req, "x-path");
  if (!path) return Reply::failure(path.error());
  return Reply::of(ctx.states.files->put(*path, *bytes));
}

Reply file_get(Context& ctx, const Request& req) {
  auto path = Args(req).string("path");
  if (!path) return Reply::failure(path.error());
  return Reply::of(ctx.states.files->get(*path));
}

Reply file_delete(Context& ctx, const Request& req) {
  auto path = Args(req).string("path");
  if (!path) return Reply::failure(path.error());
  return Reply::of(ctx.states.files->remove(*path));
}

Reply file_rename(Context& ctx, const Request& req) {
  Args args(req);
  // Both names must be readable before anything is moved.
  auto from = args.string("from");
  if (!from) return Reply::failure(from.error());
  auto to = args.string("to");
  if (!to) return Reply::failure(to.error());
  return Reply::of(ctx.states.files->rename(*from, *to));
}

Reply file_usage(Context& ctx, const Request&) { return Reply::json(ctx.states.files->usage()); }

}  // namespace varnoke
