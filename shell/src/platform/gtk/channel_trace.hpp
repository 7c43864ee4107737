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
                 road_, static_cast<unsigned long long>(n), mean(read_), mean(command_), mean(back_) + mean(send_),
                 mean(read_) + mean(command_) + mean(back_) + mean(send_));
    const auto db = db_calls_.load();
    const auto db_mean = [db](const std::atomic<std::int64_t>& sum) {
      return db ? static_cast<double>(sum.load()) / db / 1000.0 : 0.0;
    };
    std::fprintf(stderr,
                 "channel trace %s stages: %llu database calls waited %.1f µs for the database thread and ran %.1f; "
                 "answers waited %.1f µs for the main thread, handing one to WebKit took %.1f\n",
                 road_, static_cast<unsigned long long>(db), db_mean(queued_), db_mean(ran_), mean(back_), mean(send_));
    if (const auto k = at_once_calls_.load())
      std::fprintf(stderr, "channel trace %s: %llu calls answered within the dispatch took %.1f µs for dispatch and command\n",
                   road_, static_cast<unsigned long long>(k), static_cast<double>(at_once_.load()) / k / 1000.0);
  }
  ChannelTrace(const ChannelTrace&) = delete;
  ChannelTrace& operator=(const ChannelTrace&) = delete;

  bool on() const { return on_; }

  // The stamps of one call: received, request read (body and JSON), begun
  // on the database thread (database commands only), answered by the
  // command, taken up on the main thread, handed back to WebKit.
  struct Call {
    Clock::time_point received, read, started, answered, resumed;
    // Answered on the main thread within the dispatch (no hop to a thread).
    bool at_once = false;
  };

  void add(const Call& call, Clock::time_point finished) {
    if (!on_) return;
    read_ += ns(call.read - call.received);
    command_ += ns(call.answered - call.read);
    const auto resumed = call.resumed == Clock::time_point{} ? finished : call.resumed;
    back_ += ns(resumed - call.answered);
    send_ += ns(finished - resumed);
    if (call.started != Clock::time_point{} && call.started >= call.read) {
      queued_ += ns(call.started - call.read);
      ran_ += ns(call.answered - call.started);
      ++db_calls_;
    }
    if (call.at_once) {
      at_once_ += ns(call.answered - call.read);
      ++at_once_calls_;
    }
    ++calls_;
  }

 private:
  static std::int64_t ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

  const char* road_;
  bool on_;
  std::atomic<std::uint64_t> calls_{0}, db_calls_{0}, at_once_calls_{0};
  std::atomic<std::int64_t> read_{0}, command_{0}, back_{0}, send_{0}, queued_{0}, ran_{0}, at_once_{0};
};

}  // namespace varnoke::gtk
