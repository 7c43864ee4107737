// The OAuth loopback listener: catches the provider's redirect to
// http://localhost:<port> on the loopback addresses only and hands its query
// string to the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "lib/result.hpp"

namespace varnoke::oauth {

// The page shown in the browser once the redirect has arrived.
inline constexpr std::string_view kRedirectPage =
    "<!doctype html><meta charset=utf-8><title>Varnoke Mail</title><body style=\""
    "font-family:system-ui;padding:3em;text-align:center\"><h2>You can go back to Varnoke Mail &amp; "
    "Calendar.</h2><p>This tab can be closed.</p></body>";

inline constexpr char kNotWaiting[] = "that sign-in is not waiting";
inline constexpr char kTimedOut[] = "the sign-in was not finished in time";
inline constexpr char kCancelled[] = "the sign-in was cancelled";

// Largest request read from one connection; only its first line is used.
inline constexpr std::size_t kRequestBuffer = 16384;

struct LoopbackTimes {
  // How long a wait accepts connections.
  std::chrono::milliseconds wait = std::chrono::seconds(600);
  // The whole time one connection may take to send its request and be
  // answered, never past the wait's own deadline.
  std::chrono::milliseconds connection = std::chrono::seconds(5);
};

// What one request on the listener is: the query of the redirect, or
// something to answer 404, or nothing to answer at all.
struct Parsed {
  enum class Kind { Redirect, Other, Unusable } kind;
  std::string query;
};

// Reads the request target from the first line of `request` (bytes as
// received) and decides whether it is the redirect.
Parsed parse_request(std::string_view request);

// The full HTTP answer for a redirect (200 and the page) or anything else
// (404, empty body).
std::string answer_for(bool redirect);

// True once the request bytes hold a blank line (CR LF CR LF).
bool request_complete(std::string_view bytes);

struct Pair;

class Loopback {
 public:
  explicit Loopback(LoopbackTimes times = {});
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // Binds 127.0.0.1 on a free port (and ::1 on the same port when it can)
  // and answers the port.
  Result<std::uint16_t> listen();
  // Waits for the redirect on the port's listeners; `done` is called once,
  // on the listener's thread, with the query or the failure text.
  void wait(std::uint16_t port, std::function<void(Result<std::string>)> done);
  // Closes a listening port, or ends a running wait on it. Unknown ports
  // are fine.
  void cancel(std::uint16_t port);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  LoopbackTimes times_;
  std::mutex mutex_;  // guards the two maps only; never held across I/O
  std::map<std::uint16_t, std::shared_ptr<Pair>> listening_;
  std::map<std::uint16_t, std::shared_ptr<Pair>> waiting_;
  std::thread thread_;
};

}  // namespace varnoke::oauth
