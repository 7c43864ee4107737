// The command channel of the test host over HTTP: how a POST to
// /ipc/<command> becomes a Request and how a Reply becomes the answer.
#pragma once

#include <string>

#include "lib/reply.hpp"
#include "lib/request.hpp"
#include "platform/host/http_server.hpp"

namespace varnoke::host {

// The request of one command: an application/octet-stream body is raw bytes,
// any other body is JSON (empty means null). Every `x-` header except the
// channel's token is kept, its name in lower case and its value untouched.
// Fails with a readable text when a JSON body does not parse. The body is
// moved out of `http`, never copied.
Result<Request> request_from_http(std::string command, HttpRequest& http);

// Writes a reply as the answer: 200 with JSON or bytes, 404 for an unknown
// command, 400 with the error text for any failure.
void reply_to_http(Reply reply, HttpResponse& http);

// The header that carries the channel's token.
inline constexpr std::string_view kTokenHeader = "x-varnoke-token";

}  // namespace varnoke::host
