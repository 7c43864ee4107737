// The zip reader and writer on real archives: archives made by python's
// zipfile are read (ZIP64, code page 437 names, damaged members), archives
// we write pass unzip, zipinfo, python and bsdtar, and each reads the other.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <ctime>
#include <numeric>

#include "archive_tools.hpp"
#include "files/zip_format.hpp"
#include "files/zip_reader.hpp"
#include "files/zip_writer.hpp"

namespace varnoke {
namespace {

using namespace varnoke::testing;

// Checks the zip reader and writer against other programs and against each other. Python builds or
// patches the archives the reader gets, and the writer's output goes through command line tools
// and, in several tests, back through the reader. Tests that write first do so in an inner block,
// so the writer is finished and destroyed before the file is opened again. A failed open is
// recorded here and gives null, so callers assert the pointer before using it.
std::unique_ptr<ZipReader> open_zip(const fs::path& p) {
  auto r = ZipReader::open(UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::move(*r) : nullptr;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Truncates an existing file, so the archive starts at offset 0.
ZipWriter writer_at(const fs::path& p) { return ZipWriter(UniqueFd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644))); }

// Only a view: the string has to live until the call that takes the span has returned.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DosTime, IsTheUtcCalendarOfTheSecondsWithinTheZipYears) {
  struct Case {
    std::int64_t seconds;
    std::optional<std::tuple<int, int, int, int, int, int>> utc;
  };
  // The year is stored in 7 bits counted from 1980, so the range ends with 1980 + 127 = 2107. The
  // cases sit on both sides of each end, and the int64 limits check that extreme input gives no
  // value either.
  const Case cases[] = {
      {1700000000, {{2023, 11, 14, 22, 13, 20}}},
      {315532800, {{1980, 1, 1, 0, 0, 0}}},
      {315532799, std::nullopt},                    // 1979-12-31 23:59:59
      {4354819199, {{2107, 12, 31, 23, 59, 58}}},   // odd seconds round down
      {4354819200, std::nullopt},                   // 2108-01-01
      {0, std::nullopt},
      {-86400, std::nullopt},
      {INT64_MAX, std::nullopt},
      {INT64_MIN, std::nullopt},
  };
  for (const Case& c : cases) {
    auto t = zip::dos_time_utc(c.seconds);
    // Stops the test on a mismatch, so c.utc is known to hold a value once t does.
    ASSERT_EQ(t.has_value(), c.utc.has_value()) << c.seconds;
    if (!t) continue;
    auto [y, mo, d, h, mi, s] = *c.utc;
    // For 2023-11-14 this is 43 << 9 | 11 << 5 | 14 = 22382.
    EXPECT_EQ(t->date, ((y - 1980) << 9) | (mo << 5) | d) << c.seconds;
    // Seconds are stored halved to fit 5 bits: 59 becomes 29 and reads back as 58.
    EXPECT_EQ(t->time, (h << 11) | (mi << 5) | (s / 2)) << c.seconds;
  }
}

TEST(ZipReader, ReadsSeventyThousandMembersOfPythonsZipfileAndCodePage437Names) {
  TempDir dir;
  const fs::path zip = dir / "many.zip";
  // 70000 members are more than the 65535 that the 16-bit count in the plain end record can hold,
  // so the reader has to use the ZIP64 one.
  auto made = python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(70000):
        z.writestr('m/%05d.eml' % i, 'Subject: %d\r\n\r\nbody %d\r\n' % (i, i))
    z.writestr('folder/', '')
    z.writestr('cafX.txt', 'stored', compress_type=zipfile.ZIP_STORED)
    z.writestr('Grüße.eml', 'utf8 name')
)", zip);
  ASSERT_EQ(made.status, 0) << made.out;
  // Python writes ASCII names without the UTF-8 flag: 0x82 is é in code page 437.
  ASSERT_EQ(patch(zip, "cafX.txt", "caf\x82.txt"), 2);
  auto r = open_zip(zip);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->members().size(), 70002u);  // the folder is left out
  EXPECT_EQ(r->members()[0].name, "m/00000.eml");
  // The folder entry was written before this one, so leaving it out moves this member to index
  // 70000.
  EXPECT_EQ(r->members()[70000].name, "café.txt");
  EXPECT_EQ(r->members()[70001].name, "Grüße.eml");
  const ZipMember* last = r->find("m/69999.eml");
  ASSERT_TRUE(last);
  auto got = r->read(*last, 0, last->size);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text(*got), "Subject: 69999\r\n\r\nbody 69999\r\n");
  // Asks for 100 bytes of a 6-byte member: a range past the end comes back short and is no error.
  // This member is also stored, not deflated.
  auto stored = r->read(*r->find("café.txt"), 0, 100);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(text(*stored), "stored");
}

// A one-member archive by python whose directory and local header fields are
// then changed as `change` says.
fs::path damaged(const TempDir& dir, const std::string& field, const std::string& change) {
  // Cases with the same field share a file name, and Python's mode 'w' replaces the earlier
  // archive.
  const fs::path zip = dir / (field + ".zip");
  // The arguments are spliced into the script: field picks the offset, and change is a Python
  // expression over v, the old value. Both headers get the same new value, so they still agree
  // with each other and only the unchanged data contradicts them.
  auto made = python(R"(
import sys, zipfile, struct
p = sys.argv[1]
with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.eml', b'From: a\r\n\r\n' + b'hello world, hello mail\r\n' * 4000)
b = bytearray(open(p, 'rb').read())
for sig, offs in ((b'PK\x01\x02', {'crc': 16, 'size': 24}), (b'PK\x03\x04', {'crc': 14, 'size': 22})):
    o = b.find(sig) + offs[')" + field + R"(']
    v = struct.unpack_from('<I', b, o)[0]
    struct.pack_into('<I', b, o, )" + change + R"()
open(p, 'wb').write(b)
)", zip);
  EXPECT_EQ(made.status, 0) << made.out;
  return zip;
}

TEST(ZipReader, RefusesDamagedMembers) {
  TempDir dir;
  struct Case {
    std::string field, change, error;
  };
  // The member really holds 11 + 25 * 4000 = 100011 bytes, so the two size cases list 99911 and
  // 100111.
  const Case cases[] = {
      {"crc", "v ^ 1", "a.eml is damaged: its CRC-32 does not match"},
      // The data inflates to more than the directory says.
      {"size", "v - 100", "a.eml is damaged: it holds more than its listed size"},
      {"size", "v + 100", "a.eml is damaged: its data ends early"},
  };
  for (const Case& c : cases) {
    // Opening still succeeds, because the damage shows only when the data is read.
    auto r = open_zip(damaged(dir, c.field, c.change));
    ASSERT_TRUE(r);
    const ZipMember& m = r->members().at(0);
    // Reads the whole listed size, since a CRC-32 can be compared only after the last byte.
    auto got = r->read(m, 0, m.size);
    ASSERT_FALSE(got) << c.field << " " << c.change;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(ZipReader, RefusesWhatIsNoZipArchive) {
  TempDir dir;
  spit(dir / "x.zip", "this is not an archive at all, just some text that is long enough");
  auto r = ZipReader::open(UniqueFd(::open((dir / "x.zip").c_str(), O_RDONLY)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no end of central directory record");
  // Two bytes are less than the 22 bytes of the smallest end record, so this checks input too
  // short to search.
  spit(dir / "y.zip", "PK");
  EXPECT_FALSE(ZipReader::open(UniqueFd(::open((dir / "y.zip").c_str(), O_RDONLY))));
}

TEST(ZipReader, ConsecutiveRangesEqualTheWholeAndAnyRangeItsSlice) {
  TempDir dir;
  const fs::path zip = dir / "big.zip";
  std::string body;
  // Each entry gets a different number, because 104729 is prime and fewer entries than that are
  // needed to pass 3,000,000 bytes. A range read from the wrong place would therefore not match by
  // chance.
  for (int i = 0; body.size() < 3'000'000; ++i) body += "From x@y Mon Jan  1 00:00:00 2024\nSubject: " + std::to_string(i * 7919 % 104729) + "\n\n";
  {
    ZipWriter w = writer_at(zip);
    ASSERT_TRUE(w.add_file("Inbox.mbox", {}, bytes_of(body)));
    ASSERT_TRUE(w.add_file("stored-looking.txt", {}, bytes_of("x")));
    ASSERT_TRUE(w.finish());
  }
  auto r = open_zip(zip);
  ASSERT_TRUE(r);
  const ZipMember& m = *r->find("Inbox.mbox");
  ASSERT_EQ(m.size, body.size());
  // The steps cut the text at points unrelated to its entries, and the last range may run past the
  // end.
  for (std::uint64_t step : {65536ull, 1'000'003ull}) {
    std::string joined;
    for (std::uint64_t at = 0; at < m.size; at += step) {
      auto got = r->read(m, at, step);
      ASSERT_TRUE(got) << got.error();
      joined += text(*got);
    }
    // Compared as a bool so that a failure does not print two strings of 3 MB.
    EXPECT_TRUE(joined == body) << "step " << step;
  }
  // Backwards, forwards past the end, and across another member's read.
  for (auto [offset, length] : {std::pair{2'500'000ull, 12345ull}, {17ull, 100ull}, {2'999'990ull, 1000ull},
                                {5'000'000ull, 10ull}}) {
    // Reading another member in between means that the next range cannot depend on where the last
    // read of m stopped.
    ASSERT_TRUE(r->read(*r->find("stored-looking.txt"), 0, 1));
    auto got = r->read(m, offset, length);
    ASSERT_TRUE(got) << got.error();
    // A range that starts past the end is an empty success. The condition is needed because substr
    // throws for an offset beyond the size.
    EXPECT_EQ(text(*got), offset < body.size() ? body.substr(offset, length) : "") << offset;
  }
}

// Runs its tests in a zone away from UTC, so a writer that used local time would give other dates
// than the ones expected. The zone belongs to the whole process, so TearDown has to put it back
// for later tests.
class ZipWriterTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Times must come from the UTC fields, whatever the local zone.
    const char* tz = std::getenv("TZ");
    // Copies the text, because the pointer from getenv may no longer hold once setenv changes the
    // variable. No value means that TZ was unset, which is restored differently from an empty one.
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_tz_) ::setenv("TZ", saved_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  TempDir dir;

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(ZipWriterTools, ASmallArchivePassesUnzipZipinfoPythonAndBsdtar) {
  const fs::path zip = dir / "small.zip";
  {
    ZipWriter w = writer_at(zip);
    ASSERT_TRUE(w.add_dir("INBOX/"));
    ASSERT_TRUE(w.add_file("INBOX/cur/1.eml", *zip::dos_time_utc(1700000000), bytes_of("Subject: one\r\n\r\nhi\r\n")));
    ASSERT_TRUE(w.add_file("Ελληνικά/2.eml", {}, bytes_of("Subject: two\r\n\r\n")));
    // The odd second is rounded down, so this member is listed with the same 22:13:20 as 1.eml.
    ASSERT_TRUE(w.add_file("empty.eml", *zip::dos_time_utc(1700000001), {}));
    // A refused duplicate writes no second entry, and the archive can still be finished with its
    // four.
    auto twice = w.add_file("INBOX/cur/1.eml", {}, bytes_of("again"));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "INBOX/cur/1.eml is already in the archive");
    ASSERT_TRUE(w.finish());
  }
  auto unzip = run("unzip -t '" + zip.string() + "'");
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;

  // In New York 1700000000 is 17:13:20, so a listing of 221320 shows that the stored fields are
  // UTC. Entries without a time show the start of 1980.
  auto info = run("TZ=America/New_York zipinfo -T '" + zip.string() + "'");
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("drwxr-xr-x"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("-rw-r--r--"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("20231114.221320 INBOX/cur/1.eml"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("19800101.000000 INBOX/"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("4 files"), std::string::npos) << info.out;

  // The upper 16 bits of external_attr hold the Unix mode. In the list below, compression type 0
  // is stored and 8 is deflated, and even the empty file is marked 8.
  auto py = python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename, i.date_time, oct(i.external_attr >> 16), i.compress_type, len(z.read(i)))
)", zip);
  EXPECT_EQ(py.status, 0) << py.out;
  EXPECT_EQ(py.out,
            "INBOX/ (1980, 1, 1, 0, 0, 0) 0o40755 0 0\n"
            "INBOX/cur/1.eml (2023, 11, 14, 22, 13, 20) 0o100644 8 20\n"
            "Ελληνικά/2.eml (1980, 1, 1, 0, 0, 0) 0o100644 8 16\n"
            "empty.eml (2023, 11, 14, 22, 13, 20) 0o100644 8 0\n");

  auto bsdtar = run("bsdtar -tvf '" + zip.string() + "'");
  EXPECT_EQ(bsdtar.status, 0) << bsdtar.out;
  EXPECT_NE(bsdtar.out.find("Ελληνικά/2.eml"), std::string::npos) << bsdtar.out;
  EXPECT_NE(bsdtar.out.find("-rw-r--r--"), std::string::npos) << bsdtar.out;
}

TEST_F(ZipWriterTools, SeventyThousandMembersGetTheZip64EndRecordEveryToolLists) {
  const fs::path zip = dir / "many.zip";
  {
    ZipWriter w = writer_at(zip);
    for (int i = 0; i < 70000; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      ASSERT_TRUE(w.add_file("cur/" + std::to_string(i) + ".eml", {}, bytes_of(line)));
    }
    ASSERT_TRUE(w.finish());
  }
  const std::string bytes = slurp(zip);
  // PK 6 6 opens the ZIP64 end record and PK 6 7 the locator that points to it. They are needed as
  // 70000 does not fit the 16-bit count.
  EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
  EXPECT_NE(bytes.find(std::string("PK\x06\x07", 4)), std::string::npos);
  EXPECT_EQ(run("unzip -tq '" + zip.string() + "'").status, 0);
  // The tools print one name per line, so the line count is the number of members they found.
  EXPECT_EQ(run("zipinfo -1 '" + zip.string() + "' | wc -l").out, "70000\n");
  EXPECT_EQ(run("bsdtar -tf '" + zip.string() + "' | wc -l").out, "70000\n");
  auto py = python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(len(z.infolist()), z.read('cur/69999.eml'))\n", zip);
  EXPECT_EQ(py.out, "70000 b'line 69999\\n'\n");
  auto r = open_zip(zip);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->members().size(), 70000u);
}

TEST_F(ZipWriterTools, AFailedMemberLeavesAnArchiveOfTheOnesBefore) {
  const fs::path zip = dir / "partial.zip";
  {
    ZipWriter w = writer_at(zip);
    ASSERT_TRUE(w.add_file("a.eml", {}, bytes_of("first")));
    // Announces 10 bytes. The first write brings 5, and the second would make 15, so it is refused
    // and the whole member is dropped without an end_file.
    ASSERT_TRUE(w.begin_file("b.eml", {}, 10));
    ASSERT_TRUE(w.write(bytes_of("12345")));
    auto over = w.write(bytes_of("6789012345"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "b.eml is longer than announced");
    // The name is free again, and later members follow the good ones.
    ASSERT_TRUE(w.add_file("b.eml", {}, bytes_of("second")));
    ASSERT_TRUE(w.finish());
  }
  auto py = python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint([(n, z.read(n)) for n in z.namelist()])\n", zip);
  EXPECT_EQ(py.out, "[('a.eml', b'first'), ('b.eml', b'second')]\n") << py.out;
}

// Deflated zeros: the writer's streaming call with the length announced.
// Everything past 4 GiB needs ZIP64 in the local header and the directory.
TEST_F(ZipWriterTools, AMemberOverFourGibibytes) {
  const fs::path zip = dir / "huge.zip";
  // 4 GiB plus 1 MiB, just past what a 32-bit size can hold.
  const std::uint64_t size = (4ull << 30) + (1ull << 20);
  {
    ZipWriter w = writer_at(zip);
    ASSERT_TRUE(w.add_file("before.eml", {}, bytes_of("small")));
    ASSERT_TRUE(w.begin_file("zeros.mbox", *zip::dos_time_utc(1700000000), size));
    const std::vector<std::uint8_t> chunk(8u << 20, 0);
    // Writes the same 8 MiB buffer 512 times for the 4 GiB, then its first 1 MiB.
    for (std::uint64_t done = 0; done < size; done += chunk.size()) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
      ASSERT_TRUE(w.write({chunk.data(), n}));
    }
    ASSERT_TRUE(w.end_file());
    ASSERT_TRUE(w.add_file("after.eml", {}, bytes_of("small too")));
    ASSERT_TRUE(w.finish());
  }
  // Lists all sizes but reads only the member after the huge one, which shows that its offset is
  // right.
  auto py = python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, i.file_size, i.date_time)
    print(z.read('after.eml'))
)", zip);
  EXPECT_EQ(py.status, 0) << py.out;
  EXPECT_EQ(py.out, "before.eml 5 (1980, 1, 1, 0, 0, 0)\nzeros.mbox " + std::to_string(size) +
                        " (2023, 11, 14, 22, 13, 20)\nafter.eml 9 (1980, 1, 1, 0, 0, 0)\nb'small too'\n");
  auto unzip = run("unzip -tq '" + zip.string() + "'");
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  // Our reader takes the sizes and offsets from the ZIP64 fields (inflating
  // it all again would only repeat what unzip just checked).
  auto r = open_zip(zip);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->find("zeros.mbox")->size, size);
  auto after = r->read(*r->find("after.eml"), 0, 100);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(text(*after), "small too");
}

// Small members carry no ZIP64 field; one just past the local header's limit does.
TEST(ZipWriter, LocalZip64OnlyWhereTheDataCanPassItsFields) {
  TempDir dir;
  const fs::path zip = dir / "flags.zip";
  {
    ZipWriter w = writer_at(zip);
    ASSERT_TRUE(w.add_file("small", {}, bytes_of("abc")));
    // No size is announced, so the writer cannot know that the data will fit 32 bits and has to
    // reserve a ZIP64 field. The member is left open, and finish closes it.
    ASSERT_TRUE(w.begin_file("unknown", {}, std::nullopt));
    ASSERT_TRUE(w.write(bytes_of("pieces")));
    ASSERT_TRUE(w.finish());
  }
  const std::string bytes = slurp(zip);
  ASSERT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(zip::get16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 4), zip::kVersionDeflate);
  EXPECT_EQ(zip::get16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 28), 0);  // no extra field
  // The search starts at 4 to pass over the signature of the first header.
  const std::size_t second = bytes.find(std::string("PK\x03\x04", 4), 4);
  ASSERT_NE(second, std::string::npos);
  const auto* h = reinterpret_cast<const std::uint8_t*>(bytes.data()) + second;
  EXPECT_EQ(zip::get16(h + 4), zip::kVersionZip64);
  // The 32-bit size holds its largest value, which tells readers to take the real one from the
  // ZIP64 field.
  EXPECT_EQ(zip::get32(h + 18), zip::kMax32);
  // 2 bytes of id, 2 of length and two 8-byte sizes make 20.
  EXPECT_EQ(zip::get16(h + 28), 20);
  // The extra field follows the 30-byte fixed header and the 7 letters of "unknown".
  EXPECT_EQ(zip::get16(h + 30 + 7), zip::kZip64Extra);
  EXPECT_EQ(zip::get64(h + 30 + 7 + 4), 6u);  // the real size, written in place
  EXPECT_EQ(run("unzip -tq '" + zip.string() + "'").status, 0);
}

}  // namespace
}  // namespace varnoke
