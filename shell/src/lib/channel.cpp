/*
 * Translates between the parts of a request and a command, in both directions and without keeping
 * state. build_request lets the content type decide whether the body is moved over as bytes or
 * parsed as JSON, and answer_for maps the kind of a Reply to a status and a body.
 */
#include "lib/channel.hpp"

#include <algorithm>

namespace varnoke {

namespace {

// Only A to Z change, whatever the locale, so header names compare the same everywhere.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

}  // namespace

Result<Request> build_request(std::string command, const HeaderList& headers, Bytes body) {
  Request req;
  req.command = std::move(command);
  bool raw = false;
  for (const auto& [name, value] : headers) {
    std::string key = lower(name);
    if (key == "content-type") {
      raw = lower(value).starts_with("application/octet-stream");
      continue;
    }
    if (key.starts_with("x-")) req.headers.emplace_back(std::move(key), value);
  }
  // Tested before the empty-body case, so an empty raw body stays raw with no bytes instead of
  // becoming null.
  if (raw) {
    req.raw = true;
    req.bytes = std::move(body);
    return req;
  }
  if (body.empty()) {
    req.args = nullptr;
    return req;
  }
  auto parsed = parse_json(body);
  if (!parsed) return fail(parsed.error());
  req.args = std::move(*parsed);
  return req;
}

Answer text_answer(int status, std::string text) { return Answer{status, kTextType, std::move(text)}; }

Answer answer_for(Reply reply) {
  switch (reply.kind) {
    case Reply::Kind::Json:
      // Ready-made JSON text takes precedence over value, which is then not serialised.
      if (!reply.json_text.empty()) return Answer{200, "application/json", std::move(reply.json_text)};
      // Text that is not UTF-8 (a database row, say) is answered with U+FFFD
      // in its place rather than failing the whole answer.
      return Answer{200, "application/json", reply.value.dump(-1, ' ', false, Json::error_handler_t::replace)};
    case Reply::Kind::Bytes:
      return Answer{200, "application/octet-stream", std::move(reply.bytes)};
    case Reply::Kind::NotFound:
      return text_answer(404, std::move(reply.error));
    case Reply::Kind::Error:
      break;
  }
  return text_answer(400, std::move(reply.error));
}

}  // namespace varnoke
