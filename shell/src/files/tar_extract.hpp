// Unpacks the mail-related files of a tar or gzipped tar archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/result.hpp"

namespace varnoke {

struct ExtractLimits {
  // Unpacking stops before the destination's file system has less free.
  std::uint64_t keep_free = 1ull << 30;
};

// Whether a tar entry's path (leading "./" removed) names a file an import
// may use: Maildir message files, mbox files (also without an extension),
// .eml and .emlx files, Maildir++ markers and anything inside an mbox bundle.
bool keeps_tar_entry(std::string_view path);

// Writes the kept regular files of `archive` below `dest`, read through gzip
// when its name ends in .gz or .tgz. Any reader warning fails it, as does
// less free disk space than `limits` keep.
Status extract_tar(const std::filesystem::path& archive, const std::filesystem::path& dest,
                   const ExtractLimits& limits = {});

}  // namespace varnoke
