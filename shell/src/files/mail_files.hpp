// The message file store: files under the data folder's `mail` tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "lib/request.hpp"
#include "lib/result.hpp"

namespace varnoke {

struct MailFiles {
  std::filesystem::path root;

  // Writes through a temporary file of this write's own, flushed to the
  // disk and renamed over the target.
  Status put(std::string_view path, std::span<const std::uint8_t> bytes) const;
  Result<Bytes> get(std::string_view path) const;
  // Removes a file or a whole directory; a missing path is no error.
  Status remove(std::string_view path) const;
  Status rename(std::string_view from, std::string_view to) const;
  // Bytes of every file under the root; never fails.
  std::uint64_t usage() const;
};

}  // namespace varnoke
