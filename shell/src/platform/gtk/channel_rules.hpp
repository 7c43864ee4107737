// The rules of the desktop's command channel that do not need GTK: which
// requests are the page's and where the page may go.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/channel.hpp"

namespace varnoke::gtk {

// The page's own origin and the scheme it lives on.
inline constexpr std::string_view kScheme = "varnoke";
inline constexpr std::string_view kOrigin = "varnoke://localhost";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kEntryUri = "varnoke://localhost/index.html";

// The command named by an address path "/ipc/<command>", as it appears in
// the address (percent-encoded), if the path is one. The name is decoded;
// whatever it then holds, the dispatcher decides whether it is a command.
std::optional<std::string> ipc_command(std::string_view encoded_path);

// True when a command request came from a document of the app's origin: an
// Origin header equal to the origin, or, without an Origin header, a Referer
// on the origin. A request with neither is refused.
bool from_app_origin(std::optional<std::string_view> origin, std::optional<std::string_view> referer);

// True for a URI on the app's origin (varnoke://localhost/...).
bool on_app_origin(std::string_view uri);

// Navigation the web view allows: pages of the app's origin, and what the
// page's own frames hold (about:blank, about:srcdoc, data: and the app's
// blobs). The web view does not tell which frame navigates, so the same rule
// serves all of them.
bool may_navigate(std::string_view uri);

// Calls over the script-message channel (small JSON calls). The page posts
// one text: the channel key, a line feed, the command name percent-encoded
// as in "/ipc/<command>", a line feed, and the JSON arguments.
struct MessageCall {
  std::string command;
  std::string_view body;
};

// The call in `text`, or nothing when the text is not a call that carries
// `key` (such a message is refused without running anything).
std::optional<MessageCall> read_message_call(std::string_view text, std::string_view key);

// The request of a message call: its arguments go through the same JSON
// reading as a POSTed body.
Result<Request> message_request(const MessageCall& call);

// An answer as the page reads it from the message channel: "=" and the
// JSON text, "#" and the bytes in base64, or "!" and the error text.
std::string message_answer(Answer answer);

// The size of the next read of a request body of which `filled` bytes are
// in: reads grow with the body (the web view's body stream is slow with
// small reads) and stop one byte past `limit`. Nothing once the body is
// past `limit`: the request is then refused.
std::optional<std::size_t> next_body_read(std::size_t filled, std::size_t limit = kRequestBodyLimit);

// The refusal of a body past the limit.
std::string body_too_large_text(std::size_t limit = kRequestBodyLimit);

// The request and answer shapes are the channel's own (lib/channel.hpp).
using varnoke::Answer;
using varnoke::answer_for;
using varnoke::build_request;
using varnoke::HeaderList;
using varnoke::kTextType;
using varnoke::text_answer;

}  // namespace varnoke::gtk
