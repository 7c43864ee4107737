/*
 * Routes the requests of the loopback test host by path prefix and method, after a token check for
 * the command and test prefixes. A command is counted in InFlight, turned into a Request and
 * dispatched, and the calling thread blocks until its answer arrives. Test requests read or change
 * TestRecords or fill the hand-off queue; other paths are looked up among the embedded assets. The
 * handler keeps references to the context, the records and the counter, so these must outlive it.
 */
#include "platform/host/routes.hpp"

#include <future>
#include <memory>

#include <openssl/crypto.h>

#include "handoff/handoff.hpp"
#include "lib/config.hpp"
#include "lib/dispatch.hpp"
#include "platform/host/channel.hpp"

namespace varnoke::host {

bool InFlight::enter() {
  std::lock_guard lock(mu_);
  // Checked under the same lock that raises the count, so a command is either refused here or
  // waited for by close_and_wait.
  if (closed_) return false;
  ++count_;
  return true;
}

// Call once for each enter() that returned true; an extra call would take the count below zero,
// where the wait for zero misses it.
void InFlight::leave() {
  std::lock_guard lock(mu_);
  if (--count_ == 0) idle_.notify_all();
}

bool InFlight::close_and_wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  closed_ = true;
  // False when commands still run at the limit. New ones stay refused even then, as nothing resets
  // closed_.
  return idle_.wait_for(lock, limit, [this] { return count_ == 0; });
}

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr std::string_view kIpc = "/ipc/";
constexpr std::string_view kTest = "/__test/";

bool has_token(const HttpRequest& http, const std::string& token) {
  auto given = http.header(kTokenHeader);
  // The sizes must match first, because CRYPTO_memcmp reads token.size() bytes from both sides.
  // Its running time does not tell where the bytes differ.
  return given && given->size() == token.size() && CRYPTO_memcmp(given->data(), token.data(), token.size()) == 0;
}

// Runs one command and waits for its single answer.
Reply run_command(Context& ctx, Request req) {
  // Shared with the callback, which may be called again after this function has returned.
  auto answer = std::make_shared<std::promise<Reply>>();
  auto answered = answer->get_future();
  dispatch_command(ctx, std::move(req), [answer](Reply reply) {
    try {
      answer->set_value(std::move(reply));
    } catch (const std::future_error&) {
      // A second answer to the same request is dropped.
    }
  });
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return Reply::failure("the command ended without an answer");
  }
}

void serve_command(Context& ctx, InFlight& in_flight, std::string command, HttpRequest& http,
                   HttpResponse& res) {
  if (!in_flight.enter()) return res.set(503, kText, "the test host is stopping");
  // Built only after enter() succeeded, so a refused request never lowers the count, while an
  // exception below still does.
  struct Leave {
    InFlight& in_flight;
    ~Leave() { in_flight.leave(); }
  } leave{in_flight};
  auto req = request_from_http(std::move(command), http);
  reply_to_http(req ? run_command(ctx, std::move(*req)) : Reply::failure(req.error()), res);
}

// "evals" passes; "", "Evals" and "a/b" do not and get a 404.
bool is_kind(std::string_view kind) {
  return !kind.empty() && kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos;
}

void serve_test(TestRecords& records, std::string_view kind, const HttpRequest& http, HttpResponse& res) {
  if (!is_kind(kind)) return res.set(404, kText, "no such test endpoint");
  if (http.method == "GET") {
    // With the replace handler, invalid UTF-8 in a record becomes U+FFFD; the default handler
    // would throw.
    return res.set(200, "application/json",
                   records.recorded(kind).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  if (http.method == "POST") {
    Json answer = Json::parse(http.body, nullptr, false);
    if (answer.is_discarded()) return res.set(400, kText, "the request body is not valid JSON");
    records.script(kind, std::move(answer));
    return res.set(200, "application/json", "null");
  }
  if (http.method == "DELETE") {
    records.clear(kind);
    return res.set(200, "application/json", "null");
  }
  res.set(405, kText, "method not allowed");
}

// POST /__test/handoff {"args": [...], "cwd": "..."}: queues what these start
// arguments of the program would hand over, as a second launch does.
void serve_handoff(Context& ctx, const HttpRequest& http, HttpResponse& res) {
  if (http.method != "POST") return res.set(405, kText, "hand-off items are queued with POST");
  Json body = Json::parse(http.body, nullptr, false);
  // Malformed JSON parses to a discarded value, which is no object, so it gets this 400 too.
  if (!body.is_object() || !body.contains("args") || !body["args"].is_array()) {
    return res.set(400, kText, "the request body needs an array \"args\"");
  }
  std::vector<std::string> args;
  for (const Json& a : body["args"]) {
    if (!a.is_string()) return res.set(400, kText, "every argument is a string");
    args.push_back(a.get<std::string>());
  }
  std::optional<std::filesystem::path> base;
  // A "cwd" that is not a string counts as absent and is not refused.
  if (body.contains("cwd") && body["cwd"].is_string()) base = body["cwd"].get<std::string>();
  if (!ctx.states.handoff) return res.set(503, kText, "the hand-off queue is not set up");
  const bool added = ctx.states.handoff->add(handoff::from_args(args, base));
  res.set(200, "application/json", added ? "true" : "false");
}

void serve_asset(const std::string& path_in, HttpResponse& res, const std::string& csp) {
  const std::string path = path_in == "/" ? "/index.html" : path_in;
  const Asset* asset = find_asset(path);
  if (!asset) return res.set(404, kText, "not found");
  auto bytes = asset_bytes(*asset);
  if (!bytes) return res.set(500, kText, bytes.error());
  // Compares the mapped path, so "/" gets the header as well.
  if (path == "/index.html") res.headers.emplace_back("Content-Security-Policy", csp);
  res.headers.emplace_back("Cache-Control", "no-store");
  res.set(200, std::string(content_type_for(path)), std::string(bytes->begin(), bytes->end()));
}

}  // namespace

HttpHandler make_router(Context& ctx, TestRecords& records, InFlight& in_flight, std::string token) {
  return [&ctx, &records, &in_flight, token = std::move(token), csp = content_security_policy()](
             HttpRequest& http, HttpResponse& res) {
    const std::string path = http.path();
    const bool ipc = path.starts_with(kIpc);
    const bool test = path.starts_with(kTest);
    if ((ipc || test) && !has_token(http, token)) return res.set(403, kText, "missing or wrong x-varnoke-token");
    if (ipc) {
      if (http.method != "POST") return res.set(405, kText, "commands are sent with POST");
      return serve_command(ctx, in_flight, path.substr(kIpc.size()), http, res);
    }
    // Must come before serve_test, which would accept "handoff" as a kind and queue the body as a
    // scripted answer.
    if (test && path == "/__test/handoff") return serve_handoff(ctx, http, res);
    // The view points into the local path, which lives until the call returns: "/__test/evals"
    // gives "evals".
    if (test) return serve_test(records, std::string_view(path).substr(kTest.size()), http, res);
    if (http.method != "GET") return res.set(405, kText, "method not allowed");
    serve_asset(path, res, csp);
  };
}

}  // namespace varnoke::host
