// Reads a zip archive in place: the central directory once at open (ZIP64
// aware, names as UTF-8 or code page 437), then members by byte range,
// stored or deflated, each checked against its listed size and CRC-32.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/file_io.hpp"
#include "lib/request.hpp"
#include "lib/result.hpp"

namespace varnoke {

struct ZipMember {
  std::string name;       // UTF-8
  std::uint64_t size = 0;  // uncompressed, as listed
  std::uint64_t packed = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint64_t data = 0;  // offset of the member's data in the file
};

class ZipReader {
 public:
  // Reads the archive's directory. The error is the reason the file is not a
  // zip archive this reader can use.
  static Result<std::unique_ptr<ZipReader>> open(UniqueFd file);
  ~ZipReader();

  // Files of the archive in directory order: folders and members whose local
  // header cannot be read are left out.
  const std::vector<ZipMember>& members() const { return members_; }
  // The first member of that exact name, or null.
  const ZipMember* find(std::string_view name) const;

  // Bytes [offset, offset + length) of a member's content, clipped at its
  // listed size. Reading on from where the previous read of the same member
  // ended continues its inflater. Output past the listed size, a stream
  // that ends early and a CRC mismatch at the end are errors.
  Result<Bytes> read(const ZipMember& member, std::uint64_t offset, std::uint64_t length);

 private:
  struct Cursor;
  ZipReader() = default;
  Status start(const ZipMember& member);
  Result<std::size_t> pull(std::uint8_t* out, std::size_t n);
  Status finish();

  UniqueFd file_;
  std::uint64_t file_size_ = 0;
  std::vector<ZipMember> members_;
  std::unordered_map<std::string, std::size_t> by_name_;
  std::unique_ptr<Cursor> cursor_;
};

}  // namespace varnoke
