#include "platform/host/channel.hpp"

#include <algorithm>
#include <cstring>

namespace varnoke::host {

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

bool is_raw(const HttpRequest& http) {
  return lower(http.header("content-type").value_or("")).rfind("application/octet-stream", 0) == 0;
}

}  // namespace

Result<Request> request_from_http(std::string command, const HttpRequest& http) {
  Request req;
  req.command = std::move(command);
  for (const auto& [name, value] : http.headers) {
    std::string key = lower(name);
    if (key.rfind("x-", 0) != 0 || key == kTokenHeader) continue;
    req.headers.emplace_back(std::move(key), value);
  }
  if (is_raw(http)) {
    req.raw = true;
    req.bytes.resize(http.body.size());
    std::memcpy(req.bytes.data(), http.body.data(), http.body.size());
    return req;
  }
  if (http.body.empty()) {
    req.args = nullptr;
    return req;
  }
  // Same text as the desktop channel gives.
  Json parsed = Json::parse(http.body, nullptr, false);
  if (parsed.is_discarded()) return fail("the request body is not valid JSON");
  req.args = std::move(parsed);
  return req;
}

void reply_to_http(const Reply& reply, HttpResponse& http) {
  switch (reply.kind) {
    case Reply::Kind::Json:
      // Text that is not UTF-8 (from a database row, say) is answered with
      // U+FFFD in its place rather than failing the whole answer.
      http.set(200, "application/json", reply.value.dump(-1, ' ', false, Json::error_handler_t::replace));
      return;
    case Reply::Kind::Bytes:
      http.set(200, "application/octet-stream",
               std::string(reinterpret_cast<const char*>(reply.bytes.data()), reply.bytes.size()));
      return;
    case Reply::Kind::NotFound:
      http.set(404, kText, reply.error);
      return;
    case Reply::Kind::Error:
      http.set(400, kText, reply.error);
      return;
  }
}

}  // namespace varnoke::host
