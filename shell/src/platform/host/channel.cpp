#include "platform/host/channel.hpp"

#include <algorithm>

namespace varnoke::host {

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return s;
}

bool is_raw(const httplib::Request& http) {
  const std::string type = lower(http.get_header_value("Content-Type"));
  return type.rfind("application/octet-stream", 0) == 0;
}

}  // namespace

Result<Request> request_from_http(std::string command, const httplib::Request& http) {
  Request req;
  req.command = std::move(command);
  for (const auto& [name, value] : http.headers) {
    std::string key = lower(name);
    if (key.rfind("x-", 0) != 0 || key == kTokenHeader) continue;
    req.headers.emplace_back(std::move(key), value);
  }
  if (is_raw(http)) {
    req.raw = true;
    req.bytes.assign(http.body.begin(), http.body.end());
    return req;
  }
  if (http.body.empty()) {
    req.args = nullptr;
    return req;
  }
  try {
    req.args = Json::parse(http.body);
  } catch (const Json::parse_error& e) {
    return fail("the request body is not valid JSON (at byte " + std::to_string(e.byte) + ")");
  }
  return req;
}

void reply_to_http(const Reply& reply, httplib::Response& http) {
  switch (reply.kind) {
    case Reply::Kind::Json:
      http.status = 200;
      // Text that is not UTF-8 (from a database row, say) is answered with
      // U+FFFD in its place rather than failing the whole answer.
      http.set_content(reply.value.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
      return;
    case Reply::Kind::Bytes:
      http.status = 200;
      http.set_content(reinterpret_cast<const char*>(reply.bytes.data()), reply.bytes.size(),
                       "application/octet-stream");
      return;
    case Reply::Kind::NotFound:
      http.status = 404;
      http.set_content(reply.error, kText);
      return;
    case Reply::Kind::Error:
      http.status = 400;
      http.set_content(reply.error, kText);
      return;
  }
}

}  // namespace varnoke::host
