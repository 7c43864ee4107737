// Writes a zip archive member by member over zlib: deflate at level 6, Unix
// permission bits, DOS times given by the caller, each name once, and ZIP64
// records wherever a size, an offset or the member count needs them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "files/file_io.hpp"
#include "files/zip_format.hpp"
#include "lib/result.hpp"

namespace varnoke {

class ZipWriter {
 public:
  // Writes into an empty file open for writing.
  explicit ZipWriter(UniqueFd file);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts a deflated file member (0o100644). `size` is the exact length of
  // what follows when the caller knows it; the local header then carries
  // ZIP64 sizes only where the data or its deflated form can pass 4 GiB.
  // A name already in the archive is refused.
  Status begin_file(const std::string& name, zip::DosTime time, std::optional<std::uint64_t> size);
  Status write(std::span<const std::uint8_t> bytes);
  Status end_file();
  // One whole file member.
  Status add_file(const std::string& name, zip::DosTime time, std::span<const std::uint8_t> bytes);
  // A stored folder member (0o40755) at 1980-01-01; `name` ends in "/".
  Status add_dir(const std::string& name);
  // The central directory and end records; then the file is closed.
  Status finish();

  // Where the next member would start: what has been written so far.
  std::uint64_t written() const { return pos_; }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
    std::uint64_t offset = 0;
    zip::DosTime time;
    std::uint16_t method = zip::kDeflated;
    std::uint16_t flags = 0;
    std::uint32_t mode = 0;
    bool local64 = false;
  };
  Status start_entry(Entry entry, std::optional<std::uint64_t> size);
  Status put(const void* data, std::size_t n);
  Status flush();
  Status deflate_some(int flush_mode);
  Status patch_local(const Entry& e);
  // Cuts the file back to where the open member began and forgets it.
  void drop_open_member();
  Status failed(Status status);

  UniqueFd file_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t flushed_ = 0;  // bytes already in the file
  std::uint64_t pos_ = 0;      // flushed_ plus what the buffer holds
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  struct Deflater;
  std::unique_ptr<Deflater> z_;
  std::optional<Entry> open_;
  std::optional<std::uint64_t> announced_;
  // Why no further member can be written, once that is so.
  std::string broken_;
};

}  // namespace varnoke
