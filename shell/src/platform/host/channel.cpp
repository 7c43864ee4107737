/*
 * Translates the test host's HTTP requests into command requests and replies back into HTTP
 * answers; build_request and answer_for do the actual interpreting.
 */
#include "platform/host/channel.hpp"

#include <algorithm>
#include <variant>

#include "lib/channel.hpp"

namespace varnoke::host {

Result<Request> request_from_http(std::string command, HttpRequest& http) {
  HeaderList headers;
  headers.reserve(http.headers.size());
  for (const auto& [name, value] : http.headers) {
    // The token proves who is calling; it is no argument of the command.
    if (name.size() == kTokenHeader.size() &&
        std::equal(name.begin(), name.end(), kTokenHeader.begin(), [](char a, char b) {
          // Only the received name is folded, so kTokenHeader must stay lower case:
          // "X-Varnoke-Token" matches it.
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      continue;
    }
    headers.emplace_back(name, value);
  }
  return build_request(std::move(command), headers, std::move(http.body));
}

void reply_to_http(Reply reply, HttpResponse& http) {
  Answer answer = answer_for(std::move(reply));
  // The type the body holds, text or bytes, selects the overload of `set`; moving it avoids
  // copying a large answer.
  std::visit([&](auto& b) { http.set(answer.status, std::string(answer.content_type), std::move(b)); }, answer.body);
}

}  // namespace varnoke::host
