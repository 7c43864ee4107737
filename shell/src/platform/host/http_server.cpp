#include "platform/host/http_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

// Beast speaks std::string_view like the rest of the shell.
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/vector_body.hpp>

#include "lib/channel.hpp"
#include "lib/request.hpp"

namespace varnoke::host {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Long percent-encoded paths travel in headers; the desktop channel has no
// small limit on them either.
constexpr std::uint32_t kHeaderLimit = std::uint32_t{1} << 20;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

using Body = http::vector_body<std::uint8_t>;

HttpRequest from_beast(http::request<Body>&& message) {
  HttpRequest req;
  req.method = std::string(message.method_string());
  req.target = std::string(message.target());
  for (const auto& field : message) req.headers.emplace_back(field.name_string(), field.value());
  req.body = std::move(message.body());
  return req;
}

void write_answer(tcp::socket& socket, HttpResponse&& answer, bool keep_alive, beast::error_code& ec) {
  std::visit(
      [&](auto& content) {
        using Content = std::decay_t<decltype(content)>;
        using AnswerBody = std::conditional_t<std::is_same_v<Content, std::string>, http::string_body, Body>;
        http::response<AnswerBody> message{static_cast<http::status>(answer.status), 11};
        for (auto& [name, value] : answer.headers) message.insert(name, value);
        message.body() = std::move(content);
        message.keep_alive(keep_alive);
        message.prepare_payload();
        http::write(socket, message, ec);
      },
      answer.body);
}

void serve_connection(tcp::socket socket, std::shared_ptr<const HttpHandler> handler) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  beast::flat_buffer buffer;
  // Beast reads at most what the buffer can hold already: without room, a
  // large body comes in reads of a few hundred bytes each.
  buffer.reserve(std::size_t{1} << 16);
  while (true) {
    http::request_parser<Body> parser;
    parser.body_limit(varnoke::kRequestBodyLimit);
    parser.header_limit(kHeaderLimit);
    http::read_header(socket, buffer, parser, ec);
    if (ec) {
      // A request that is not HTTP gets an answer; a closed connection does not.
      if (ec.category() == beast::error_code(http::error::bad_target).category() && ec != http::error::end_of_stream) {
        HttpResponse refusal;
        refusal.set(400, "text/plain; charset=utf-8", "unreadable request: " + ec.message());
        write_answer(socket, std::move(refusal), false, ec);
      }
      break;
    }
    if (same_name(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      http::write(socket, go_on, ec);
      if (ec) break;
    }
    http::read(socket, buffer, parser, ec);
    if (ec) {
      HttpResponse refusal;
      refusal.set(400, "text/plain; charset=utf-8", "unreadable request: " + ec.message());
      write_answer(socket, std::move(refusal), false, ec);
      break;
    }
    const bool keep_alive = parser.get().keep_alive();
    HttpRequest req = from_beast(parser.release());
    HttpResponse answer;
    try {
      (*handler)(req, answer);
    } catch (const std::exception&) {
      answer = HttpResponse{};
      answer.set(500, "text/plain; charset=utf-8", "the test host failed on this request");
    }
    write_answer(socket, std::move(answer), keep_alive, ec);
    if (ec || !keep_alive) break;
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string HttpRequest::path() const {
  return percent_decode(std::string_view(target).substr(0, target.find('?')));
}

void HttpResponse::set(int code, std::string content_type, std::string content) {
  status = code;
  headers.emplace_back("Content-Type", std::move(content_type));
  body = std::move(content);
}

void HttpResponse::set(int code, std::string content_type, std::vector<std::uint8_t> content) {
  status = code;
  headers.emplace_back("Content-Type", std::move(content_type));
  body = std::move(content);
}

struct HttpServer::Impl {
  std::shared_ptr<const HttpHandler> handler;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
};

HttpServer::HttpServer(HttpHandler handler) : impl_(std::make_unique<Impl>()) { impl_->handler = std::make_shared<const HttpHandler>(std::move(handler)); }

HttpServer::~HttpServer() = default;

Result<std::uint16_t> HttpServer::listen_loopback() {
  beast::error_code ec;
  const tcp::endpoint loopback(net::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(loopback.protocol(), ec);
  if (!ec) impl_->acceptor.bind(loopback, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on 127.0.0.1: " + ec.message());
  return impl_->acceptor.local_endpoint().port();
}

void HttpServer::run() {
  while (!impl_->stopping) {
    tcp::socket socket(impl_->io);
    beast::error_code ec;
    impl_->acceptor.accept(socket, ec);
    if (impl_->stopping) break;
    if (ec) {
      // Out of descriptors, say: try again shortly instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Connection threads end with their connection or with the process.
    // When no thread can be made (out of memory or of threads), this
    // connection is refused, closed with the socket the failed thread
    // would have owned, and the server goes on with the next.
    try {
      std::thread(serve_connection, std::move(socket), impl_->handler).detach();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void HttpServer::stop() {
  impl_->stopping = true;
  // Wakes the blocking accept; the acceptor itself is closed by its owner.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
}

}  // namespace varnoke::host
