/*
 * Connects three commands to the loopback listener held in the shared states, checking the port
 * argument first and passing results or failure texts back as replies.
 */
#include "oauth/oauth_commands.hpp"

#include "oauth/loopback.hpp"

namespace varnoke {

namespace {

constexpr char kNotRunning[] = "the sign-in listener is not running";

}  // namespace

Reply oauth_listen(Context& ctx, const Request&) {
  if (!ctx.states.loopback) return Reply::failure(kNotRunning);
  return Reply::of(ctx.states.loopback->listen());
}

void oauth_wait(Context& ctx, Request&& req, Respond respond) {
  Args args(req);
  auto port = args.u16("port");
  if (!port) return respond(Reply::failure(port.error()));
  if (!ctx.states.loopback) return respond(Reply::failure(kNotRunning));
  // The reply is sent later from the listener's callback, so respond moves into it.
  ctx.states.loopback->wait(*port, [respond = std::move(respond)](Result<std::string> query) {
    respond(Reply::of(query));
  });
}

Reply oauth_cancel(Context& ctx, const Request& req) {
  Args args(req);
  auto port = args.u16("port");
  if (!port) return Reply::failure(port.error());
  // Without a listener there is nothing to end, so the answer is still null.
  if (ctx.states.loopback) ctx.states.loopback->cancel(*port);
  return Reply::json(nullptr);
}

}  // namespace varnoke
