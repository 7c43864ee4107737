// Export sinks: a zip archive, a plain file or a folder that the page
// writes entry by entry under a handle, then finishes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace varnoke {

class Exports {
 public:
  Exports();
  ~Exports();

  // Opens a target of kind "zip", "file" or "folder" at `path` and answers
  // its handle.
  Result<std::uint64_t> begin(std::string_view kind, const std::filesystem::path& path);

  // One file entry. `mtime` is seconds since 1970 UTC. With `more`, the
  // entry stays open and the next add of the same path continues it (a large
  // mbox file sent in pieces); any other entry or finish closes it.
  Status add(std::uint64_t handle, std::string_view path, std::span<const std::uint8_t> bytes,
             std::optional<std::int64_t> mtime, bool more = false);
  // One folder entry; `path` ends in "/".
  Status add_dir(std::uint64_t handle, std::string_view path);

  // Completes the target and answers its path; the handle is gone either way.
  Result<std::filesystem::path> finish(std::uint64_t handle);

 private:
  struct Sink;
  std::atomic<std::uint64_t> counter_{0};
  std::mutex mu_;
  std::map<std::uint64_t, std::unique_ptr<Sink>> sinks_;
};

}  // namespace varnoke
