/*
 * Streams zip members into a file through a small buffer and completes each local header once its
 * data is out. A member passes through start_entry(), write() and end_file(); put() collects
 * bytes, flush() sends them and patch_local() goes back for the CRC and sizes. finish() writes the
 * directory from entries_ and closes the file. The members share one Deflater, reset for each
 * deflated one. An error in an open member goes through failed(), which cuts the file back to
 * where that member began so that the earlier ones stand.
 */
#include "files/zip_writer.hpp"

#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varnoke {

using namespace zip;

namespace {

// put() flushes as soon as the buffer holds this much, so there is always room when its loop
// begins.
constexpr std::size_t kBuffer = 8 * 1024;
constexpr std::size_t kDeflateOut = 64 * 1024;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kDirMode = 040755;
constexpr std::uint32_t kDosDirectory = 0x10;
// Data longer than this always gets ZIP64 sizes in its local header.
constexpr std::uint64_t kLocalZip64Above = 0xFFFF0000;

bool is_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Keeps the zlib stream and its output space together. `ready` makes sure deflateEnd runs only on
// a stream that was set up.
struct ZipWriter::Deflater {
  z_stream z{};
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kDeflateOut);
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
};

ZipWriter::ZipWriter(UniqueFd file) : file_(std::move(file)), z_(std::make_unique<Deflater>()) {
  buf_.reserve(kBuffer);
  // Made at once: deflateBound is only tight for a stream set up with the
  // parameters it will compress with.
  z_->ready = deflateInit2(&z_->z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  // A constructor cannot return a Status, so the reason is kept and start_entry() and finish()
  // report it.
  if (!z_->ready) broken_ = "the deflater could not start";
}

ZipWriter::~ZipWriter() = default;

Status ZipWriter::flush() {
  if (buf_.empty()) return {};
  // On failure flushed_ and the buffer stay as they were, since only a complete write moves them
  // on.
  if (auto put = pwrite_full(file_.get(), buf_.data(), buf_.size(), flushed_); !put) return put;
  flushed_ += buf_.size();
  buf_.clear();
  return {};
}

Status ZipWriter::put(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const std::size_t room = kBuffer - buf_.size();
    const std::size_t take = std::min(room, n);
    buf_.insert(buf_.end(), p, p + take);
    p += take;
    n -= take;
    // Keeps pos_ equal to flushed_ plus the buffered bytes, which start_entry() and finish() rely
    // on for the offsets they record.
    pos_ += take;
    if (buf_.size() == kBuffer) {
      if (auto done = flush(); !done) return done;
    }
  }
  return {};
}

// Callers build the message from open_->name before this runs, because dropping the member
// destroys that name.
Status ZipWriter::failed(Status status) {
  drop_open_member();
  return status;
}

void ZipWriter::drop_open_member() {
  if (!open_) return;
  // Frees the name, so the caller may try the same member again.
  names_.erase(open_->name);
  // Only bytes of the open member can be lost here: end_file() flushes before a member is
  // accepted, so each new one starts with an empty buffer.
  buf_.clear();
  // Whatever reached the file goes again, so the archive stays whole.
  if (::ftruncate(file_.get(), static_cast<off_t>(open_->offset)) != 0) broken_ = os_error(errno);
  // Both positions return to the member's start, where the next header will go.
  flushed_ = pos_ = open_->offset;
  open_.reset();
  announced_.reset();
}

// Shared by files and folders. It ends a member still open, checks the name, fixes the header's
// layout and writes it with placeholders. The layout cannot change later, because data follows the
// header directly.
Status ZipWriter::start_entry(Entry e, std::optional<std::uint64_t> size) {
  if (!broken_.empty()) return fail(broken_);
  if (open_) {
    if (auto ended = end_file(); !ended) return ended;
  }
  if (e.name.empty() || e.name.size() > kMax16) return fail("a member name must have 1 to 65,535 bytes");
  if (names_.contains(e.name)) return fail(e.name + " is already in the archive");
  e.offset = pos_;
  if (!is_ascii(e.name)) e.flags |= kFlagUtf8;
  // Deflate can grow incompressible data a little: the bound decides, so that
  // no 32-bit size can wrap. Without a known size, room is always made.
  if (e.method == kDeflated)
    e.local64 = !size || *size > kLocalZip64Above || deflateBound(&z_->z, static_cast<uLong>(*size)) >= kMax32;
  names_.insert(e.name);
  // Set before the header is written, so that a failing put() can be undone through failed().
  open_ = e;
  announced_ = size;

  std::vector<std::uint8_t> h;
  h.reserve(kLocalSize + e.name.size() + 20);
  put32(h, kLocalSig);
  put16(h, e.local64 ? kVersionZip64 : kVersionDeflate);
  put16(h, e.flags);
  put16(h, e.method);
  put16(h, e.time.time);
  put16(h, e.time.date);
  put32(h, 0);  // CRC-32 and sizes are written in place once the data is out
  put32(h, e.local64 ? kMax32 : 0);
  put32(h, e.local64 ? kMax32 : 0);
  put16(h, static_cast<std::uint16_t>(e.name.size()));
  put16(h, e.local64 ? 20 : 0);
  h.insert(h.end(), e.name.begin(), e.name.end());
  // The field takes 20 bytes: 4 for id and length, then two 8-byte sizes that patch_local() fills
  // in.
  if (e.local64) {
    put16(h, kZip64Extra);
    put16(h, 16);
    put64(h, 0);
    put64(h, 0);
  }
  if (auto wrote = put(h.data(), h.size()); !wrote) return failed(wrote);
  if (e.method == kDeflated) {
    // Clears what the previous member left in the stream but keeps the parameters, which saves a
    // new deflateInit2.
    if (deflateReset(&z_->z) != Z_OK) return failed(fail("the deflater could not start"));
  }
  open_->crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  return {};
}

Status ZipWriter::begin_file(const std::string& name, DosTime time, std::optional<std::uint64_t> size) {
  Entry e;
  e.name = name;
  e.time = time;
  e.mode = kFileMode;
  return start_entry(std::move(e), size);
}

// Runs deflate until it has nothing more to give for the current input, adding each piece to the
// packed size. A completely filled output buffer means more may be waiting; with Z_FINISH the loop
// also goes on until the stream reports its end.
Status ZipWriter::deflate_some(int flush_mode) {
  z_stream& z = z_->z;
  int rc;
  do {
    z.next_out = z_->out.data();
    z.avail_out = static_cast<uInt>(z_->out.size());
    rc = deflate(&z, flush_mode);
    if (rc == Z_STREAM_ERROR) return fail("the deflater failed");
    const std::size_t made = z_->out.size() - z.avail_out;
    open_->packed += made;
    if (auto wrote = put(z_->out.data(), made); !wrote) return wrote;
  } while (z.avail_out == 0 || (flush_mode == Z_FINISH && rc != Z_STREAM_END));
  return {};
}

Status ZipWriter::write(std::span<const std::uint8_t> bytes) {
  if (!open_) return fail("no member is open");
  // The size written so far never exceeds the announced one, so the subtraction cannot wrap. With
  // 10 announced and 6 written, a span of 5 is refused because only 4 remain.
  if (announced_ && bytes.size() > *announced_ - open_->size)
    return failed(fail(open_->name + " is longer than announced"));
  // zlib counts in 32 bits: large spans go in pieces.
  constexpr std::size_t kPiece = 1u << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    const std::uint8_t* p = bytes.data() + at;
    open_->crc = static_cast<std::uint32_t>(crc32(open_->crc, p, static_cast<uInt>(n)));
    open_->size += n;
    if (open_->method == kStored) {
      // Stored bytes are their own packed form, so both counts grow alike.
      open_->packed += n;
      if (auto wrote = put(p, n); !wrote) return failed(wrote);
      continue;
    }
    z_->z.next_in = const_cast<Bytef*>(p);
    z_->z.avail_in = static_cast<uInt>(n);
    if (auto done = deflate_some(Z_NO_FLUSH); !done) return failed(done);
  }
  return {};
}

Status ZipWriter::patch_local(const Entry& e) {
  std::vector<std::uint8_t> f;
  put32(f, e.crc);
  put32(f, e.local64 ? kMax32 : static_cast<std::uint32_t>(e.packed));
  put32(f, e.local64 ? kMax32 : static_cast<std::uint32_t>(e.size));
  // The CRC sits 14 bytes into the local header, after the 4-byte signature and five 2-byte
  // fields; the packed size and then the full size follow it.
  if (auto wrote = pwrite_full(file_.get(), f.data(), f.size(), e.offset + 14); !wrote) return wrote;
  if (!e.local64) return {};
  f.clear();
  // The ZIP64 field has the opposite order, full size first. The 4 added to the offset below skips
  // its id and length.
  put64(f, e.size);
  put64(f, e.packed);
  return pwrite_full(file_.get(), f.data(), f.size(), e.offset + kLocalSize + e.name.size() + 4);
}

Status ZipWriter::end_file() {
  if (!open_) return {};
  if (announced_ && open_->size != *announced_) return failed(fail(open_->name + " is shorter than announced"));
  if (open_->method == kDeflated) {
    // No input is left at this point; Z_FINISH only drains what deflate still holds and closes the
    // stream.
    z_->z.next_in = nullptr;
    z_->z.avail_in = 0;
    if (auto done = deflate_some(Z_FINISH); !done) return failed(done);
  }
  // The header has just 32 bits per size here, and kMax32 itself is the ZIP64 marker, so reaching
  // it is already too much.
  if (!open_->local64 && (open_->size >= kMax32 || open_->packed >= kMax32))
    return failed(fail(open_->name + " is too large for its member header"));
  // The header lies behind the buffer: the buffer goes out first.
  if (auto done = flush(); !done) return failed(done);
  if (auto done = patch_local(*open_); !done) return failed(done);
  // The entry joins the directory only after data and header are both written, so finish() lists
  // complete members only.
  entries_.push_back(std::move(*open_));
  open_.reset();
  announced_.reset();
  return {};
}

Status ZipWriter::add_file(const std::string& name, DosTime time, std::span<const std::uint8_t> bytes) {
  if (auto begun = begin_file(name, time, bytes.size()); !begun) return begun;
  // write() and end_file() drop the member themselves on failure, so no cleanup is needed here.
  if (auto wrote = write(bytes); !wrote) return wrote;
  return end_file();
}

Status ZipWriter::add_dir(const std::string& name) {
  Entry e;
  e.name = name;
  e.method = kStored;
  e.mode = kDirMode;
  // A size of 0 is announced and nothing is written, so end_file() finds the lengths equal and
  // patches in zeros.
  if (auto begun = start_entry(std::move(e), 0); !begun) return begun;
  return end_file();
}

Status ZipWriter::finish() {
  if (auto ended = end_file(); !ended) return ended;
  if (!broken_.empty()) return fail(broken_);
  // Taken after end_file(), when the last member's bytes are counted, so it is where the first
  // directory record starts.
  const std::uint64_t dir_at = pos_;
  std::vector<std::uint8_t> h;
  for (const Entry& e : entries_) {
    h.clear();
    std::vector<std::uint8_t> extra;
    // Only values that do not fit are listed. A small member beyond 4 GiB gets just its offset:
    // length 8, or 12 bytes with id and length.
    if (e.size >= kMax32 || e.packed >= kMax32 || e.offset >= kMax32) {
      put16(extra, kZip64Extra);
      put16(extra, static_cast<std::uint16_t>(8 * ((e.size >= kMax32) + (e.packed >= kMax32) + (e.offset >= kMax32))));
      if (e.size >= kMax32) put64(extra, e.size);
      if (e.packed >= kMax32) put64(extra, e.packed);
      if (e.offset >= kMax32) put64(extra, e.offset);
    }
    const std::uint16_t version = (e.local64 || !extra.empty()) ? kVersionZip64 : kVersionDeflate;
    put32(h, kCentralSig);
    put16(h, static_cast<std::uint16_t>(kMadeByUnix | version));
    put16(h, version);
    put16(h, e.flags);
    put16(h, e.method);
    put16(h, e.time.time);
    put16(h, e.time.date);
    put32(h, e.crc);
    put32(h, field32(e.packed));
    put32(h, field32(e.size));
    put16(h, static_cast<std::uint16_t>(e.name.size()));
    put16(h, static_cast<std::uint16_t>(extra.size()));
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    // The Unix mode goes in the upper half and DOS attributes in the lower: a file gives
    // 0x81A40000, a folder 0x41ED0010.
    put32(h, (e.mode << 16) | (e.mode == kDirMode ? kDosDirectory : 0));
    put32(h, field32(e.offset));
    h.insert(h.end(), e.name.begin(), e.name.end());
    h.insert(h.end(), extra.begin(), extra.end());
    if (auto wrote = put(h.data(), h.size()); !wrote) return wrote;
  }
  const std::uint64_t dir_size = pos_ - dir_at;
  const std::uint64_t count = entries_.size();
  h.clear();
  if (count >= kMax16 || dir_size >= kMax32 || dir_at >= kMax32) {
    // pos_ still points at the end of the directory because `h` is not written yet, so this is
    // where the ZIP64 record will start. The locator repeats it for readers coming from the end.
    const std::uint64_t end64_at = pos_;
    put32(h, kEnd64Sig);
    // The record's own length leaves out its signature and this length field, 4 + 8 bytes.
    put64(h, kEnd64Size - 12);
    put16(h, static_cast<std::uint16_t>(kMadeByUnix | kVersionZip64));
    put16(h, kVersionZip64);
    put32(h, 0);
    put32(h, 0);
    put64(h, count);
    put64(h, count);
    put64(h, dir_size);
    put64(h, dir_at);
    put32(h, kLocator64Sig);
    put32(h, 0);
    put64(h, end64_at);
    put32(h, 1);
  }
  // Capped at the marker value, so a count of 70,000 appears as 65,535 and the true one is in the
  // ZIP64 record.
  const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16));
  put32(h, kEndSig);
  put16(h, 0);
  put16(h, 0);
  put16(h, count16);
  put16(h, count16);
  put32(h, field32(dir_size));
  put32(h, field32(dir_at));
  put16(h, 0);
  if (auto wrote = put(h.data(), h.size()); !wrote) return wrote;
  // The end records are usually still in the buffer, so they must go out before the file closes.
  if (auto done = flush(); !done) return done;
  return file_.close();
}

}  // namespace varnoke
