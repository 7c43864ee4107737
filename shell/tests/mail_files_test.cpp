// The message file store in a temporary tree: writes through a temporary
// file, reads, deletes, renames, the usage walk and the commands' texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <mutex>
#include <utility>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <asio/thread_pool.hpp>

#include "files/file_commands.hpp"
#include "files/mail_files.hpp"
#include "lib/context.hpp"

namespace varnoke {
namespace {

namespace fs = std::filesystem;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

class NoPlatform : public Platform {
 public:
  void post_main(std::function<void()> fn) override { fn(); }
  void eval_script(const std::string&) override {}
  void exit(int) override {}
};

class MailFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "varnoke-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    files_ = std::make_shared<MailFiles>(MailFiles{dir_ / "mail"});
    states_.files = files_;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path at(std::string_view rel) const { return files_->root / rel; }

  void write(std::string_view rel, std::string_view content) const {
    fs::create_directories(at(rel).parent_path());
    std::ofstream(at(rel), std::ios::binary) << content;
  }

  std::string read(std::string_view rel) const {
    auto got = files_->get(rel);
    EXPECT_TRUE(got) << rel << ": " << got.error();
    return got ? std::string(got->begin(), got->end()) : std::string();
  }

  // Every file under the root, relative to it, in order.
  std::vector<std::string> all_files() const {
    std::vector<std::string> found;
    std::error_code ec;
    if (!fs::exists(files_->root)) return found;
    for (const auto& e : fs::recursive_directory_iterator(files_->root, ec)) {
      if (!e.is_directory()) found.push_back(fs::relative(e.path(), files_->root).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  Reply call(Reply (*command)(Context&, Request&), Request req) {
    Context ctx{states_, platform_, pool_};
    return command(ctx, req);
  }
  Reply call(Reply (*command)(Context&, const Request&), Request req) {
    Context ctx{states_, platform_, pool_};
    return command(ctx, req);
  }

  static Request json_request(std::string name, const std::string& args) {
    Request req;
    req.command = std::move(name);
    req.args = Json::parse(args);
    return req;
  }

  fs::path dir_;
  std::shared_ptr<MailFiles> files_;
  States states_;
  NoPlatform platform_;
  asio::thread_pool pool_{1};
};

TEST_F(MailFilesTest, PutCreatesTheFolderTreeAndLeavesNoTemporary) {
  const std::string rel = "acct-1/.Work%2EOld/cur/1700000000.M1R0a.varnoke";
  auto ok = files_->put(rel, bytes_of("From: a\r\n\r\nbody"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read(rel), "From: a\r\n\r\nbody");
  EXPECT_EQ(all_files(), std::vector<std::string>{rel});
  // A second write replaces the whole content.
  ASSERT_TRUE(files_->put(rel, bytes_of("new")));
  EXPECT_EQ(read(rel), "new");
  EXPECT_EQ(all_files(), std::vector<std::string>{rel});
}

// Files of the user's that look like a temporary are never touched by a
// write, and a link planted beside the target is not written through.
TEST_F(MailFilesTest, PutLeavesTheUsersFilesAndPlantedLinksAlone) {
  struct Case {
    std::string theirs;
    std::string target;
  };
  const Case cases[] = {
      {"q/report.part", "q/report.pdf"},
      {"x/notes.part", "x/notes"},
      {"d/a.b.part", "d/a.b.c"},
      {"d/x.part.part", "d/x.part"},
      {"d/.hidden.part", "d/.hidden"},
  };
  for (const Case& c : cases) {
    write(c.theirs, "the user's own");
    auto r = files_->put(c.target, bytes_of("new"));
    ASSERT_TRUE(r) << c.target << ": " << r.error();
    EXPECT_EQ(read(c.theirs), "the user's own") << c.target;
    EXPECT_EQ(read(c.target), "new") << c.target;
  }
  // A link where the old store put its temporary leads nowhere new.
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "outside";
  fs::create_directories(at("s"));
  fs::create_symlink(outside, at("s/m.part"));
  ASSERT_TRUE(files_->put("s/m.eml", bytes_of("message")));
  EXPECT_EQ(read("s/m.eml"), "message");
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
}

// Writes at once, of one target or of two names with one stem, each leave
// a whole file and no temporary.
TEST_F(MailFilesTest, ConcurrentPutsEachLeaveAWholeFile) {
  constexpr std::size_t kSize = 1 << 20;
  struct Write {
    std::string path;
    char fill;
  };
  const std::vector<Write> writes = {
      {"c/m.eml", 'a'}, {"c/m.txt", 'b'}, {"c/one", 'c'}, {"c/one", 'd'}, {"c/one", 'e'}, {"c/one", 'f'},
  };
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> threads;
    std::vector<std::string> errors(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      threads.emplace_back([&, i] {
        auto r = files_->put(writes[i].path, Bytes(kSize, static_cast<std::uint8_t>(writes[i].fill)));
        if (!r) errors[i] = r.error();
      });
    }
    for (auto& t : threads) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "") << "round " << round;
    EXPECT_EQ(read("c/m.eml"), std::string(kSize, 'a'));
    EXPECT_EQ(read("c/m.txt"), std::string(kSize, 'b'));
    const std::string one = read("c/one");
    ASSERT_EQ(one.size(), kSize);
    EXPECT_EQ(one.find_first_not_of(one[0]), std::string::npos) << "a torn file in round " << round;
    EXPECT_NE(std::string("cdef").find(one[0]), std::string::npos);
    EXPECT_EQ(all_files(), (std::vector<std::string>{"c/m.eml", "c/m.txt", "c/one"}));
  }
}

TEST_F(MailFilesTest, FailedWriteKeepsTheOldFileAndNoTemporary) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string target;
    std::string error;
  };
  const Case cases[] = {
      {"target is a directory", [&] { fs::create_directories(at("a/cur/1.eml/inner")); }, "a/cur/1.eml",
       "Is a directory (os error 21)"},
      {"parent is a file", [&] { write("b/cur", "a file"); }, "b/cur/1.eml", "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto r = files_->put(c.target, bytes_of("data"));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  EXPECT_EQ(all_files(), std::vector<std::string>{"b/cur"});
  EXPECT_TRUE(fs::is_directory(at("a/cur/1.eml/inner")));
  EXPECT_EQ(read("b/cur"), "a file");
}

TEST_F(MailFilesTest, WriteThatFailsHalfwayLeavesTheOldContent) {
  ASSERT_TRUE(files_->put("c/cur/1.eml", bytes_of("old message")));
  // A file size limit makes the write of the temporary fail part of the way.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = files_->put("c/cur/1.eml", Bytes(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(read("c/cur/1.eml"), "old message");
  EXPECT_EQ(all_files(), std::vector<std::string>{"c/cur/1.eml"});
}

// A pipe or a device in the tree is refused at once instead of holding a
// worker until someone writes to it.
TEST_F(MailFilesTest, GetRefusesAPipeOrADeviceWithoutWaiting) {
  fs::create_directories(at("INBOX/cur"));
  ASSERT_EQ(::mkfifo(at("INBOX/cur/pipe.eml").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", at("INBOX/cur/zero.eml"));
  for (const char* rel : {"INBOX/cur/pipe.eml", "INBOX/cur/zero.eml"}) {
    // The answer as text ("" for bytes), from a thread of its own.
    auto reading = std::async(std::launch::async, [&] {
      auto r = files_->get(rel);
      return r ? std::string() : r.error();
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      int writer = ::open(at("INBOX/cur/pipe.eml").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      FAIL() << "the read of " << rel << " waited";
    }
    EXPECT_EQ(reading.get(), "not a regular file") << rel;
  }
}

TEST_F(MailFilesTest, GetDeleteAndRename) {
  auto missing = files_->get("none/1.eml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(files_->remove("none/1.eml"));
  EXPECT_TRUE(files_->remove("none"));

  write("acct/cur/1.eml", "one");
  write("acct/.Sent/cur/2.eml", "two");
  write("other/cur/3.eml", "three");
  ASSERT_TRUE(files_->remove("acct/cur/1.eml"));
  EXPECT_FALSE(fs::exists(at("acct/cur/1.eml")));
  ASSERT_TRUE(files_->remove("acct"));
  EXPECT_FALSE(fs::exists(at("acct")));
  EXPECT_EQ(read("other/cur/3.eml"), "three");

  // A link to a directory goes, the directory it points to stays.
  fs::create_directory_symlink(at("other"), at("link"));
  ASSERT_TRUE(files_->remove("link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
  EXPECT_EQ(read("other/cur/3.eml"), "three");

  ASSERT_TRUE(files_->rename("other/cur/3.eml", "new/.Archive/cur/3.eml"));
  EXPECT_EQ(read("new/.Archive/cur/3.eml"), "three");
  EXPECT_FALSE(fs::exists(at("other/cur/3.eml")));
  // An existing file is replaced; a directory moves whole.
  write("x/a", "a");
  write("x/b", "b");
  ASSERT_TRUE(files_->rename("x/a", "x/b"));
  EXPECT_EQ(read("x/b"), "a");
  ASSERT_TRUE(files_->rename("x", "y/x"));
  EXPECT_EQ(read("y/x/b"), "a");

  auto gone = files_->rename("x/none", "z/none");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(at("z")));  // created for `to`, stays
  write("full/f", "f");
  auto onto = files_->rename("y/x", "full");
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error(), "Directory not empty (os error 39)");
}

TEST_F(MailFilesTest, UnusablePathsTouchNothing) {
  const std::string paths[] = {"", "/etc/passwd", "../x", "a/../b", "./a", "a\\b", std::string("a\0b", 3)};
  for (const std::string& p : paths) {
    const std::string expected = "not a usable path: " + p;
    auto put = files_->put(p, bytes_of("x"));
    ASSERT_FALSE(put) << p;
    EXPECT_EQ(put.error(), expected);
    auto get = files_->get(p);
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error(), expected);
    auto del = files_->remove(p);
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error(), expected);
    auto from = files_->rename(p, "ok/x");
    ASSERT_FALSE(from);
    EXPECT_EQ(from.error(), expected);
    auto to = files_->rename("ok/x", p);
    ASSERT_FALSE(to);
    EXPECT_EQ(to.error(), expected);
  }
  EXPECT_FALSE(fs::exists(files_->root));
}

TEST_F(MailFilesTest, UsageAddsEveryFileWithoutFollowingLinks) {
  EXPECT_EQ(files_->usage(), 0u);  // no tree yet
  fs::create_directories(files_->root);
  EXPECT_EQ(files_->usage(), 0u);
  write("a/cur/1.eml", std::string(1000, 'a'));
  write("a/.Sent/cur/2.eml", std::string(24, 'b'));
  write("outbox/item/0-x.pdf", "");
  // A link counts as itself (the length of its target text), not what it
  // points at.
  const std::string target = (dir_ / "big").string();
  std::ofstream(target) << std::string(5000, 'c');
  fs::create_symlink(target, at("a/link"));
  EXPECT_EQ(files_->usage(), 1000u + 24u + target.size());
}

TEST_F(MailFilesTest, CommandsReadHeadersBodiesAndArguments) {
  Request put;
  put.command = "file_put";
  put.raw = true;
  put.bytes = bytes_of("raw bytes");
  put.headers = {{"x-path", "a%20b/cur/%25%23%C3%A9.eml"}};
  Reply r = call(file_put, put);
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.error;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(read("a b/cur/%#\xC3\xA9.eml"), "raw bytes");

  Reply got = call(file_get, json_request("file_get", R"({"path":"a b/cur/%#é.eml"})"));
  ASSERT_EQ(got.kind, Reply::Kind::Bytes) << got.error;
  EXPECT_EQ(got.bytes, bytes_of("raw bytes"));

  // A JSON null body is an empty file.
  Request empty;
  empty.command = "file_put";
  empty.headers = {{"X-Path", "e/cur/1.eml"}};
  ASSERT_EQ(call(file_put, empty).kind, Reply::Kind::Json);
  ASSERT_TRUE(fs::exists(at("e/cur/1.eml")));
  EXPECT_EQ(fs::file_size(at("e/cur/1.eml")), 0u);

  Reply usage = call(file_usage, json_request("file_usage", "null"));
  ASSERT_EQ(usage.kind, Reply::Kind::Json);
  EXPECT_EQ(usage.value, 9u);

  ASSERT_EQ(call(file_rename, json_request("file_rename", R"({"from":"e","to":"f/e"})")).kind, Reply::Kind::Json);
  EXPECT_TRUE(fs::exists(at("f/e/cur/1.eml")));
  ASSERT_EQ(call(file_delete, json_request("file_delete", R"({"path":"f"})")).kind, Reply::Kind::Json);
  EXPECT_FALSE(fs::exists(at("f")));

  Request no_header;
  no_header.command = "file_put";
  no_header.raw = true;
  Request json_body;
  json_body.command = "file_put";
  json_body.args = Json::parse(R"({"path":"a"})");
  json_body.headers = {{"x-path", "a"}};
  struct Case {
    std::function<Reply(Context&, Request&)> command;
    Request req;
    std::string error;
  };
  const Case cases[] = {
      {file_put, no_header, "missing x-path"},
      {file_put, json_body, "expected raw bytes"},
      {file_get, json_request("file_get", "{}"), "command file_get missing required key path"},
      {file_get, json_request("file_get", R"({"path":3})"),
       "invalid args `path` for command `file_get`: invalid type: integer `3`, expected a string"},
      {file_delete, json_request("file_delete", R"({"path":"/x"})"), "not a usable path: /x"},
      {file_rename, json_request("file_rename", R"({"to":"b"})"), "command file_rename missing required key from"},
      {file_rename, json_request("file_rename", R"({"from":"a"})"), "command file_rename missing required key to"},
      {file_rename, json_request("file_rename", R"({"from":"../a","to":"/b"})"), "not a usable path: ../a"},
  };
  for (const Case& c : cases) {
    Context ctx{states_, platform_, pool_};
    Request req = c.req;
    Reply e = c.command(ctx, req);
    ASSERT_EQ(e.kind, Reply::Kind::Error) << c.error;
    EXPECT_EQ(e.error, c.error);
  }
}

// What a flush made durable, in order, through the store's sync hook; a
// path named in `failing` fails its sync with EIO, and the first sync waits
// while `hold` is set.
struct SyncLog {
  std::mutex m;
  std::vector<std::string> synced;
  std::string failing;
  std::atomic<bool> hold{false};
  std::atomic<bool> holding{false};

  static int sync(int fd, void* context) {
    auto& log = *static_cast<SyncLog*>(context);
    char link[PATH_MAX] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    const std::string path = n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
    while (log.hold) {
      log.holding = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!log.failing.empty() && path == log.failing) {
      errno = EIO;
      return -1;
    }
    std::lock_guard lock(log.m);
    log.synced.push_back(path);
    return 0;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(m);
    return std::exchange(synced, {});
  }
};

// A flush makes durable what was written or moved since the last one: the
// files first, then every folder whose entries changed, new folders and the
// folders holding them included; a file deleted since is no failure.
TEST_F(MailFilesTest, FlushSyncsWrittenAndMovedFilesThenTheFoldersNamingThem) {
  SyncLog log;
  files_->sync_with(&SyncLog::sync, &log);
  fs::create_directories(files_->root);
  const std::string root = fs::canonical(files_->root).string();
  ASSERT_TRUE(files_->put("a/.Work/cur/m1", bytes_of("one")));
  ASSERT_TRUE(files_->put("a/cur/m2", bytes_of("two")));
  ASSERT_TRUE(files_->put("a/cur/m3", bytes_of("three")));
  ASSERT_TRUE(files_->rename("a/cur/m2", "a/.Old/cur/m2"));
  ASSERT_TRUE(files_->remove("a/cur/m3"));
  ASSERT_TRUE(files_->flush());
  const std::vector<std::string> expected = {
      root + "/a/.Old/cur/m2", root + "/a/.Work/cur/m1",
      root, root + "/a", root + "/a/.Old", root + "/a/.Old/cur", root + "/a/.Work", root + "/a/.Work/cur", root + "/a/cur",
  };
  EXPECT_EQ(log.take(), expected);
  // Nothing new: nothing to sync.
  ASSERT_TRUE(files_->flush());
  EXPECT_EQ(log.take(), std::vector<std::string>{});
  // A write over an existing file in an existing folder syncs the file and its folder only.
  ASSERT_TRUE(files_->put("a/.Work/cur/m1", bytes_of("again")));
  ASSERT_TRUE(files_->flush());
  EXPECT_EQ(log.take(), (std::vector<std::string>{root + "/a/.Work/cur/m1", root + "/a/.Work/cur"}));
}

// A sync that fails fails the flush with the system's text and keeps the
// file for the next flush, which syncs it again.
TEST_F(MailFilesTest, FailedSyncFailsTheFlushAndIsTriedAgain) {
  SyncLog log;
  files_->sync_with(&SyncLog::sync, &log);
  ASSERT_TRUE(files_->put("b/cur/m", bytes_of("m")));
  const std::string file = fs::canonical(at("b/cur/m")).string();
  log.failing = file;
  auto failed = files_->flush();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Input/output error (os error 5)");
  log.failing.clear();
  log.take();
  ASSERT_TRUE(files_->flush());
  const auto synced = log.take();
  ASSERT_FALSE(synced.empty());
  EXPECT_EQ(synced.front(), file);
}

// A group's worth of files is synced from several threads at once: still
// every file once and all of them before their folder; one that fails fails
// the flush with its text, and the next flush syncs every file again.
TEST_F(MailFilesTest, ManyFilesAreSyncedTogetherBeforeTheirFolder) {
  SyncLog log;
  files_->sync_with(&SyncLog::sync, &log);
  fs::create_directories(files_->root / "d/cur");
  const std::string root = fs::canonical(files_->root).string();
  std::vector<std::string> written;
  for (int i = 0; i < 100; ++i) {
    const std::string rel = "d/cur/m" + std::to_string(i);
    ASSERT_TRUE(files_->put(rel, bytes_of(rel)));
    written.push_back(root + "/" + rel);
  }
  std::sort(written.begin(), written.end());
  const auto files_then_folder = [&](std::vector<std::string> synced) {
    if (synced.empty() || synced.back() != root + "/d/cur") return false;
    synced.pop_back();
    std::sort(synced.begin(), synced.end());
    return synced == written;
  };

  log.failing = written[57];
  auto failed = files_->flush();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Input/output error (os error 5)");
  auto others = written;
  others.erase(others.begin() + 57);
  auto first = log.take();
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, others);

  log.failing.clear();
  ASSERT_TRUE(files_->flush());
  EXPECT_TRUE(files_then_folder(log.take()));
  ASSERT_TRUE(files_->flush());
  EXPECT_EQ(log.take(), std::vector<std::string>{});
}

// A flush that comes while another is syncing waits for it, even when the
// other took every file there was: its caller may name those files next.
TEST_F(MailFilesTest, FlushWaitsForTheFlushUnderWay) {
  SyncLog log;
  files_->sync_with(&SyncLog::sync, &log);
  ASSERT_TRUE(files_->put("c/cur/m", bytes_of("m")));
  log.hold = true;
  auto first = std::async(std::launch::async, [&] { return files_->flush(); });
  while (!log.holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto second = std::async(std::launch::async, [&] { return files_->flush(); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  log.hold = false;
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

}  // namespace
}  // namespace varnoke
