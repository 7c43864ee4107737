// The import and export commands through the command table, over a
// platform whose dialogs answer as each test scripts them.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

#include <asio/thread_pool.hpp>

#include "archive_tools.hpp"
#include "files/exports.hpp"
#include "files/imports.hpp"
#include "lib/dispatch.hpp"

namespace varnoke {
namespace {

using namespace varnoke::testing;
using PathList = std::vector<fs::path>;

// Drives the import and export commands end to end: each request goes through dispatch_command,
// and the test blocks until its reply comes back. Dialogs stands in for the desktop. Tests queue
// the user's choices in opens and saves before a command, a dialog takes the front one, and an
// empty queue means the user cancelled. Each dialog or reveal call also leaves one line in calls_,
// which tests compare at the end. The queues are popped and the log is written under mu_, because
// commands may run on the fixture's pool threads.
class Dialogs final : public Platform {
 public:
  // Runs the work at once on the calling thread, so no main loop is needed for a command to go on.
  void post_main(std::function<void()> fn) override { fn(); }
  void eval_script(const std::string&) override {}
  void exit(int) override {}
  void save_dialog(const std::string& title, const std::string& suggested, Chosen done) override {
    log("save " + title + " | " + suggested);
    done(next_save());
  }
  void open_dialog(const OpenDialog& what, Opened done) override {
    std::string filter;
    for (const std::string& e : what.extensions) filter += " " + e;
    log("open " + std::to_string(static_cast<int>(what.pick)) + " " + what.title + " |" + what.filter + filter);
    done(next_open());
  }
  // Answers with a failure so that tests can show what an export does when the folder cannot be
  // shown.
  void reveal(const fs::path& item, Done done) override {
    log("reveal " + item.string());
    done(fail("no file manager"));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::deque<std::optional<PathList>> opens;
  std::deque<std::optional<fs::path>> saves;

 private:
  std::optional<PathList> next_open() {
    std::lock_guard lock(mu_);
    if (opens.empty()) return std::nullopt;
    auto next = opens.front();
    opens.pop_front();
    return next;
  }
  std::optional<fs::path> next_save() {
    std::lock_guard lock(mu_);
    if (saves.empty()) return std::nullopt;
    auto next = saves.front();
    saves.pop_front();
    return next;
  }
  void log(std::string line) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(line));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Members are destroyed in reverse order, so ctx, which is built from states, platform and pool,
// has to stay declared after them.
class TransferCommands : public ::testing::Test {
 protected:
  // Each test gets new Imports and Exports, which is why tokens and handles can be expected to
  // start at 1.
  void SetUp() override {
    states.paths = Paths{dir.path(), dir / "cache"};
    states.imports = std::make_shared<Imports>();
    states.exports = std::make_shared<Exports>();
  }
  // Lets work still on the pool finish while platform and states exist.
  void TearDown() override { pool.join(); }

  Reply call(std::string command, Json args) {
    Request req;
    req.command = std::move(command);
    req.args = std::move(args);
    return run(std::move(req));
  }
  // Sends one piece of an export as raw bytes, with the handle, path and other details in headers
  // instead of JSON args.
  Reply add(std::vector<std::pair<std::string, std::string>> headers, std::string_view body, bool raw = true) {
    Request req;
    req.command = "export_add";
    req.raw = raw;
    req.bytes.assign(body.begin(), body.end());
    req.headers = std::move(headers);
    return run(std::move(req));
  }
  // The callback holds a reference to the local promise, which get() keeps alive by blocking until
  // the reply arrives. A command that never replies hangs the test, and a second set_value would
  // throw.
  Reply run(Request req) {
    std::promise<Reply> answer;
    auto answered = answer.get_future();
    dispatch_command(ctx, std::move(req), [&answer](Reply r) { answer.set_value(std::move(r)); });
    return answered.get();
  }
  static std::string error_of(const Reply& r) { return r.kind == Reply::Kind::Error ? r.error : "(no error)"; }

  TempDir dir;
  States states;
  Dialogs platform;
  asio::thread_pool pool{2};
  Context ctx{states, platform, pool};
};

TEST_F(TransferCommands, PicksShowTheirDialogAndAnswerTheListing) {
  // Kinds are case-sensitive, and the empty log below shows that a wrong one is refused before a
  // dialog opens.
  EXPECT_EQ(error_of(call("import_pick", {{"kind", "Files"}})), "unknown import kind Files");
  EXPECT_TRUE(platform.calls().empty());
  // Cancelled: null and no token.
  EXPECT_EQ(call("import_pick", {{"kind", "files"}}).value, nullptr);

  spit(dir / "in" / "b.eml", "Subject: b\r\n\r\n");
  spit(dir / "in" / "a.eml", "Subject: a\r\n\r\nbody");
  // Picked files keep the dialog's order, and the first one names the import. The sizes are 10 + 4
  // = 14 bytes for b.eml and 14 + 4 = 18 for a.eml.
  platform.opens.push_back(PathList{dir / "in" / "b.eml", dir / "in" / "a.eml"});
  Reply files = call("import_pick", {{"kind", "attach"}});
  ASSERT_EQ(files.kind, Reply::Kind::Json) << files.error;
  EXPECT_EQ(files.value, (Json{{"token", 1}, {"name", "b.eml"},
                               {"entries", {{{"path", "b.eml"}, {"size", 14}}, {{"path", "a.eml"}, {"size", 18}}}}}));
  // A folder pick is named after the folder and lists paths relative to it. Here a.eml comes
  // first, unlike in the pick above.
  platform.opens.push_back(PathList{dir / "in"});
  Reply folder = call("import_pick", {{"kind", "folder"}});
  EXPECT_EQ(folder.value["token"], 2);
  EXPECT_EQ(folder.value["name"], "in");
  EXPECT_EQ(folder.value["entries"][0]["path"], "a.eml");

  // "Subject: a" fills bytes 0 to 9, so two bytes from offset 10 are the first line break.
  Reply range = call("import_read", {{"token", 1}, {"path", "a.eml"}, {"offset", 10}, {"length", 2}});
  ASSERT_EQ(range.kind, Reply::Kind::Bytes) << range.error;
  EXPECT_EQ(std::string(range.bytes.begin(), range.bytes.end()), "\r\n");
  EXPECT_EQ(error_of(call("import_read", {{"token", 1}, {"path", "a.eml"}, {"offset", -1}})),
            "invalid args `offset` for command `import_read`: invalid value: integer `-1`, expected u64");
  // Closing answers null for an open token and for one that was never given out, but a read after
  // the close is an error.
  EXPECT_EQ(call("import_close", {{"token", 1}}).value, nullptr);
  EXPECT_EQ(call("import_close", {{"token", 99}}).value, nullptr);
  EXPECT_EQ(error_of(call("import_read", {{"token", 1}, {"path", "a.eml"}})), "that import is closed");

  spit(dir / "bad.zip", "this is a text file renamed to look like an archive");
  platform.opens.push_back(PathList{dir / "bad.zip"});
  // The text in brackets is the error that ZipReader::open gives for a file with no end record.
  EXPECT_EQ(error_of(call("import_pick", {{"kind", "archive"}})),
            "that is not a zip file this can read (no end of central directory record)");

  // The number is the pick value cast to int: 0 for files, 1 for an archive, 2 for a folder. The
  // refused kind, the reads and the closes leave no line.
  EXPECT_EQ(platform.calls(), (std::vector<std::string>{
                                  "open 0 Import mail |Mail eml emlx mbox mbx txt",
                                  "open 0 Attach files |",
                                  "open 2 Import mail |",
                                  "open 1 Import mail |Archive zip tar gz tgz",
                              }));
}

TEST_F(TransferCommands, AZipExportTakesEntriesByHeadersAndFinishesOnce) {
  // No save is queued yet, so this is a cancelled dialog. The next begin still gets handle 1, so
  // cancelling uses none up.
  EXPECT_EQ(call("export_begin", {{"kind", "zip"}, {"name", "a/b.zip"}}).value, nullptr);
  const fs::path target = dir / "out.zip";
  platform.saves.push_back(target);
  Reply begun = call("export_begin", {{"kind", "zip"}, {"name", "a/b.zip"}});
  ASSERT_EQ(begun.value, 1) << begun.error;
  const std::string h = "1";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string error;  // empty: accepted
  };
  // The cases share one export and run in order, so the duplicate refusal depends on the first
  // case. Paths are percent-decoded before they are checked, which is why ..%2Fx.eml is reported
  // as ../x.eml. An x-mtime that is no number or is negative does not refuse the entry. The header
  // x-more keeps a member open, so the three big.mbox pieces become one member.
  const std::vector<Case> cases{
      {{{"x-handle", h}, {"x-path", "INBOX%2Fcur%2F1.eml"}, {"x-mtime", "1700000000"}}, "one", ""},
      {{{"x-handle", h}, {"x-path", "INBOX/cur/2.eml"}, {"x-mtime", "soon"}}, "two", ""},
      {{{"x-handle", h}, {"x-path", "INBOX/cur/3.eml"}, {"x-mtime", "-5"}}, "three", ""},
      {{{"x-handle", h}, {"x-path", "Sent/"}}, "", ""},
      {{{"x-handle", h}, {"x-path", "odd/"}}, "has bytes", ""},
      {{{"x-handle", h}, {"x-path", "big.mbox"}, {"x-more", "1"}}, "From a\n", ""},
      {{{"x-handle", h}, {"x-path", "big.mbox"}, {"x-more", "1"}}, "From b\n", ""},
      {{{"x-handle", h}, {"x-path", "big.mbox"}}, "From c\n", ""},
      {{{"x-handle", h}, {"x-path", "INBOX/cur/1.eml"}}, "again", "INBOX/cur/1.eml is already in the archive"},
      {{{"x-handle", h}, {"x-path", "..%2Fx.eml"}}, "x", "not a usable path: ../x.eml"},
      {{{"x-handle", h}, {"x-path", "a\\b"}}, "x", "not a usable path: a\\b"},
      {{{"x-handle", h}}, "no path", "not a usable path: "},
      {{{"x-path", "a.eml"}}, "x", "missing x-handle"},
      {{{"x-handle", "one"}, {"x-path", "a.eml"}}, "x", "bad handle"},
      {{{"x-handle", "7"}, {"x-path", "a.eml"}}, "x", "that export is closed"},
  };
  for (const Case& c : cases) {
    Reply r = add(c.headers, c.body);
    EXPECT_EQ(r.kind == Reply::Kind::Error ? r.error : "", c.error) << c.body;
  }
  // The handle and path are good here, so the refusal comes from the body being JSON alone.
  Request json_body;
  json_body.command = "export_add";
  json_body.args = Json{{"bytes", "x"}};
  json_body.headers = {{"x-handle", h}, {"x-path", "j.eml"}};
  EXPECT_EQ(error_of(run(std::move(json_body))), "expected raw bytes");

  // The reveal fails in Dialogs, yet the reply is still the path of the finished archive.
  Reply done = call("export_finish", {{"handle", 1}, {"reveal", true}});
  ASSERT_EQ(done.kind, Reply::Kind::Json) << done.error;
  EXPECT_EQ(done.value, target.string());
  EXPECT_EQ(error_of(call("export_finish", {{"handle", 1}})), "that export is closed");
  // Waits for the pool's remaining work so that the reveal line is in the log before it is copied.
  // The pool's threads end here, so no command follows.
  pool.wait();
  const auto calls = platform.calls();
  // The slash in the suggested name a/b.zip became an underscore.
  EXPECT_EQ(calls.front(), "save Export mail | a_b.zip");
  EXPECT_EQ(calls.back(), "reveal " + target.string());

  auto py = python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename, i.date_time[:3], i.date_time[3:], z.read(i))
)", target);
  EXPECT_EQ(py.status, 0) << py.out;
  // Members come in the order they were accepted, with none of the refused ones. 1700000000 is
  // 2023-11-14 22:13:20 UTC, and entries without a usable time get 1980-01-01, the first date a
  // zip can hold.
  EXPECT_EQ(py.out,
            "INBOX/cur/1.eml (2023, 11, 14) (22, 13, 20) b'one'\n"
            "INBOX/cur/2.eml (1980, 1, 1) (0, 0, 0) b'two'\n"
            "INBOX/cur/3.eml (1980, 1, 1) (0, 0, 0) b'three'\n"
            "Sent/ (1980, 1, 1) (0, 0, 0) b''\n"
            "odd/ (1980, 1, 1) (0, 0, 0) b'has bytes'\n"
            "big.mbox (1980, 1, 1) (0, 0, 0) b'From a\\nFrom b\\nFrom c\\n'\n");
  // The full name is needed because the fixture's own run(Request) hides the helper that runs a
  // shell command.
  EXPECT_EQ(varnoke::testing::run("unzip -tq '" + target.string() + "'").status, 0);
}

TEST_F(TransferCommands, FolderAndFileTargets) {
  platform.opens.push_back(PathList{dir / "chosen"});
  fs::create_directories(dir / "chosen");
  Reply folder = call("export_begin", {{"kind", "folder"}, {"name", "mail: 2024/05"}});
  ASSERT_EQ(folder.value, 1) << folder.error;
  // The colon and the slash each become an underscore while the space stays, so the name gives one
  // folder and not two levels. It exists before the first entry is added.
  const fs::path root = dir / "chosen" / "mail_ 2024_05";
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(add({{"x-handle", "1"}, {"x-path", "Work/cur/1.eml"}}, "a").kind, Reply::Kind::Json);
  EXPECT_EQ(add({{"x-handle", "1"}, {"x-path", "Work/new/"}}, "").kind, Reply::Kind::Json);
  EXPECT_EQ(add({{"x-handle", "1"}, {"x-path", "Inbox"}, {"x-more", "1"}}, "From a\n").kind, Reply::Kind::Json);
  EXPECT_EQ(add({{"x-handle", "1"}, {"x-path", "Inbox"}}, "From b\n").kind, Reply::Kind::Json);
  EXPECT_EQ(error_of(add({{"x-handle", "1"}, {"x-path", "/etc/x"}}, "a")), "not a usable path: /etc/x");
  EXPECT_EQ(call("export_finish", {{"handle", 1}}).value, root.string());
  EXPECT_EQ(slurp(root / "Work" / "cur" / "1.eml"), "a");
  EXPECT_TRUE(fs::is_directory(root / "Work" / "new"));
  EXPECT_EQ(slurp(root / "Inbox"), "From a\nFrom b\n");

  platform.saves.push_back(dir / "all.mbox");
  // The handle is 2 although export 1 is finished, so numbers are not reused within a test.
  ASSERT_EQ(call("export_begin", {{"kind", "file"}, {"name", "all.mbox"}}).value, 2);
  std::string big(20000, 'm');
  // A file target ignores x-path, even one ending in a slash, and joins the pieces without x-more:
  // 7 + 20000 + 4 bytes.
  for (std::string_view piece : {std::string_view("From a\n"), std::string_view(big), std::string_view("end\n")})
    EXPECT_EQ(add({{"x-handle", "2"}, {"x-path", "ignored/"}}, piece).kind, Reply::Kind::Json);
  EXPECT_EQ(call("export_finish", {{"handle", 2}}).value, (dir / "all.mbox").string());
  EXPECT_EQ(slurp(dir / "all.mbox"), "From a\n" + big + "end\n");

  // The kind is checked once the user has chosen a place.
  platform.saves.push_back(dir / "x.tar");
  EXPECT_EQ(error_of(call("export_begin", {{"kind", "tar"}, {"name", "x"}})), "unknown export kind tar");
  // The first logged call is the folder dialog from the top of the test, with pick value 2 and no
  // filter.
  EXPECT_EQ(platform.calls().front(), "open 2 Export to which folder? |");
}

}  // namespace
}  // namespace varnoke
