// What the test host's platform did in place of the desktop (scripts it was
// asked to evaluate, and later dialogs, notifications, opened files), and the
// answers a test scripted for the platform to give next.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/request.hpp"

namespace varnoke::host {

// Records and scripted answers, each list named by a kind such as "evals".
// Safe to use from any thread.
class TestRecords {
 public:
  // Appends one entry to the records of `kind`.
  void record(std::string_view kind, Json entry);
  // Every entry recorded for `kind`, oldest first (an empty array for none).
  Json recorded(std::string_view kind) const;

  // Queues an answer that the platform gives the next time it needs one of `kind`.
  void script(std::string_view kind, Json answer);
  // Takes the oldest scripted answer of `kind`, if any.
  std::optional<Json> next_answer(std::string_view kind);

  // Forgets the records and the scripted answers of `kind`.
  void clear(std::string_view kind);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Json>, std::less<>> records_;
  std::map<std::string, std::deque<Json>, std::less<>> answers_;
};

}  // namespace varnoke::host
