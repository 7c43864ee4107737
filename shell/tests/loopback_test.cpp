// The OAuth loopback listener over real loopback sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "oauth/loopback.hpp"

namespace varnoke::oauth {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// Checks the request parser and the two fixed answers as plain functions, then drives Loopback
// over real sockets. The socket tests take a port from listen(), pass it to start_wait(), which
// turns the completion callback into a future, and connect a blocking Client to that port. The
// Client sees the HTTP answer while the future receives the undecoded query or an error text.
// Order matters: a port has to be listening before it can be waited on, and one wait uses it up.
TEST(LoopbackRequest, FindsTheRedirectInTheFirstLine) {
  struct Case {
    std::string request;
    Parsed::Kind kind;
    std::string query;
  };
  // The parameter name has to match whole: "xcode=1" contains "code=" and is still Other. Leading
  // spaces and a tab pass as separators, but a line break before the target makes the request
  // Unusable.
  const Case cases[] = {
      {"GET /?state=abc&code=xyz HTTP/1.1\r\nHost: localhost\r\n\r\n", Parsed::Kind::Redirect, "state=abc&code=xyz"},
      {"GET /?error=access_denied&state=abc HTTP/1.1\r\n\r\n", Parsed::Kind::Redirect, "error=access_denied&state=abc"},
      {"GET /?xcode=1 HTTP/1.1\r\n\r\n", Parsed::Kind::Other, ""},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", Parsed::Kind::Other, ""},
      // The query is handed over undecoded; the path is not looked at.
      {"POST /any/where?code=a%20b&x=%zz\n\n", Parsed::Kind::Redirect, "code=a%20b&x=%zz"},
      {"  GET\t/?code=1", Parsed::Kind::Redirect, "code=1"},
      {"GET\r\n/?code=1 HTTP/1.1\r\n\r\n", Parsed::Kind::Unusable, ""},
      {"GET", Parsed::Kind::Unusable, ""},
      {"", Parsed::Kind::Unusable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Parsed p = parse_request(c.request);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.query, c.query);
  }
}

TEST(LoopbackRequest, AnswersCarryTheFixedPageOrNothing) {
  // The size is pinned because the expected header below spells out Content-Length: 221; a change
  // to the page has to change both numbers.
  EXPECT_EQ(kRedirectPage.size(), 221u);
  EXPECT_EQ(kRedirectPage.find('\n'), std::string_view::npos);
  EXPECT_EQ(answer_for(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 221\r\n"
            "Connection: close\r\n\r\n" +
                std::string(kRedirectPage));
  EXPECT_EQ(answer_for(false),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
}

// A blocking client on its own I/O context.
struct Client {
  // Declared before the socket, which is built from it and has to be destroyed first.
  asio::io_context io;
  tcp::socket socket{io};

  // Uses the throwing connect, so a refused connection ends the test at once. The calls are
  // synchronous, so nothing has to run the I/O context.
  explicit Client(std::uint16_t port, const char* address = "127.0.0.1") {
    socket.connect(tcp::endpoint(asio::ip::make_address(address), port));
  }
  void send(std::string_view text) { asio::write(socket, asio::buffer(text)); }
  // Everything until the listener closes the connection.
  std::string rest() {
    std::string out;
    std::error_code ec;
    // This read has no size to stop at, so it ends only with an error, normally end of file.
    // Taking the error code keeps that from throwing, and the bytes read before it stay in the
    // result. It blocks for as long as the listener keeps the connection open.
    asio::read(socket, asio::dynamic_buffer(out), ec);
    return out;
  }
};

std::future<Result<std::string>> start_wait(Loopback& loopback, std::uint16_t port) {
  // A promise cannot be copied, so the callback shares ownership of it, which also keeps it alive
  // after this function returns. The callback may run only once: a second set_value would throw.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  loopback.wait(port, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
  return future;
}

TEST(Loopback, AnswersOtherRequests404AndKeepsWaitingForTheRedirect) {
  Loopback loopback;
  auto port = loopback.listen();
  ASSERT_TRUE(port) << port.error();
  auto wait = start_wait(loopback, *port);

  Client icon(*port);
  icon.send("GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(icon.rest(), answer_for(false));
  // The 404 has already arrived, so a future that is still pending shows that the answer did not
  // end the wait.
  EXPECT_EQ(wait.wait_for(100ms), std::future_status::timeout);

  Client redirect(*port);
  redirect.send("GET /?state=s1&code=c%2F2 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const std::string answer = redirect.rest();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::string(kRedirectPage)));
  ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
  // The query arrives still encoded, "c%2F2" and not "c/2".
  EXPECT_EQ(wait.get(), Result<std::string>("state=s1&code=c%2F2"));

  // The listeners are gone with the wait.
  EXPECT_EQ(start_wait(loopback, *port).get(), Result<std::string>(fail(kNotWaiting)));
  asio::io_context io;
  tcp::socket late(io);
  std::error_code ec;
  late.connect(tcp::endpoint(asio::ip::address_v4::loopback(), *port), ec);
  EXPECT_TRUE(ec);
}

TEST(Loopback, ServesTheIpv6LoopbackOnTheSamePort) {
  Loopback loopback;
  auto port = loopback.listen();
  ASSERT_TRUE(port);
  asio::io_context io;
  tcp::socket probe(io);
  std::error_code ec;
  // This connect needs no running wait, since the system completes it for a listening socket. The
  // probe closes without sending a request, before the wait starts.
  probe.connect(tcp::endpoint(asio::ip::address_v6::loopback(), *port), ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
  probe.close();
  auto wait = start_wait(loopback, *port);
  Client redirect(*port, "::1");
  redirect.send("GET /?code=6 HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(redirect.rest().starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(wait.get(), Result<std::string>("code=6"));
}

TEST(Loopback, AWaitIsTakenOnceAndAnUnknownPortIsNotWaiting) {
  Loopback loopback;
  EXPECT_EQ(start_wait(loopback, 1).get(), Result<std::string>(fail(kNotWaiting)));
  auto port = loopback.listen();
  ASSERT_TRUE(port);
  auto first = start_wait(loopback, *port);
  auto second = start_wait(loopback, *port);
  // The second wait is refused at once while the first stays pending, and the first still receives
  // the redirect below.
  ASSERT_EQ(second.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(second.get(), Result<std::string>(fail(kNotWaiting)));
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  Client redirect(*port);
  redirect.send("GET /?code=1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(first.get(), Result<std::string>("code=1"));
}

TEST(Loopback, CancelClosesAListeningPortAndEndsARunningWait) {
  Loopback loopback;
  auto listening = loopback.listen();
  ASSERT_TRUE(listening);
  loopback.cancel(*listening);
  // Cancelling before any wait forgets the port, so a later wait reports kNotWaiting and not
  // kCancelled.
  EXPECT_EQ(start_wait(loopback, *listening).get(), Result<std::string>(fail(kNotWaiting)));

  auto port = loopback.listen();
  ASSERT_TRUE(port);
  auto wait = start_wait(loopback, *port);
  EXPECT_EQ(wait.wait_for(50ms), std::future_status::timeout);
  loopback.cancel(*port);
  ASSERT_EQ(wait.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(wait.get(), Result<std::string>(fail(kCancelled)));
  loopback.cancel(*port);  // nothing left: still fine

  // A cancel also ends a connection that is being read.
  auto busy = loopback.listen();
  ASSERT_TRUE(busy);
  auto busy_wait = start_wait(loopback, *busy);
  Client silent(*busy);
  // Gives the listener time to accept the silent connection, so that the cancel meets a read under
  // way.
  std::this_thread::sleep_for(50ms);
  loopback.cancel(*busy);
  ASSERT_EQ(busy_wait.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(busy_wait.get(), Result<std::string>(fail(kCancelled)));
  // The connection is closed without any answer, not even a 404.
  EXPECT_EQ(silent.rest(), "");
}

TEST(Loopback, ASlowClientIsDroppedWithinItsBoundAndTheWaitGoesOn) {
  Loopback loopback(LoopbackTimes{.wait = 20s, .connection = 300ms});
  auto port = loopback.listen();
  ASSERT_TRUE(port);
  auto wait = start_wait(loopback, *port);

  // Sends a byte every 100 ms and never ends its request: per-read time
  // limits would never fire, only the connection's own bound ends it.
  Client slow(*port);
  std::string answer;
  bool cut = false;
  // Writing needs its own thread because rest() blocks this one until the listener closes the
  // connection.
  std::thread trickle([&] {
    std::error_code ec;
    // Forty rounds of 100 ms would last about 4 s, far past the 300 ms bound. A write just after
    // the close may still succeed, so the error can show up a round later.
    for (int i = 0; i < 40 && !ec; ++i) {
      asio::write(slow.socket, asio::buffer("G", 1), ec);
      std::this_thread::sleep_for(100ms);
    }
    cut = static_cast<bool>(ec);
  });
  answer = slow.rest();
  // The join has to come before `cut` is read, as the thread sets it last.
  trickle.join();
  EXPECT_EQ(answer, "");
  // Dropped while it was still sending, not after it fell silent.
  EXPECT_TRUE(cut);

  Client redirect(*port);
  redirect.send("GET /?code=after HTTP/1.1\r\n\r\n");
  EXPECT_EQ(wait.get(), Result<std::string>("code=after"));
}

TEST(Loopback, ASilentClientCannotHoldTheWaitPastItsDeadline) {
  // The reverse of the slow client's limits: the wait's 400 ms runs out while the connection would
  // still have most of its 30 s.
  Loopback loopback(LoopbackTimes{.wait = 400ms, .connection = 30s});
  auto port = loopback.listen();
  ASSERT_TRUE(port);
  auto wait = start_wait(loopback, *port);
  Client silent(*port);
  // Long before the connection's own 30 s.
  ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(wait.get(), Result<std::string>(fail(kTimedOut)));
}

}  // namespace
}  // namespace varnoke::oauth
