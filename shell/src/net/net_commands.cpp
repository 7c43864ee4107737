/*
 * Turns the page's requests into calls on the shared Net. Each handler takes its arguments out in
 * turn and answers with the first failure, so Net sees only complete requests. All but net_close
 * then need a running Net and hand respond over to it, which leaves the answer to Net alone.
 */
#include "net/net_commands.hpp"

#include "net/net.hpp"

namespace varnoke {

namespace {

constexpr char kNotRunning[] = "the socket bridge is not running";

}  // namespace

void net_connect(Context& ctx, Request&& req, Respond respond) {
  Args args(req);
  auto host = args.string("host");
  if (!host) return respond(Reply::failure(host.error()));
  auto port = args.u16("port");
  if (!port) return respond(Reply::failure(port.error()));
  auto tls = args.boolean("tls");
  if (!tls) return respond(Reply::failure(tls.error()));
  auto pin = args.optional_string("pin");
  if (!pin) return respond(Reply::failure(pin.error()));
  if (!ctx.states.net) return respond(Reply::failure(kNotRunning));
  ctx.states.net->connect(std::move(*host), *port, *tls, std::move(*pin), std::move(respond));
}

void net_starttls(Context& ctx, Request&& req, Respond respond) {
  Args args(req);
  auto id = args.u64("id");
  if (!id) return respond(Reply::failure(id.error()));
  auto pin = args.optional_string("pin");
  if (!pin) return respond(Reply::failure(pin.error()));
  if (!ctx.states.net) return respond(Reply::failure(kNotRunning));
  ctx.states.net->starttls(*id, std::move(*pin), std::move(respond));
}

void net_read(Context& ctx, Request&& req, Respond respond) {
  Args args(req);
  auto id = args.u64("id");
  if (!id) return respond(Reply::failure(id.error()));
  auto max = args.optional_u64("max");
  if (!max) return respond(Reply::failure(max.error()));
  if (!ctx.states.net) return respond(Reply::failure(kNotRunning));
  // max stays optional up to here, and read_size settles the number: 5000000 becomes 1048576.
  ctx.states.net->read(*id, net::read_size(*max), std::move(respond));
}

// The id travels in a header because the body is the raw bytes to send, which are moved on without
// a copy here.
void net_write(Context& ctx, Request&& req, Respond respond) {
  auto id_text = header(req, "x-id");
  if (!id_text) return respond(Reply::failure(id_text.error()));
  auto id = net::parse_id(*id_text);
  if (!id) return respond(Reply::failure("bad id"));
  auto bytes = body(req);
  if (!bytes) return respond(Reply::failure(bytes.error()));
  if (!ctx.states.net) return respond(Reply::failure(kNotRunning));
  ctx.states.net->write(*id, std::move(*bytes), std::move(respond));
}

void net_close(Context& ctx, Request&& req, Respond respond) {
  Args args(req);
  auto id = args.u64("id");
  if (!id) return respond(Reply::failure(id.error()));
  // Closing is answered with success even when the id is unknown or no Net is running, so the page
  // may close twice. The answer does not wait for the socket to be closed.
  if (ctx.states.net) ctx.states.net->close(*id);
  respond(Reply::json(nullptr));
}

}  // namespace varnoke
