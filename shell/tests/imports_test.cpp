// Import sources on real files: tar and gzipped tar archives unpacked by the
// keep rules, zip archives read in place, ranged and capped reads, and what
// a failed unpacking or a close leaves behind.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <future>

#include "archive_tools.hpp"
#include "files/file_io.hpp"
#include "files/imports.hpp"

namespace varnoke {
namespace {

using namespace varnoke::testing;

// Builds tar, zip and plain folders in a temporary directory, opens them through one shared
// `Imports` object, and checks the listing, the bytes and the error texts that come back. An open
// yields a `Picked` with a token and sorted or given-order entries; later reads name that token
// and a listed path until it is closed. Archive tests also look at the per-process folder in the
// cache, which must be empty or gone after a failure or the last close. The helpers turn listings
// and bytes into strings, so that whole results compare in one expectation.
struct TarItem {
  std::string path;
  // The bytes of a regular file, or the link target when `type` is AE_IFLNK; a folder's content is
  // not written.
  std::string content;
  unsigned type = AE_IFREG;
};

// A tar archive written by libarchive, gzipped when `gzip`.
void write_tar(const fs::path& p, const std::vector<TarItem>& items, bool gzip = false) {
  // libarchive needs the format and filter chosen before the file is opened, and each header
  // written before its data. The ASSERT below leaves only this helper, so a caller goes on after a
  // failed open.
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  ASSERT_EQ(archive_write_open_filename(a, p.c_str()), ARCHIVE_OK);
  for (const TarItem& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.path.c_str());
    archive_entry_set_filetype(e, item.type);
    archive_entry_set_perm(e, 0644);
    if (item.type == AE_IFLNK) archive_entry_set_symlink(e, item.content.c_str());
    // The size goes into the header ahead of the data. Links and folders carry no data, so theirs
    // is 0 even when `content` holds a link target.
    archive_entry_set_size(e, item.type == AE_IFREG ? static_cast<la_int64_t>(item.content.size()) : 0);
    archive_write_header(a, e);
    if (item.type == AE_IFREG) archive_write_data(a, item.content.data(), item.content.size());
    archive_entry_free(e);
  }
  // Closing writes out what is still buffered and the end of the archive, so the file is complete
  // when the caller opens it.
  archive_write_close(a);
  archive_write_free(a);
}

// Keeps the order of the entries, so comparing the result checks sorting as well as membership.
std::vector<std::string> paths_of(const Picked& p) {
  std::vector<std::string> out;
  for (const Entry& e : p.entries) out.push_back(e.path);
  return out;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Each test gets a new directory and a new `Imports`. `imports` is declared after `dir` and is
// therefore destroyed first, while the directory still exists.
class ImportsTest : public ::testing::Test {
 protected:
  // Must match the folder name that unpacking uses: process 4242 gives cache/import-4242. The
  // checks for leftovers look here.
  fs::path pid_folder() const { return cache() / ("import-" + std::to_string(::getpid())); }
  fs::path cache() const { return dir / "cache"; }
  TempDir dir;
  Imports imports;
};

// The items pair each kept kind with near misses: a message in `new` stays but one in `tmp` goes,
// and `Info.plist` stays but `.DS_Store` beside it goes. `CUR` and `.EML` show that case does not
// matter for these names.
TEST_F(ImportsTest, TarKeepsMailFilesByTheirNamesAndWritesThemSafely) {
  const std::vector<TarItem> items{
      {"./././Profile/Inbox", "From a\n"},             // mbox without an extension
      {"Profile/Inbox.sbd/Lists", "From b\n"},         // also below an .sbd folder
      {"Profile/Inbox.msf", "index"},
      {"Profile/notes.txt", "text"},
      {"Profile/photo.JPG", "jpeg"},
      {"mail/example.org/alice/CUR/1700.M1P2.host:2,S", "Subject: maildir\n"},
      {"mail/example.org/alice/new/1701.M2.host", "Subject: new\n"},
      {"mail/example.org/alice/tmp/1702.M3.host", "Subject: tmp\n"},
      {"mail/example.org/alice/.Sent/maildirfolder", ""},
      {"mail/example.org/alice/subscriptions", "Sent\n"},
      {"Work.mbox/Messages/1.emlx", "12\nSubject: x\n"},
      {"Work.mbox/Info.plist", "<plist/>"},
      {"Work.mbox/.DS_Store", "junk"},
      {"loose/a.EML", "Subject: a\n"},
      {"loose/b.mbx", "From c\n"},
      {"../escape.eml", "no"},
      {"a/../../escape2.eml", "no"},
      {"Profile/Trash", "", AE_IFDIR},
      {"Profile/link", "/etc/passwd", AE_IFLNK},
  };
  for (std::string_view name : {"backup.tar", "backup.TGZ", "backup.tar.gz", "backup.tar.bz2"}) {
    const fs::path archive = dir / name;
    // Only the .TGZ and .tar.gz names get gzip data. The .tar.bz2 name holds an uncompressed tar
    // and must open all the same, so the name's ending does not decide how the data is decoded.
    write_tar(archive, items, !std::string_view(name).ends_with(".tar") && !std::string_view(name).ends_with("bz2"));
    auto picked = imports.open_archive(archive, cache());
    ASSERT_TRUE(picked) << name << ": " << picked.error();
    EXPECT_EQ(picked->name, name);
    // The listing is in byte order, not archive order: capitals sort before small letters, so
    // `Work.mbox` precedes `loose`. The leading `./././` is gone from the first path, and the
    // folder and the symlink are not listed.
    EXPECT_EQ(paths_of(*picked), (std::vector<std::string>{
                                     "Profile/Inbox",
                                     "Profile/Inbox.sbd/Lists",
                                     "Work.mbox/Info.plist",
                                     "Work.mbox/Messages/1.emlx",
                                     "loose/a.EML",
                                     "loose/b.mbx",
                                     "mail/example.org/alice/.Sent/maildirfolder",
                                     "mail/example.org/alice/CUR/1700.M1P2.host:2,S",
                                     "mail/example.org/alice/new/1701.M2.host",
                                     "mail/example.org/alice/subscriptions",
                                 }))
        << name;
    auto read = imports.read(picked->token, "Profile/Inbox.sbd/Lists");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(text(*read), "From b\n");
    EXPECT_FALSE(fs::exists(dir / "escape.eml"));
    EXPECT_FALSE(fs::exists(cache() / "escape2.eml"));
    imports.close(picked->token);
  }
  // Every close removed its folder, and the last one the process's folder.
  EXPECT_FALSE(fs::exists(pid_folder()));
}

TEST_F(ImportsTest, AFailedUnpackingFailsThePickAndLeavesNothing) {
  std::string body(200000, 'x');
  for (std::size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  write_tar(dir / "good.tar.gz", {{"Inbox", body}, {"Sent", body}}, true);
  const std::string gz = slurp(dir / "good.tar.gz");
  // The gzip header is intact and the stream stops halfway, so the damage shows only while
  // decompressing.
  spit(dir / "truncated.tar.gz", gz.substr(0, gz.size() / 2));
  write_tar(dir / "plain.tar", {{"Inbox", "From a\n"}});
  std::string tar = slurp(dir / "plain.tar");
  // Bytes 148 to 155 of a tar header hold its checksum, so changing byte 150 makes the first
  // header disagree with its own sum.
  tar[150] = static_cast<char>(tar[150] ^ 0x11);  // inside the header's checksum field
  spit(dir / "badsum.tar", tar);
  spit(dir / "notar.tar", std::string(4096, 'z'));

  for (std::string_view name : {"truncated.tar.gz", "badsum.tar", "notar.tar", "missing.tgz"}) {
    auto picked = imports.open_archive(dir / name, cache());
    ASSERT_FALSE(picked) << name;
    EXPECT_FALSE(picked.error().empty());
    // The process's folder may remain if it is empty. The existence test comes first because
    // `is_empty` throws on a missing path.
    EXPECT_FALSE(fs::exists(pid_folder()) && !fs::is_empty(pid_folder())) << name;
  }
  // The disk-space guard: nothing may be written when the free space is
  // already below what must stay free.
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
  // Asks for 1 GiB more than is free now: with 50 GiB available, 51 must stay free, so the guard
  // trips. The extra 1 GiB leaves room for space that other programs free in the meantime.
  const ExtractLimits full{static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize + (1ull << 30)};
  auto picked = imports.open_archive(dir / "good.tar.gz", cache(), full);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error(), "the disk is nearly full: unpacking stopped to keep 1 GiB free");
  EXPECT_FALSE(fs::exists(pid_folder()) && !fs::is_empty(pid_folder()));
}

TEST_F(ImportsTest, TwoUnpackingsAtOnceGetTwoFolders) {
  write_tar(dir / "a.tar", {{"Inbox", "From a\n"}});
  write_tar(dir / "b.tar", {{"Inbox", "From b\n"}});
  // Both threads use the same `Imports`, so handing out tokens and folders has to hold up under
  // concurrent calls.
  auto a = std::async(std::launch::async, [&] { return imports.open_archive(dir / "a.tar", cache()); });
  auto b = std::async(std::launch::async, [&] { return imports.open_archive(dir / "b.tar", cache()); });
  auto pa = a.get(), pb = b.get();
  ASSERT_TRUE(pa && pb);
  EXPECT_NE(pa->token, pb->token);
  // Counts what lies directly in the process's folder: one folder for each open import.
  EXPECT_EQ(std::distance(fs::directory_iterator(pid_folder()), fs::directory_iterator()), 2);
  imports.close(pa->token);
  // Closing one import must leave the other's unpacked files readable; the shared parent goes only
  // with the second close.
  auto still = imports.read(pb->token, "Inbox");
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(text(*still), "From b\n");
  imports.close(pb->token);
  EXPECT_FALSE(fs::exists(pid_folder()));
  auto closed = imports.read(pb->token, "Inbox");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "that import is closed");
}

TEST_F(ImportsTest, RangesOfFilesAndZipMembersEqualTheirSlices) {
  std::string mbox;
  for (int i = 0; mbox.size() < 2'000'000; ++i) mbox += "From x Mon Jan 1 00:00:00 2024\nSubject: " + std::to_string(i) + "\n\nbody\n";
  spit(dir / "folder" / "Inbox.mbox", mbox);
  // The script derives the source path from the zip's path and stores it as `Inbox.mbox`, so the
  // folder and the archive answer to the same entry name below.
  auto made = python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                     "z.write(sys.argv[1].replace('box.zip', 'folder/Inbox.mbox'), 'Inbox.mbox')\nz.close()\n",
                     dir / "box.zip");
  ASSERT_EQ(made.status, 0) << made.out;
  const Picked folder = imports.open_folder("folder", dir / "folder");
  auto zipped = imports.open_archive(dir / "box.zip", cache());
  ASSERT_TRUE(zipped) << zipped.error();
  EXPECT_EQ(zipped->entries.at(0).size, mbox.size());
  for (std::uint64_t token : {folder.token, zipped->token}) {
    std::string joined;
    // The step is no divisor of the size, so the last piece is short. Just over 2,000,000 bytes
    // take seven reads; the eighth starts at 2,100,049, past the end, and its empty answer ends
    // the loop.
    for (std::uint64_t at = 0;; at += 300'007) {
      auto got = imports.read(token, "Inbox.mbox", at, 300'007);
      ASSERT_TRUE(got) << got.error();
      if (got->empty()) break;
      joined += text(*got);
    }
    // Compared as a bool, so a failure prints the token and not two texts of 2 MB.
    EXPECT_TRUE(joined == mbox) << token;
    struct Case {
      std::optional<std::uint64_t> offset, length;
      std::string expected;
    };
    // No offset means from the start and no length means to the end. A range running over the end
    // is clipped, so 100 bytes asked 3 before the end give 3, and an offset past the end gives
    // nothing, not an error.
    const Case cases[] = {
        {std::nullopt, std::nullopt, mbox},
        {1'500'000, std::nullopt, mbox.substr(1'500'000)},
        {std::nullopt, 10, mbox.substr(0, 10)},
        {123, 0, ""},
        {mbox.size() - 3, 100, mbox.substr(mbox.size() - 3)},
        {mbox.size() + 1000, 5, ""},
    };
    for (const Case& c : cases) {
      auto got = imports.read(token, "Inbox.mbox", c.offset, c.length);
      ASSERT_TRUE(got) << got.error();
      EXPECT_TRUE(text(*got) == c.expected) << token << " " << c.offset.value_or(0) << "+" << c.length.value_or(0);
    }
  }
  auto missing = imports.read(zipped->token, "Sent.mbox");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Sent.mbox is not in the archive");
}

TEST_F(ImportsTest, ReadsPastTheCapAreRefusedBeforeAnythingIsRead) {
  fs::create_directories(dir / "big");
  {
    // Sparse: 300 MiB on the listing, no disk used.
    UniqueFd fd(::open((dir / "big" / "huge.mbox").c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(::ftruncate(fd.get(), 300ll << 20), 0);
  }
  const Picked big = imports.open_folder("big", dir / "big");
  auto whole = imports.read(big.token, "huge.mbox");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "huge.mbox is larger than 256 MiB and cannot be read in one piece");
  // Here the requested length is one byte over the cap, which has its own message, apart from the
  // one for a whole file that is too large.
  auto wide = imports.read(big.token, "huge.mbox", 0, (256ull << 20) + 1);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "a read of more than 256 MiB at once is refused");
  // The length asked is 1 GiB, yet only 4 bytes remain, so the read passes: the cap applies to the
  // range after clipping. The hole in the sparse file reads as zeros.
  auto tail = imports.read(big.token, "huge.mbox", (300ull << 20) - 4, 1ull << 30);
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(*tail, Bytes(4, 0));

  // A zip member that claims 300 MiB is never inflated into a buffer of that size.
  auto made = python(R"(
import sys, zipfile, struct
p = sys.argv[1]
with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('claims.eml', b'small')
b = bytearray(open(p, 'rb').read())
for sig, off in ((b'PK\x01\x02', 24), (b'PK\x03\x04', 22)):
    struct.pack_into('<I', b, b.find(sig) + off, 300 << 20)
open(p, 'wb').write(b)
)", dir / "claims.zip");
  // The script has set the uncompressed size to 300 MiB in both the central directory and the
  // local header, while the data still inflates to the 5 bytes of `small`.
  ASSERT_EQ(made.status, 0) << made.out;
  // Opening succeeds, so the false size comes to light only on a read.
  auto claims = imports.open_archive(dir / "claims.zip", cache());
  ASSERT_TRUE(claims) << claims.error();
  auto read = imports.read(claims->token, "claims.eml");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "claims.eml is larger than 256 MiB and cannot be read in one piece");
  // A 1 MiB range is under the cap, so inflating starts, and the data runs out after 5 bytes where
  // far more was claimed.
  auto ranged = imports.read(claims->token, "claims.eml", 0, 1u << 20);
  ASSERT_FALSE(ranged);
  EXPECT_EQ(ranged.error(), "claims.eml is damaged: its data ends early");
}

TEST_F(ImportsTest, OnlyPlainFilesOfTheListingAreRead) {
  const fs::path root = dir / "picked";
  spit(root / "a.eml", "Subject: a\n");
  spit(dir / "outside.eml", "Subject: outside\n");
  fs::create_directories(root / "sub");
  ASSERT_EQ(::mkfifo((root / "fifo.mbox").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / "device.mbox");
  fs::create_symlink(root / "sub", root / "folder-link");
  fs::create_symlink(dir / "outside.eml", root / "link.eml");
  const Picked picked = imports.open_folder("picked", root);
  // Links are listed without regard to their target, even one to a folder, and so is the pipe.
  // `sub` is a real folder with nothing in it and adds no entry.
  EXPECT_EQ(paths_of(picked),
            (std::vector<std::string>{"a.eml", "device.mbox", "fifo.mbox", "folder-link", "link.eml"}));
  // A blocked read would hold every import: each answers at once.
  for (std::string_view path : {"fifo.mbox", "device.mbox", "folder-link"}) {
    // Opening a pipe with no writer can block and /dev/zero never ends, so the read runs on its
    // own thread with a time limit. Success and failure both come back as text for one comparison.
    auto answer = std::async(std::launch::async, [&] {
      auto got = imports.read(picked.token, path);
      return got ? std::string("read ") + std::to_string(got->size()) : got.error();
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << path;
    EXPECT_EQ(answer.get(), std::string(path) + " is not a plain file");
  }
  // A listed link to a plain file is followed, even when the file lies outside the picked folder.
  auto link = imports.read(picked.token, "link.eml");
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(text(*link), "Subject: outside\n");
  // `sub` exists on disk but is not in the listing, and the listing decides. The same rule refuses
  // the `..` path below, although `link.eml` reaches that very file.
  auto unlisted = imports.read(picked.token, "sub");
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), "sub is not part of what was picked");
  auto outside = imports.read(picked.token, "../outside.eml");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "../outside.eml is not part of what was picked");
}

// Unlike a folder or an archive, loose files keep the order given, and the first one names the
// pick. A file that is missing stays in the list with size 0 and does not fail the pick.
TEST_F(ImportsTest, LooseFilesComeFromOneFolderInTheDialogsOrder) {
  spit(dir / "x" / "c.eml", "c");
  spit(dir / "x" / "a.eml", "aa");
  spit(dir / "y" / "b.eml", "b");
  auto picked = imports.open_files({dir / "x" / "c.eml", dir / "x" / "a.eml", dir / "x" / "gone.eml"});
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(picked->name, "c.eml");
  ASSERT_EQ(picked->entries.size(), 3u);
  EXPECT_EQ(paths_of(*picked), (std::vector<std::string>{"c.eml", "a.eml", "gone.eml"}));
  EXPECT_EQ(picked->entries[1].size, 2u);
  EXPECT_EQ(picked->entries[2].size, 0u);
  auto mixed = imports.open_files({dir / "x" / "c.eml", dir / "y" / "b.eml"});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error(), "pick files from one folder at a time");
  // An empty selection is a success with an empty name, and it still takes a token.
  auto none = imports.open_files({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->token, picked->token + 1);  // the failed pick took no token
  EXPECT_EQ(none->name, "");
}

}  // namespace
}  // namespace varnoke
