// Import sources: what the user picked (loose files, a folder, an unpacked
// tar archive or a zip archive read in place), kept under a token so that
// the page can read exactly the listed files and nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/tar_extract.hpp"
#include "lib/request.hpp"
#include "lib/result.hpp"

namespace varnoke {

class ZipReader;

// One listed file: its path relative to the source and its size.
struct Entry {
  std::string path;
  std::uint64_t size = 0;
};

// The answer to a pick.
struct Picked {
  std::uint64_t token = 0;
  std::string name;
  std::vector<Entry> entries;
};

Json to_json(const Picked& picked);

// Every file below `root` (links not followed) with its path relative to
// the root, sorted by UTF-8 bytes; past `limit` entries the walk stops and
// the listing, one longer than the limit, stays in walk order.
std::vector<Entry> walk_folder(const std::filesystem::path& root, std::size_t limit = 2'000'000);

class Imports {
 public:
  // The most one read may answer.
  static constexpr std::uint64_t kReadCap = 256ull << 20;

  Imports();
  ~Imports();

  // Loose files, which must share one folder.
  Result<Picked> open_files(const std::vector<std::filesystem::path>& files);
  // A folder tree; `temp` is deleted with everything in it when the source
  // closes.
  Picked open_folder(std::string name, const std::filesystem::path& root,
                     std::optional<std::filesystem::path> temp = std::nullopt);
  // A zip archive, read in place.
  Result<Picked> open_zip(std::string name, const std::filesystem::path& archive);
  // A picked archive: zip in place, anything else unpacked as tar into a new
  // folder under `cache`/import-<pid>/, which a failure removes again.
  Result<Picked> open_archive(const std::filesystem::path& archive, const std::filesystem::path& cache,
                              const ExtractLimits& limits = {});

  // A listed file's bytes: the whole file when `offset` and `length` are
  // both absent, else the range from `offset` (0 when absent) of at most
  // `length` bytes (to the end when absent). No answer may pass kReadCap.
  Result<Bytes> read(std::uint64_t token, std::string_view path, std::optional<std::uint64_t> offset = std::nullopt,
                     std::optional<std::uint64_t> length = std::nullopt);

  // Forgets the source and deletes its temporary folder; unknown tokens are
  // no error.
  void close(std::uint64_t token);

 private:
  struct Source;
  std::uint64_t store(std::unique_ptr<Source> source);

  std::atomic<std::uint64_t> counter_{0};
  std::mutex mu_;
  std::map<std::uint64_t, std::unique_ptr<Source>> sources_;
};

}  // namespace varnoke
