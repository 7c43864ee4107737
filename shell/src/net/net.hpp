// The socket bridge: raw TCP connections for the page, optionally in TLS
// (at once or later by STARTTLS), kept in one table under numeric ids.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "lib/reply.hpp"
#include "lib/result.hpp"

namespace varnoke::net {

struct Conn;

// Largest and default size of one read.
inline constexpr std::size_t kDefaultRead = 262144;
inline constexpr std::size_t kMaxRead = 1048576;

// The read size for a requested `max`: absent gives the default, 0 gives 1,
// anything above the maximum gives the maximum.
std::size_t read_size(std::optional<std::uint64_t> max);

// A decimal connection id, optionally after one "+", that fits 64 bits.
std::optional<std::uint64_t> parse_id(std::string_view text);

// How long a TCP connect (with the name look-up) and a TLS handshake may take.
struct Timeouts {
  std::chrono::milliseconds connect{20000};
  std::chrono::milliseconds handshake{20000};
};

class Net {
 public:
  // Runs its own I/O threads until destroyed.
  explicit Net(unsigned threads = 2, Timeouts timeouts = {});
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // Each answers through `respond` exactly once, on an I/O thread.
  void connect(std::string host, std::uint16_t port, bool tls, std::optional<std::string> pin, Respond respond);
  void starttls(std::uint64_t id, std::optional<std::string> pin, Respond respond);
  void read(std::uint64_t id, std::size_t max, Respond respond);
  void write(std::uint64_t id, Bytes bytes, Respond respond);
  // Removes the id (an unknown one is fine), wakes and fails whatever is
  // pending on it, and closes the socket.
  void close(std::uint64_t id);

  Result<std::shared_ptr<Conn>> get(std::uint64_t id);

 private:
  std::uint64_t insert(std::shared_ptr<Conn> conn);

  Timeouts timeouts_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;  // guards table_ only; never held across I/O
  std::map<std::uint64_t, std::shared_ptr<Conn>> table_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace varnoke::net
