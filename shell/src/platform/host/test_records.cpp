/*
 * Keeps two maps from a kind to a list: records, which are copied out and stay, and scripted
 * answers, which are taken first in, first out. One mutex guards both, so no caller sees a kind
 * half cleared.
 */
#include "platform/host/test_records.hpp"

namespace varnoke::host {

void TestRecords::record(std::string_view kind, Json entry) {
  std::lock_guard lock(mu_);
  auto it = records_.find(kind);
  // The lookup compares the string_view directly; a std::string key is built only for a new kind.
  if (it == records_.end()) it = records_.emplace(std::string(kind), std::vector<Json>{}).first;
  it->second.push_back(std::move(entry));
}

Json TestRecords::recorded(std::string_view kind) const {
  std::lock_guard lock(mu_);
  Json out = Json::array();
  if (auto it = records_.find(kind); it != records_.end()) {
    for (const Json& entry : it->second) out.push_back(entry);
  }
  return out;
}

void TestRecords::script(std::string_view kind, Json answer) {
  std::lock_guard lock(mu_);
  auto it = answers_.find(kind);
  if (it == answers_.end()) it = answers_.emplace(std::string(kind), std::deque<Json>{}).first;
  it->second.push_back(std::move(answer));
}

std::optional<Json> TestRecords::next_answer(std::string_view kind) {
  std::lock_guard lock(mu_);
  auto it = answers_.find(kind);
  // A queue whose last answer was taken stays in the map, so an empty one also means no answer.
  if (it == answers_.end() || it->second.empty()) return std::nullopt;
  Json answer = std::move(it->second.front());
  it->second.pop_front();
  return answer;
}

void TestRecords::clear(std::string_view kind) {
  std::lock_guard lock(mu_);
  if (auto it = records_.find(kind); it != records_.end()) records_.erase(it);
  if (auto it = answers_.find(kind); it != answers_.end()) answers_.erase(it);
}

}  // namespace varnoke::host
