// A small HTTP/1.1 server on a loopback port: one thread per connection,
// keep-alive, bodies with Content-Length or chunked. Header values reach the
// handler exactly as sent (no decoding), which the command channel relies on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/result.hpp"

namespace varnoke::host {

struct HttpRequest {
  std::string method;
  std::string target;
  // Names and values as received.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body, read straight into this buffer (sized from Content-Length).
  std::vector<std::uint8_t> body;

  // The first header of that name (any case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The target without its query, percent-decoded.
  std::string path() const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Text, or bytes answered as they are (a large file is not copied).
  std::variant<std::string, std::vector<std::uint8_t>> body;

  void set(int code, std::string content_type, std::string content);
  void set(int code, std::string content_type, std::vector<std::uint8_t> content);
};

// The handler may take the request's body.
using HttpHandler = std::function<void(HttpRequest&, HttpResponse&)>;

class HttpServer {
 public:
  // `handler` runs on the connection's thread, for every request.
  explicit HttpServer(HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1 at a port the system picks and returns it.
  Result<std::uint16_t> listen_loopback();
  // Accepts connections until `stop`.
  void run();
  // Ends `run`; callable from any thread. Open connections are left as they are.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnoke::host
