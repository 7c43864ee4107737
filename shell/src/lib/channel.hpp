// The command channel's HTTP shape, shared by the desktop and the test host:
// how the parts of a request become a command Request and how a Reply
// becomes a status, a content type and a body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/reply.hpp"
#include "lib/request.hpp"

namespace varnoke {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A command request: an application/octet-stream body is raw bytes, any
// other body JSON (an empty body is null). The `x-` headers are kept with
// their names lower-cased and their values untouched. Fails with a readable
// text when a JSON body does not parse.
Result<Request> build_request(std::string command, const HeaderList& headers, Bytes body);

// What the channel answers for a Reply: 200 with JSON or bytes, 404 for an
// unknown command, 400 with the error text for any failure.
struct Answer {
  int status = 200;
  std::string_view content_type;
  std::variant<std::string, Bytes> body;
};

Answer answer_for(Reply reply);

// An answer with a plain-text body.
Answer text_answer(int status, std::string text);

inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// The largest request body either channel reads; a larger one is refused
// before it is held whole.
inline constexpr std::size_t kRequestBodyLimit = std::size_t{1} << 30;

}  // namespace varnoke
