// The hand-off queue: what counts as a mail link or a file, the queue's
// order and ids, and reading each handed file once within the size limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <filesystem>
#include <fstream>
#include <string>

#include "handoff/handoff.hpp"

namespace varnoke::handoff {
namespace {

namespace fs = std::filesystem;

class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/varnoke-handoff-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    write("a.pdf", "PDF bytes");
    write("-rf", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "a.pdf", dir / "link.pdf");
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }

  fs::path dir;
};

TEST_F(HandoffTest, ClassifiesArgumentsAndUris) {
  const std::string long_link = "mailto:" + std::string(kMaxMailtoBytes - 7, 'a');
  struct Case {
    std::string text;
    bool with_base;
    std::optional<Item::Kind> kind;
    std::string expect;  // the link, or the path relative to dir
  };
  const Case cases[] = {
      {"  MailTo:Ann@Example.org?subject=Hi \n", false, Item::Kind::Mailto, "MailTo:Ann@Example.org?subject=Hi"},
      {"\u00a0\u2003mailto:x@y\u3000", false, Item::Kind::Mailto, "mailto:x@y"},
      {long_link, false, Item::Kind::Mailto, long_link},
      {long_link + "a", false, std::nullopt, ""},
      {"-rf", true, std::nullopt, ""},
      {"", true, std::nullopt, ""},
      {"a.pdf", true, Item::Kind::File, "a.pdf"},
      {"a.pdf", false, std::nullopt, ""},  // relative without a base: not found from the test's folder
      {(dir / "a.pdf").string(), false, Item::Kind::File, "a.pdf"},
      {"file://" + (dir / "a.pdf").string(), false, Item::Kind::File, "a.pdf"},
      {"file://localhost" + (dir / "a.pdf").string(), false, Item::Kind::File, "a.pdf"},
      {"file://other.host" + (dir / "a.pdf").string(), false, std::nullopt, ""},
      {"https://example.org/a.pdf", false, std::nullopt, ""},
      {(dir / "folder").string(), false, std::nullopt, ""},
      {(dir / "missing.pdf").string(), false, std::nullopt, ""},
      {"link.pdf", true, Item::Kind::File, "link.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto item = classify(c.text, c.with_base ? std::optional<fs::path>(dir) : std::nullopt);
    ASSERT_EQ(item.has_value(), c.kind.has_value());
    if (!item) continue;
    EXPECT_EQ(item->kind, *c.kind);
    if (item->kind == Item::Kind::Mailto) EXPECT_EQ(item->url, c.expect);
    else EXPECT_EQ(item->path, dir / c.expect);
  }
}

TEST_F(HandoffTest, QueueKeepsOrderGivesConsecutiveIdsAndEmptiesOnTake) {
  Handoff queue;
  EXPECT_FALSE(queue.add({}));
  EXPECT_TRUE(queue.add(from_args({"a.pdf", "mailto:a@b", "-x", "nothing", "link.pdf", "mailto:c@d"}, dir)));
  const Json taken = queue.take();
  EXPECT_EQ(taken.dump(), R"({"files":[{"id":1,"name":"a.pdf","size":9},{"id":2,"name":"link.pdf","size":9}],)"
                          R"("urls":["mailto:a@b","mailto:c@d"]})");
  EXPECT_EQ(queue.take().dump(), R"({"files":[],"urls":[]})");
  // Ids go on counting across takes.
  queue.add({Item::file(dir / "a.pdf")});
  EXPECT_EQ(queue.take()["files"][0]["id"], 3);
}

TEST_F(HandoffTest, EachFileIsReadOnce) {
  Handoff queue;
  EXPECT_EQ(queue.read(1).error(), kNotHanded);  // queued is not yet readable
  queue.add({Item::file(dir / "a.pdf"), Item::file(dir / "link.pdf")});
  EXPECT_EQ(queue.read(1).error(), kNotHanded);
  queue.take();
  auto bytes = queue.read(1);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "PDF bytes");
  EXPECT_EQ(queue.read(1).error(), kNotHanded);
  // A file gone since it was handed over fails with its name, and is gone.
  fs::remove(dir / "link.pdf");
  auto gone = queue.read(2);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "link.pdf: No such file or directory (os error 2)");
  EXPECT_EQ(queue.read(2).error(), kNotHanded);
}

TEST_F(HandoffTest, HandedFilesAreReadableAtOnceAndLeaveTheQueueAlone) {
  Handoff queue;
  queue.add({Item::mailto("mailto:a@b")});
  const Json files = queue.hand({Item::file(dir / "a.pdf"), Item::mailto("mailto:x@y"), Item::file(dir / "link.pdf")});
  EXPECT_EQ(files.dump(), R"([{"id":1,"name":"a.pdf","size":9},{"id":2,"name":"link.pdf","size":9}])");
  auto bytes = queue.read(2);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "PDF bytes");
  EXPECT_EQ(queue.read(2).error(), kNotHanded);
  // What waits for the page's hand-off receiver is untouched by a drop.
  EXPECT_EQ(queue.take().dump(), R"({"files":[],"urls":["mailto:a@b"]})");
}

// A handed file replaced by a pipe, or by a device, is refused at once;
// reading it would wait for a writer for ever.
TEST_F(HandoffTest, AFileReplacedByAPipeOrADeviceIsRefusedWithoutWaiting) {
  Handoff queue;
  write("pipe.eml", "mail");
  write("device.eml", "mail");
  queue.add({Item::file(dir / "pipe.eml"), Item::file(dir / "device.eml")});
  queue.take();
  fs::remove(dir / "pipe.eml");
  ASSERT_EQ(::mkfifo((dir / "pipe.eml").c_str(), 0600), 0);
  fs::remove(dir / "device.eml");
  fs::create_symlink("/dev/zero", dir / "device.eml");
  const std::pair<std::uint64_t, std::string> cases[] = {{1, "pipe.eml: not a regular file"},
                                                         {2, "device.eml: not a regular file"}};
  for (const auto& [id, error] : cases) {
    // The answer as text ("" for bytes), from a thread of its own.
    auto reading = std::async(std::launch::async, [&queue, id = id] {
      auto r = queue.read(id);
      return r ? std::string() : r.error();
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the stuck read go, so the test ends.
      int writer = ::open((dir / "pipe.eml").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      FAIL() << "the read of " << error << " waited";
    }
    EXPECT_EQ(reading.get(), error);
  }
}

TEST_F(HandoffTest, TheSizeLimitIsInclusive) {
  for (const auto& [name, size] : {std::pair{"limit.bin", kMaxFileBytes}, std::pair{"over.bin", kMaxFileBytes + 1}}) {
    std::ofstream out(dir / name, std::ios::binary);
    out.close();
    fs::resize_file(dir / name, size);  // sparse: no real disk use
  }
  Handoff queue;
  queue.add({Item::file(dir / "limit.bin"), Item::file(dir / "over.bin")});
  queue.take();
  auto limit = queue.read(1);
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->size(), kMaxFileBytes);
  EXPECT_EQ(queue.read(2).error(), "over.bin is too big to send by email (200 MB).");
  EXPECT_EQ(queue.read(2).error(), kNotHanded);
}

}  // namespace
}  // namespace varnoke::handoff
