// The message file store: files under the data folder's `mail` tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "lib/request.hpp"
#include "lib/result.hpp"

namespace varnoke {

// The files and folders written or moved since the last flush, whose bytes
// or names may still be only in memory.
class Unsynced;

struct MailFiles {
  std::filesystem::path root;
  std::shared_ptr<Unsynced> unsynced = make_unsynced();

  // Writes through a temporary file of this write's own, renamed over the
  // target; the bytes reach the disk by the next `flush`, whose writing has
  // already begun.
  Status put(std::string_view path, std::span<const std::uint8_t> bytes) const;
  Result<Bytes> get(std::string_view path) const;
  // Removes a file or a whole directory; a missing path is no error.
  Status remove(std::string_view path) const;
  Status rename(std::string_view from, std::string_view to) const;
  // Bytes of every file under the root; never fails.
  std::uint64_t usage() const;

  // Makes every file that `put` or `rename` finished before this call
  // durable: its bytes, its name in its folder and every folder made for it.
  // A database write that may name such a file runs only after this
  // succeeded. Flushes run one at a time, so one that finds nothing left to
  // do still waits for the one under way.
  Status flush() const;

  // How a flush makes one open file or folder durable (fsync); tests see
  // through it which paths were flushed.
  using SyncFn = int (*)(int fd, void* context);
  void sync_with(SyncFn fn, void* context) const;

  static std::shared_ptr<Unsynced> make_unsynced();
};

}  // namespace varnoke
