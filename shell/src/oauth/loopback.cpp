/*
 * Catches a browser's redirect on a local port and hands its query string to a callback. listen
 * opens the port and files its Pair under listening_; wait moves that Pair to waiting_ and starts
 * serve, a coroutine that answers one connection at a time until the redirect, the deadline, an
 * error or a cancel ends it. Coroutines run on the single thread behind io_, while the public
 * methods may be called from others. The mutex therefore guards the maps, and the state of a
 * running wait is changed only on the listener's thread.
 */
#include "oauth/loopback.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "lib/request.hpp"

namespace varnoke::oauth {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

// Errors come back as values instead of exceptions. With exceptions, || would treat a failed
// operation as no winner and keep waiting for the other side, such as the timer.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

// The IPv4 and IPv6 listeners of one port, shared by the maps, the running coroutine and a pending
// cancel, so it lives until the last of them lets go.
struct Pair {
  explicit Pair(asio::io_context& io) : v4(io), v6(io) {}
  tcp::acceptor v4;
  tcp::acceptor v6;
  bool has_v6 = false;
  // A plain bool is enough: cancel sets it through a posted handler, on the same thread where
  // serve reads it.
  bool cancelled = false;
  // The connection being served, so that a cancel can end it too.
  tcp::socket* current = nullptr;

  void close() {
    std::error_code ignored;
    v4.close(ignored);
    v6.close(ignored);
    if (current) current->close(ignored);
  }
};

bool request_complete(std::string_view bytes) { return bytes.find("\r\n\r\n") != std::string_view::npos; }

// For "GET /?state=x&code=abc HTTP/1.1" the target is "/?state=x&code=abc", the second piece
// starts with "code=", and the result is Redirect with the whole query "state=x&code=abc", still
// percent-encoded. Neither the method nor the path is looked at. A line with fewer than two words
// is Unusable.
Parsed parse_request(std::string_view request) {
  const std::string text = to_valid_utf8(request);
  if (text.empty()) return {Parsed::Kind::Unusable, {}};
  std::string_view line = text;
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  // The second piece of the line split at white space is the target.
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < line.size() && is_space(line[i])) ++i;
  };
  auto skip_word = [&] {
    while (i < line.size() && !is_space(line[i])) ++i;
  };
  skip_space();
  skip_word();
  skip_space();
  const std::size_t start = i;
  skip_word();
  if (start == i) return {Parsed::Kind::Unusable, {}};
  const std::string_view target = line.substr(start, i - start);
  const auto mark = target.find('?');
  // Copied out, because target points into the local text and the query is returned.
  const std::string query(mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1));
  std::string_view rest = query;
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (piece.starts_with("code=") || piece.starts_with("error=")) return {Parsed::Kind::Redirect, query};
    // Has to come before the step past '&': npos + 1 wraps to 0, and the loop would read the same
    // piece forever.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {Parsed::Kind::Other, {}};
}

std::string answer_for(bool redirect) {
  const std::string_view body = redirect ? kRedirectPage : std::string_view{};
  std::string out = redirect ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

namespace {

enum class Accepted { Socket, TimedOut, Failed };

// error is set only for Failed and socket only for Socket, so kind must be checked before either
// is used.
struct AcceptOutcome {
  Accepted kind;
  std::error_code error;
  std::optional<tcp::socket> socket;
};

// The next connection on either listener, or the deadline.
asio::awaitable<AcceptOutcome> accept_next(Pair& p, asio::steady_timer& timer) {
  auto from = [](std::tuple<std::error_code, tcp::socket>&& r) {
    auto& [ec, s] = r;
    if (ec) return AcceptOutcome{Accepted::Failed, ec, std::nullopt};
    return AcceptOutcome{Accepted::Socket, {}, std::move(s)};
  };
  if (p.has_v6) {
    // The index follows the operand order: 0 is IPv4, 1 is IPv6, 2 is the timer. The losing
    // operations are cancelled before the result arrives.
    auto r = co_await (p.v4.async_accept(kTuple) || p.v6.async_accept(kTuple) || timer.async_wait(kTuple));
    if (r.index() == 0) co_return from(std::move(std::get<0>(r)));
    if (r.index() == 1) co_return from(std::move(std::get<1>(r)));
    co_return AcceptOutcome{Accepted::TimedOut, {}, std::nullopt};
  }
  auto r = co_await (p.v4.async_accept(kTuple) || timer.async_wait(kTuple));
  if (r.index() == 0) co_return from(std::move(std::get<0>(r)));
  co_return AcceptOutcome{Accepted::TimedOut, {}, std::nullopt};
}

// Reads one request within the timer's expiry; empty when the connection
// failed, went silent or ran out of time before anything usable came.
asio::awaitable<std::optional<std::string>> read_request(tcp::socket& socket, asio::steady_timer& timer) {
  std::string buffer(kRequestBuffer, '\0');
  std::size_t used = 0;
  // A full buffer ends the read without an error: a longer request is cut at kRequestBuffer bytes,
  // which still leaves its first line to parse.
  while (used < buffer.size()) {
    auto r = co_await (socket.async_read_some(asio::buffer(buffer.data() + used, buffer.size() - used), kTuple) ||
                       timer.async_wait(kTuple));
    if (r.index() == 1) co_return std::nullopt;
    auto [ec, n] = std::get<0>(r);
    // Counted before the error check, so bytes that came before the peer closed its side are kept.
    // A close with no bytes gives an empty string, which parse_request calls Unusable.
    used += n;
    if (ec == asio::error::eof) break;
    if (ec) co_return std::nullopt;
    if (request_complete(std::string_view(buffer.data(), used))) break;
  }
  buffer.resize(used);
  co_return buffer;
}

asio::awaitable<Result<std::string>> serve(std::shared_ptr<Pair> p, LoopbackTimes times) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + times.wait;
  asio::steady_timer timer(executor);
  for (;;) {
    // A cancel can be posted before this coroutine first runs, so the flag is read before anything
    // is accepted.
    if (p->cancelled) co_return fail(kCancelled);
    if (Clock::now() >= deadline) {
      p->close();
      co_return fail(kTimedOut);
    }
    timer.expires_at(deadline);
    AcceptOutcome accepted = co_await accept_next(*p, timer);
    // A cancel closes the acceptors, which makes the accept fail. Reading the flag first reports
    // kCancelled instead of the system's abort text.
    if (p->cancelled) co_return fail(kCancelled);
    if (accepted.kind == Accepted::TimedOut) {
      p->close();
      co_return fail(kTimedOut);
    }
    if (accepted.kind == Accepted::Failed) {
      p->close();
      co_return fail(accepted.error.message());
    }
    tcp::socket& socket = *accepted.socket;
    // Points into accepted, which dies at the end of this round, so it is reset below before the
    // loop goes on.
    p->current = &socket;
    // One bound for the whole connection, never past the wait's deadline.
    timer.expires_at(std::min(Clock::now() + times.connection, deadline));
    // With the default times, a connection accepted 598 s into the wait gets 2 s, not 5. The
    // answer below is sent under the same expiry, so a slow request leaves less time for it.
    std::optional<std::string> request = co_await read_request(socket, timer);
    std::optional<Parsed> parsed;
    if (request && !p->cancelled) {
      parsed = parse_request(*request);
      if (parsed->kind != Parsed::Kind::Unusable) {
        const std::string answer = answer_for(parsed->kind == Parsed::Kind::Redirect);
        co_await (asio::async_write(socket, asio::buffer(answer), kTuple) || timer.async_wait(kTuple));
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
      }
    }
    std::error_code ignored;
    socket.close(ignored);
    p->current = nullptr;
    // A cancel that arrives while the answer is being sent wins, even when the redirect was
    // already parsed.
    if (p->cancelled) co_return fail(kCancelled);
    if (parsed && parsed->kind == Parsed::Kind::Redirect) {
      p->close();
      co_return std::move(parsed->query);
    }
  }
}

}  // namespace

Loopback::Loopback(LoopbackTimes times) : work_(asio::make_work_guard(io_)), times_(times) {
  thread_ = std::thread([this] { io_.run(); });
}

Loopback::~Loopback() {
  // Dropping the guard alone would let run() continue until a running wait ends, up to
  // times_.wait; stop makes it return promptly so the join does not hang.
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  listening_.clear();
  waiting_.clear();
}

Result<std::uint16_t> Loopback::listen() {
  auto p = std::make_shared<Pair>(io_);
  std::error_code ec;
  p->v4.open(tcp::v4(), ec);
  if (!ec) p->v4.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  // From here the system queues connections, so a browser that arrives before wait is called is
  // not turned away.
  if (!ec) p->v4.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  const auto endpoint = p->v4.local_endpoint(ec);
  if (ec) {
    std::error_code ignored;
    p->v4.close(ignored);
    return fail(ec.message());
  }
  const std::uint16_t port = endpoint.port();
  std::error_code ec6;
  p->v6.open(tcp::v6(), ec6);
  // Keeps this socket to IPv6, leaving IPv4 traffic on the port to v4. Failure in any IPv6 step
  // only leaves has_v6 false.
  if (!ec6) p->v6.set_option(asio::ip::v6_only(true), ec6);
  if (!ec6) p->v6.bind(tcp::endpoint(asio::ip::address_v6::loopback(), port), ec6);
  if (!ec6) p->v6.listen(asio::socket_base::max_listen_connections, ec6);
  if (ec6) {
    std::error_code ignored;
    p->v6.close(ignored);
  } else {
    p->has_v6 = true;
  }
  std::shared_ptr<Pair> old;
  {
    std::lock_guard lock(mutex_);
    auto& slot = listening_[port];
    old = std::move(slot);
    slot = std::move(p);
  }
  if (old) old->close();
  return port;
}

void Loopback::wait(std::uint16_t port, std::function<void(Result<std::string>)> done) {
  std::shared_ptr<Pair> p;
  {
    std::lock_guard lock(mutex_);
    auto it = listening_.find(port);
    if (it != listening_.end()) {
      p = std::move(it->second);
      listening_.erase(it);
      // Keeps the pair reachable for cancel. A second wait on the port finds no listening entry
      // and is told kNotWaiting.
      waiting_[port] = p;
    }
  }
  if (!p) return done(fail(kNotWaiting));
  asio::co_spawn(io_, serve(p, times_),
                 [this, port, p, done = std::move(done)](std::exception_ptr error, Result<std::string> result) {
                   {
                     std::lock_guard lock(mutex_);
                     auto it = waiting_.find(port);
                     // The port may already belong to a newer listen and wait, so the entry is
                     // erased only if it still holds this pair.
                     if (it != waiting_.end() && it->second == p) waiting_.erase(it);
                   }
                   p->close();
                   if (error) return done(fail("the sign-in listener failed"));
                   done(std::move(result));
                 });
}

void Loopback::cancel(std::uint16_t port) {
  std::shared_ptr<Pair> listening, waiting;
  {
    std::lock_guard lock(mutex_);
    if (auto it = listening_.find(port); it != listening_.end()) {
      listening = std::move(it->second);
      listening_.erase(it);
    }
    if (auto it = waiting_.find(port); it != waiting_.end()) waiting = it->second;
  }
  if (listening) listening->close();
  if (waiting) {
    // Flag and close run as one handler on the listener's thread, so serve sees the flag when its
    // aborted operation resumes. The map entry stays for the wait's completion handler to erase.
    asio::post(io_, [waiting] {
      waiting->cancelled = true;
      waiting->close();
    });
  }
}

}  // namespace varnoke::oauth
