// A switch for finding where a command call's time goes in the shell: with
// VARNOKE_TRACE_CHANNEL=1 in the environment, each road of the channel
// (scheme, message) adds up the stages of its calls and prints their means
// to stderr when the process ends. Off, it costs one branch per stage.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace varnoke::gtk {

class ChannelTrace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ChannelTrace(const char* road) : road_(road), on_(std::getenv("VARNOKE_TRACE_CHANNEL") != nullptr) {}
  ~ChannelTrace() {
    const auto n = calls_.load();
    if (!on_ || n == 0) return;
    const auto mean = [n](const std::atomic<std::int64_t>& sum) { return static_cast<double>(sum.load()) / n / 1000.0; };
    std::fprintf(stderr,
                 "channel trace %s: %llu calls; mean µs: request read %.1f, dispatch + command %.1f, "
                 "answer to the main thread %.1f, in the shell %.1f\n",
                 road_, static_cast<unsigned long long>(n), mean(read_), mean(command_), mean(back_),
                 mean(read_) + mean(command_) + mean(back_));
  }
  ChannelTrace(const ChannelTrace&) = delete;
  ChannelTrace& operator=(const ChannelTrace&) = delete;

  bool on() const { return on_; }

  // The stamps of one call: received, request read (body and JSON), answered
  // by the command, handed back to WebKit on the main thread.
  struct Call {
    Clock::time_point received, read, answered;
  };

  void add(const Call& call, Clock::time_point finished) {
    if (!on_) return;
    read_ += ns(call.read - call.received);
    command_ += ns(call.answered - call.read);
    back_ += ns(finished - call.answered);
    ++calls_;
  }

 private:
  static std::int64_t ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

  const char* road_;
  bool on_;
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::int64_t> read_{0}, command_{0}, back_{0};
};

}  // namespace varnoke::gtk
