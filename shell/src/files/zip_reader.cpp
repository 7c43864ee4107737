/*
 * Finds the directory at the end of a zip file, lists its usable members, then copies or inflates
 * their content on demand. open() goes through find_directory() and fills members_ and by_name_,
 * which stay unchanged afterwards. read() calls start() when it needs a fresh position, pull() for
 * the bytes and finish() once the listed size is reached. These share cursor_, which carries the
 * file position, the running CRC and the inflater state from one read to the next. There is one
 * cursor per reader, so alternating between two members starts each of them over at byte 0.
 */
#include "files/zip_reader.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "files/zip_format.hpp"

namespace varnoke {

using namespace zip;

namespace {

// Larger directories than this are refused rather than read into memory.
constexpr std::uint64_t kMaxDirectory = 512ull << 20;
// Size of the packed input buffer, and the most that read() asks of pull() in one step.
constexpr std::size_t kChunk = 64 * 1024;

struct Directory {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Reads only the file's tail, looks backwards for the end record, then lets a ZIP64 record replace
// its values. The result is checked against the file size, so open() can allocate and read the
// directory without further range checks.
Result<Directory> find_directory(int fd, std::uint64_t file_size) {
  if (file_size < kEndSize) return fail("too short for a zip archive");
  // The end record closes with a comment whose length is a 16-bit field, so the record cannot
  // start further back than this.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + 0xFFFF);
  const std::uint64_t tail_at = file_size - tail_size;
  std::vector<std::uint8_t> tail(tail_size);
  auto got = pread_full(fd, tail.data(), tail.size(), tail_at);
  if (!got) return fail(got.error());
  if (*got != tail.size()) return fail("the file changed while it was read");
  // The last end record whose comment reaches exactly to the end of the file,
  // else the last one at all.
  std::optional<std::size_t> end;
  // The index is lowered before the body runs: a tail of exactly kEndSize bytes starts at 1 and
  // tests index 0 only. No tested index lets the fixed part of the record run past the buffer.
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (get32(&tail[i]) != kEndSig) continue;
    if (!end) end = i;
    // The signature's four bytes may also occur inside a comment. A record starting 30 bytes
    // before a tail's end must therefore announce a comment of 30 - kEndSize bytes to be taken at
    // once.
    if (i + kEndSize + get16(&tail[i + 20]) == tail.size()) {
      end = i;
      break;
    }
  }
  if (!end) return fail("no end of central directory record");
  const std::uint8_t* e = &tail[*end];
  if (get16(e + 4) != 0 || get16(e + 6) != 0) return fail("archives split over several disks are not supported");
  Directory dir{get16(e + 10), get32(e + 12), get32(e + 16)};
  const std::uint64_t end_at = tail_at + *end;
  // The ZIP64 locator, where there is one, sits directly before the end record. Without its
  // signature the 32-bit values stand.
  if (end_at >= kLocator64Size) {
    std::array<std::uint8_t, kLocator64Size> loc{};
    auto read = pread_full(fd, loc.data(), loc.size(), end_at - kLocator64Size);
    if (!read) return fail(read.error());
    if (*read == loc.size() && get32(loc.data()) == kLocator64Sig) {
      const std::uint64_t at = get64(loc.data() + 8);
      std::array<std::uint8_t, kEnd64Size> rec{};
      auto got64 = pread_full(fd, rec.data(), rec.size(), at);
      if (!got64) return fail(got64.error());
      if (*got64 != rec.size() || get32(rec.data()) != kEnd64Sig) return fail("the ZIP64 end record is missing");
      dir = Directory{get64(rec.data() + 32), get64(rec.data() + 40), get64(rec.data() + 48)};
    }
  }
  // The offset is tested first so that the subtraction cannot wrap. In a file of 100 bytes, offset
  // 90 with size 20 fails because 20 is more than the 10 bytes left.
  if (dir.offset > file_size || dir.size > file_size - dir.offset) return fail("the central directory lies outside the file");
  if (dir.size > kMaxDirectory) return fail("the central directory is too large");
  return dir;
}

// The ZIP64 extra field's values for the 32-bit fields that hold the marker.
bool apply_zip64(std::span<const std::uint8_t> extra, ZipMember& m, std::uint64_t& local, bool need_size,
                 bool need_packed, bool need_local) {
  // Extra data is a chain of blocks, each with a 2-byte id and a 2-byte length before its content.
  // Other ids are stepped over, and a block that overruns the span makes the member unusable.
  std::size_t i = 0;
  while (i + 4 <= extra.size()) {
    const std::uint16_t id = get16(&extra[i]);
    const std::uint16_t len = get16(&extra[i + 2]);
    if (i + 4 + len > extra.size()) return false;
    if (id == kZip64Extra) {
      const std::uint8_t* p = &extra[i + 4];
      std::size_t left = len;
      // The block holds values only for marked fields, in the fixed order size, packed size, local
      // offset. If just size and offset are marked, its first 8 bytes are the size and the next 8
      // the offset, so the order of the three calls below matters.
      auto take = [&](std::uint64_t& into) {
        if (left < 8) return false;
        into = get64(p);
        p += 8;
        left -= 8;
        return true;
      };
      if (need_size && !take(m.size)) return false;
      if (need_packed && !take(m.packed)) return false;
      if (need_local && !take(local)) return false;
      return true;
    }
    i += 4 + len;
  }
  // Having no ZIP64 block is fine only when no field held the marker.
  return !need_size && !need_packed && !need_local;
}

}  // namespace

// The state of one sequential pass over a member. Unread input stays in buf between calls to
// pull(), with z pointing into it, so both must live equally long.
struct ZipReader::Cursor {
  const ZipMember* member = nullptr;
  z_stream z{};
  bool inflating = false;
  std::uint64_t in = 0;   // packed bytes consumed from the file
  std::uint64_t out = 0;  // content bytes produced
  std::uint32_t crc = 0;
  bool ended = false;  // the deflate stream said it is complete
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kChunk);

  ~Cursor() {
    // inflateEnd may only see a stream that inflateInit2 set up, which is what the flag records.
    if (inflating) inflateEnd(&z);
  }
};

// Defined here because destroying cursor_ needs the complete Cursor type, which the header only
// declares.
ZipReader::~ZipReader() = default;

Result<std::unique_ptr<ZipReader>> ZipReader::open(UniqueFd file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a plain file");
  std::unique_ptr<ZipReader> r(new ZipReader());
  r->file_ = std::move(file);
  r->file_size_ = static_cast<std::uint64_t>(st.st_size);
  const int fd = r->file_.get();
  auto dir = find_directory(fd, r->file_size_);
  if (!dir) return fail(dir.error());
  std::vector<std::uint8_t> cd(dir->size);
  auto got = pread_full(fd, cd.data(), cd.size(), dir->offset);
  if (!got) return fail(got.error());
  if (*got != cd.size()) return fail("the file changed while it was read");

  std::size_t i = 0;
  std::uint64_t seen = 0;
  std::array<std::uint8_t, kLocalSize> local{};
  // Stops at the listed count or when no full record fits. The check after the loop turns a short
  // count into an error, while bytes left after the last counted record are ignored.
  while (i + kCentralSize <= cd.size() && seen < dir->count) {
    const std::uint8_t* h = &cd[i];
    if (get32(h) != kCentralSig) return fail("the central directory is damaged");
    const std::size_t name_len = get16(h + 28), extra_len = get16(h + 30), comment_len = get16(h + 32);
    // Checked before the name and extra field are touched, since both are views straight into cd.
    if (i + kCentralSize + name_len + extra_len + comment_len > cd.size())
      return fail("the central directory is damaged");
    ++seen;
    ZipMember m;
    m.flags = get16(h + 8);
    m.method = get16(h + 10);
    m.crc = get32(h + 16);
    m.packed = get32(h + 20);
    m.size = get32(h + 24);
    std::uint64_t local_at = get32(h + 42);
    const std::string_view raw(reinterpret_cast<const char*>(h + kCentralSize), name_len);
    m.name = (m.flags & kFlagUtf8) ? to_valid_utf8(raw) : cp437_to_utf8(raw);
    const std::span<const std::uint8_t> extra(h + kCentralSize + name_len, extra_len);
    // Advanced before any of the skips below, so that a left-out member does not stall the walk.
    i += kCentralSize + name_len + extra_len + comment_len;
    // The three marker tests are evaluated before the call overwrites the values they look at.
    const bool usable = apply_zip64(extra, m, local_at, m.size == kMax32, m.packed == kMax32, local_at == kMax32);
    if (!usable || m.name.ends_with('/') || m.name.ends_with('\\')) continue;
    // The data starts after the local header's own name and extra field.
    auto read = pread_full(fd, local.data(), local.size(), local_at);
    // An unreadable local header costs only this member; the rest of the archive stays available.
    if (!read || *read != local.size() || get32(local.data()) != kLocalSig) continue;
    m.data = local_at + kLocalSize + get16(local.data() + 26) + get16(local.data() + 28);
    // Keeps the whole packed range of every listed member inside the file as measured at open.
    if (m.data > r->file_size_ || m.packed > r->file_size_ - m.data) continue;
    // emplace keeps an existing entry, so the first of several equal names wins the lookup while
    // all of them stay in members_. An index is stored because the vector may still move its
    // elements.
    r->by_name_.emplace(m.name, r->members_.size());
    r->members_.push_back(std::move(m));
  }
  if (seen != dir->count) return fail("the central directory is damaged");
  return r;
}

const ZipMember* ZipReader::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : &members_[it->second];
}

// The refusals come before cursor_ is replaced, so asking for an unsupported member leaves the
// position in another one intact.
Status ZipReader::start(const ZipMember& m) {
  if (m.flags & kFlagEncrypted) return fail(m.name + " is encrypted, which this cannot read");
  if (m.method != kStored && m.method != kDeflated)
    return fail(m.name + " uses compression method " + std::to_string(m.method) + ", which this cannot read");
  // Stored content is its packed form, so equal sizes let pull() and read() agree on where it
  // ends.
  if (m.method == kStored && m.packed != m.size) return fail(m.name + " is damaged: its sizes disagree");
  cursor_ = std::make_unique<Cursor>();
  cursor_->member = &m;
  cursor_->crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  if (m.method == kDeflated) {
    // Negative window bits select raw deflate data without a zlib header or trailer, which is how
    // zip holds it.
    if (inflateInit2(&cursor_->z, -MAX_WBITS) != Z_OK) {
      cursor_.reset();
      return fail("the inflater could not start");
    }
    cursor_->inflating = true;
  }
  return {};
}

// Produces up to `n` content bytes; fewer only where the data ends.
Result<std::size_t> ZipReader::pull(std::uint8_t* out, std::size_t n) {
  Cursor& c = *cursor_;
  const ZipMember& m = *c.member;
  std::size_t made = 0;
  if (m.method == kStored) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, m.packed - c.in));
    auto got = pread_full(file_.get(), out, want, m.data + c.in);
    if (!got) return fail(got.error());
    c.in += *got;
    made = *got;
  } else {
    c.z.next_out = out;
    c.z.avail_out = static_cast<uInt>(n);
    while (c.z.avail_out > 0 && !c.ended) {
      // Refills only once the inflater has used up the buffer, as a refill overwrites it from the
      // start.
      if (c.z.avail_in == 0 && c.in < m.packed) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(c.buf.size(), m.packed - c.in));
        auto got = pread_full(file_.get(), c.buf.data(), want, m.data + c.in);
        if (!got) return fail(got.error());
        if (*got == 0) return fail(m.name + " is damaged: its data ends early");
        c.in += *got;
        c.z.next_in = c.buf.data();
        c.z.avail_in = static_cast<uInt>(*got);
      }
      const int rc = inflate(&c.z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // The stream may end before `n` bytes are made; the caller then gets a short count, or 0
        // on the next call.
        c.ended = true;
      } else if (rc == Z_BUF_ERROR && c.z.avail_in == 0 && c.in >= m.packed) {
        return fail(m.name + " is damaged: its data ends early");
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(m.name + " is damaged: " + (c.z.msg ? c.z.msg : "the deflate data is invalid"));
      }
    }
    made = n - c.z.avail_out;
  }
  // The CRC runs over content in order, so skipped bytes must pass through here as well.
  c.crc = static_cast<std::uint32_t>(crc32(c.crc, out, static_cast<uInt>(made)));
  c.out += made;
  return made;
}

// At the listed size: nothing may follow, and the CRC must match.
Status ZipReader::finish() {
  Cursor& c = *cursor_;
  const ZipMember& m = *c.member;
  // Output can be exactly full before inflate has met the end marker of the stream. Asking for one
  // more byte makes it read on: 0 bytes with `ended` set is the good outcome.
  if (m.method == kDeflated && !c.ended) {
    std::uint8_t extra = 0;
    auto more = pull(&extra, 1);
    if (!more) return fail(more.error());
    if (*more > 0) return fail(m.name + " is damaged: it holds more than its listed size");
    if (!c.ended) return fail(m.name + " is damaged: its data ends early");
  }
  if (c.crc != m.crc) return fail(m.name + " is damaged: its CRC-32 does not match");
  return {};
}

// After bytes 0 to 40,000 of a member, a read at 40,000 continues, one at 70,000 first discards
// 30,000 bytes, and one at 10,000 starts over.
Result<Bytes> ZipReader::read(const ZipMember& m, std::uint64_t offset, std::uint64_t length) {
  if (offset >= m.size) return Bytes{};
  const std::uint64_t want = std::min(length, m.size - offset);
  // Members are told apart by address, so callers must pass the reader's own ZipMember and not a
  // copy to continue a read.
  if (!cursor_ || cursor_->member != &m || cursor_->out > offset) {
    if (auto started = start(m); !started) return fail(started.error());
  }
  // Any failure leaves no half-used inflater behind.
  struct Drop {
    std::unique_ptr<Cursor>& cursor;
    bool keep = false;
    ~Drop() {
      if (!keep) cursor.reset();
    }
  } drop{cursor_};
  std::vector<std::uint8_t> skip;
  while (cursor_->out < offset) {
    skip.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, offset - cursor_->out)));
    auto made = pull(skip.data(), skip.size());
    if (!made) return fail(made.error());
    if (*made == 0) return fail(m.name + " is damaged: its data ends early");
  }
  Bytes out;
  // The reservation is capped because the listed size is only a claim until the data is produced;
  // beyond it the vector grows step by step.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(want, 1u << 20)));
  while (out.size() < want) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, want - at)));
    auto made = pull(out.data() + at, out.size() - at);
    if (!made) return fail(made.error());
    out.resize(at + *made);
    if (*made == 0) return fail(m.name + " is damaged: its data ends early");
  }
  // The CRC covers the whole content and can be compared only here. A read that stops earlier
  // keeps the cursor and returns bytes not yet covered by that comparison.
  if (cursor_->out == m.size) {
    if (auto done = finish(); !done) return fail(done.error());
    return out;  // the cursor is dropped: a new read of this member starts over
  }
  drop.keep = true;
  return out;
}

}  // namespace varnoke
