// The platform of the loopback test host: no window and no main loop. What
// the desktop would show or do is recorded for the tests instead.
#pragma once

#include <functional>

#include "platform/host/test_records.hpp"
#include "platform/platform.hpp"

namespace varnoke::host {

class HostPlatform final : public Platform {
 public:
  // `on_exit` ends the host's server with the given exit code; it is called
  // from whatever thread asked to exit.
  HostPlatform(TestRecords& records, std::function<void(int)> on_exit)
      : records_(records), on_exit_(std::move(on_exit)) {}

  // The host has no main thread: `fn` runs at once on the calling thread.
  void post_main(std::function<void()> fn) override { fn(); }

  // There is no page to run the script in; it is recorded as "evals".
  void eval_script(const std::string& script) override { records_.record("evals", Json(script)); }

  void exit(int code) override { on_exit_(code); }

 private:
  TestRecords& records_;
  std::function<void(int)> on_exit_;
};

}  // namespace varnoke::host
