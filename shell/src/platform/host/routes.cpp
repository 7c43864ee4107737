#include "platform/host/server.hpp"

#include <future>
#include <memory>

#include <openssl/crypto.h>

#include "lib/config.hpp"
#include "lib/dispatch.hpp"
#include "platform/host/channel.hpp"

namespace varnoke::host {

bool InFlight::enter() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  ++count_;
  return true;
}

void InFlight::leave() {
  std::lock_guard lock(mu_);
  if (--count_ == 0) idle_.notify_all();
}

bool InFlight::close_and_wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  closed_ = true;
  return idle_.wait_for(lock, limit, [this] { return count_ == 0; });
}

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";

bool has_token(const httplib::Request& http, const std::string& token) {
  if (!http.has_header(kTokenHeader)) return false;
  const std::string given = http.get_header_value(kTokenHeader);
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

void answer_text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, kText);
}

// Runs one command and waits for its single answer.
Reply run_command(Context& ctx, Request req) {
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

void serve_asset(const httplib::Request& http, httplib::Response& res, const std::string& csp) {
  const std::string path = http.path == "/" ? "/index.html" : http.path;
  const Asset* asset = find_asset(path);
  if (!asset) return answer_text(res, 404, "not found");
  auto bytes = asset_bytes(*asset);
  if (!bytes) return answer_text(res, 500, bytes.error());
  if (path == "/index.html") res.set_header("Content-Security-Policy", csp);
  res.set_header("Cache-Control", "no-store");
  res.set_content(reinterpret_cast<const char*>(bytes->data()), bytes->size(), std::string(content_type_for(path)));
}

}  // namespace

void install_routes(httplib::Server& server, Context& ctx, TestRecords& records, InFlight& in_flight,
                    std::string token) {
  auto shared_token = std::make_shared<const std::string>(std::move(token));

  server.Post(R"(/ipc/(.*))", [&ctx, &in_flight, shared_token](const httplib::Request& http, httplib::Response& res) {
    if (!has_token(http, *shared_token)) return answer_text(res, 403, "missing or wrong x-varnoke-token");
    if (!in_flight.enter()) return answer_text(res, 503, "the test host is stopping");
    struct Leave {
      InFlight& in_flight;
      ~Leave() { in_flight.leave(); }
    } leave{in_flight};
    auto req = request_from_http(http.matches[1].str(), http);
    reply_to_http(req ? run_command(ctx, std::move(*req)) : Reply::failure(req.error()), res);
  });

  const std::string kind = R"(/__test/([a-z_]+))";
  auto guarded = [shared_token](auto body) {
    return [shared_token, body](const httplib::Request& http, httplib::Response& res) {
      if (!has_token(http, *shared_token)) return answer_text(res, 403, "missing or wrong x-varnoke-token");
      body(http, res);
    };
  };
  server.Get(kind, guarded([&records](const httplib::Request& http, httplib::Response& res) {
    res.set_content(records.recorded(http.matches[1].str()).dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json");
  }));
  server.Post(kind, guarded([&records](const httplib::Request& http, httplib::Response& res) {
    Json answer = Json::parse(http.body, nullptr, false);
    if (answer.is_discarded()) return answer_text(res, 400, "the request body is not valid JSON");
    records.script(http.matches[1].str(), std::move(answer));
    res.set_content("null", "application/json");
  }));
  server.Delete(kind, guarded([&records](const httplib::Request& http, httplib::Response& res) {
    records.clear(http.matches[1].str());
    res.set_content("null", "application/json");
  }));

  server.Get(R"(/.*)", [csp = content_security_policy()](const httplib::Request& http, httplib::Response& res) {
    serve_asset(http, res, csp);
  });
}

}  // namespace varnoke::host
