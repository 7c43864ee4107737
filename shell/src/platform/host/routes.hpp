// What the test host answers on its one loopback port: the embedded page,
// the command channel at /ipc/<command> and the test endpoints at
// /__test/<kind>.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "lib/context.hpp"
#include "platform/host/http_server.hpp"
#include "platform/host/test_records.hpp"

namespace varnoke::host {

// Counts the commands being answered, so that a stop can wait for them.
class InFlight {
 public:
  // False once the host is stopping: the request must be refused.
  bool enter();
  void leave();
  // Refuses new commands and waits up to `limit` for the running ones.
  bool close_and_wait(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int count_ = 0;
  bool closed_ = false;
};

// The handler of every request. `token` guards /ipc and /__test; the page's
// own files are served to anyone on loopback.
//
//   GET  /, /index.html, /assets/...   the embedded assets (index.html with
//                                      its Content-Security-Policy header)
//   POST /ipc/<command>                one command (see channel.hpp); 403
//                                      without the token
//   GET  /__test/<kind>                what the platform recorded as <kind>,
//                                      a JSON array ("evals": the scripts it
//                                      was asked to evaluate in the page)
//   POST /__test/<kind>                queues a JSON answer the platform
//                                      gives the next time it needs a <kind>
//   DELETE /__test/<kind>              forgets records and answers of <kind>
HttpHandler make_router(Context& ctx, TestRecords& records, InFlight& in_flight, std::string token);

}  // namespace varnoke::host
