// The desktop-service, link, quit and hand-off commands through the command
// table, over a platform that records what it was asked to do.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "handoff/handoff.hpp"
#include "lib/dispatch.hpp"
#include "lib/links.hpp"
#include "lib/quit.hpp"
#include "lib/services.hpp"

namespace varnoke {
namespace {

namespace fs = std::filesystem;

// Stands in for the desktop: each request becomes one line of text in calls_, so a test can
// compare what was asked and in which order. The public fields steer its answers.
class Recorder final : public Platform {
 public:
  // Runs the function at once on the calling thread, so its effects are recorded before post_main
  // returns and no main loop is needed.
  void post_main(std::function<void()> fn) override { fn(); }
  void eval_script(const std::string& script) override { log("eval " + script); }
  void exit(int code) override { log("exit " + std::to_string(code)); }
  void restart() override { log("restart"); }
  void open_uri(const std::string& uri, Done done) override {
    log("open " + uri);
    done(open_error.empty() ? Status{} : Status(fail(open_error)));
  }
  // An empty save_answer plays the user cancelling. The logged name is the one the command
  // suggests, which lets tests see how it was cleaned.
  void save_dialog(const std::string&, const std::string& suggested, Chosen done) override {
    log("save " + suggested);
    done(save_answer);
  }
  bool present_main() override {
    log("present");
    return has_window;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  std::string open_error;
  std::optional<fs::path> save_answer;
  bool has_window = true;

 private:
  void log(std::string line) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(line));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class DesktopCommands : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place, hence a writable array and not a pointer to a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/varnoke-desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    states.paths = Paths{dir, dir / "cache"};
    states.quit = std::make_shared<QuitHook>();
    states.handoff = std::make_shared<handoff::Handoff>();
  }
  void TearDown() override {
    // Join first: a task still on the pool could use the folder while it is being removed.
    pool.join();
    fs::remove_all(dir);
  }

  Reply call(std::string command, Json args = nullptr) {
    Request req;
    req.command = std::move(command);
    req.args = std::move(args);
    return run(std::move(req));
  }
  // Sends a raw request: the content travels as bytes and the file name in the x-name header,
  // lower-case as the channel delivers header names.
  Reply call_raw(std::string command, std::string name, std::string bytes) {
    Request req;
    req.command = std::move(command);
    req.raw = true;
    req.bytes.assign(bytes.begin(), bytes.end());
    req.headers.emplace_back("x-name", std::move(name));
    return run(std::move(req));
  }
  Reply run(Request req) {
    std::promise<Reply> answer;
    auto answered = answer.get_future();
    dispatch_command(ctx, std::move(req), [&answer](Reply r) { answer.set_value(std::move(r)); });
    // Blocks until the command replies, which keeps the promise, captured by reference, in scope
    // until then. A command that never replied would hang the test here.
    return answered.get();
  }
  std::vector<fs::path> opened_files() {
    std::vector<fs::path> out;
    // Iterating a missing folder would throw, and a missing folder simply means no copies.
    if (!fs::exists(dir / "cache" / "opened")) return out;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "cache" / "opened"))
      if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
  }

  fs::path dir;
  States states;
  Recorder platform;
  asio::thread_pool pool{2};
  // Declared last because it is built from the three members above; SetUp fills states afterwards
  // and commands see the result through ctx.
  Context ctx{states, platform, pool};
};

TEST(Links, WhatBelongsToTheApp) {
  struct Case {
    const char* uri;
    bool release, development;
  };
  const Case cases[] = {
      {"varnoke://localhost/index.html", true, true},
      {"varnoke://elsewhere/index.html", false, false},
      {"data:text/html,hi", true, true},
      {"blob:varnoke://localhost/5e1a", true, true},
      {"about:blank", true, true},
      {"http://localhost:5191/", false, true},
      {"http://127.0.0.1:5191/index.html", false, true},
      {"http://localhost/", false, false},
      {"http://localhost:5192/", false, false},
      {"https://example.org/", false, false},
      {"mailto:a@b", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_app_url(c.uri, false), c.release) << c.uri;
    EXPECT_EQ(is_app_url(c.uri, true), c.development) << c.uri;
  }
}

TEST_F(DesktopCommands, LinkRulesSendMailToTheHandoffAndWebLinksOut) {
  EXPECT_FALSE(on_navigation(ctx, "mailto:ann@example.org?subject=x"));
  on_new_window(ctx, "https://example.org/page");
  on_new_window(ctx, "about:blank");
  on_new_window(ctx, "ftp://example.org/");
  on_new_window(ctx, "MAILTO:bob@example.org");
  // Five links give five lines: each mail link gives a present and eval pair, the web link one
  // line, while about:blank and ftp leave no trace.
  EXPECT_EQ(platform.calls(), (std::vector<std::string>{"present", std::string("eval ") + handoff::kHandoffEventScript,
                                                          "open https://example.org/page", "present",
                                                          std::string("eval ") + handoff::kHandoffEventScript}));
  // Both links keep their spelling and arrival order, although the scheme was matched regardless
  // of case.
  EXPECT_EQ(states.handoff->take()["urls"], Json({"mailto:ann@example.org?subject=x", "MAILTO:bob@example.org"}));
}

TEST_F(DesktopCommands, WithoutAMainWindowHandedItemsWaitSilently) {
  platform.has_window = false;
  on_new_window(ctx, "mailto:a@b");
  // Presenting was tried and found no window, so no event script runs; the item stays queued for
  // handoff_take.
  EXPECT_EQ(platform.calls(), std::vector<std::string>{"present"});
  EXPECT_EQ(call("handoff_take").value["urls"], Json({"mailto:a@b"}));
}

TEST_F(DesktopCommands, OpenUrlTakesOnlyWebAndMailLinksAsGiven) {
  for (const char* url : {"HTTPS://EXAMPLE.ORG/A", "http://x", "mailto:a@b"}) {
    Reply r = call("open_url", {{"url", url}});
    EXPECT_EQ(r.kind, Reply::Kind::Json) << url << r.error;
  }
  for (const char* url : {"ftp://example.org", "file:///etc/passwd", "javascript:alert(1)", "http:/", ""}) {
    Reply r = call("open_url", {{"url", url}});
    EXPECT_EQ(r.error, kOnlyWebAndMail) << url;
  }
  EXPECT_EQ(platform.calls(),
            (std::vector<std::string>{"open HTTPS://EXAMPLE.ORG/A", "open http://x", "open mailto:a@b"}));
  platform.open_error = "no browser";
  EXPECT_EQ(call("open_url", {{"url", "https://a"}}).error, "no browser");
}

TEST_F(DesktopCommands, OpenFileRefusesProgramsAndWritesNothing) {
  for (const char* name : {"setup.exe", "script.sh", "README", "launch.desktop"}) {
    Reply r = call_raw("open_file", name, "MZ");
    EXPECT_EQ(r.error, kMayNotOpen) << name;
  }
  // This request has a JSON body and no name; the missing name is what gets reported.
  EXPECT_EQ(call("open_file", {{"x", 1}}).error, "missing x-name");
  // The refusal comes before any copy is written or the platform is asked.
  EXPECT_TRUE(opened_files().empty());
  EXPECT_TRUE(platform.calls().empty());
  // Saving the same program is allowed.
  platform.save_answer = dir / "saved.exe";
  EXPECT_EQ(call_raw("save_file", "setup.exe", "MZ").value, (dir / "saved.exe").string());
}

TEST_F(DesktopCommands, OpenFileCopiesIntoItsOwnFolderAndOpensIt) {
  Reply r = call_raw("open_file", "../../x.pdf", "%PDF");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.error;
  auto files = opened_files();
  ASSERT_EQ(files.size(), 1u);
  // Slashes become underscores and the leading dots go: "../../x.pdf" ends as "_.._x.pdf", a
  // single name that cannot climb out of its folder.
  EXPECT_EQ(files[0].filename(), "_.._x.pdf");
  EXPECT_EQ(files[0].parent_path().parent_path(), dir / "cache" / "opened");
  EXPECT_EQ(platform.calls(), std::vector<std::string>{"open file://" + files[0].string()});
}

TEST_F(DesktopCommands, CopiesOpenedAtOnceNeverShareAFolder) {
  std::vector<std::future<Result<fs::path>>> runs;
  for (int i = 0; i < 16; ++i) {
    // i is captured by value because the loop moves on while the thread runs; launch::async forces
    // a thread instead of running the work at get().
    runs.push_back(std::async(std::launch::async, [this, i] {
      return write_opened_copy(dir / "cache" / "opened", "a.pdf", Bytes(1, static_cast<std::uint8_t>(i)));
    }));
  }
  std::set<fs::path> folders;
  for (auto& run : runs) {
    auto file = run.get();
    ASSERT_TRUE(file) << file.error();
    folders.insert(file->parent_path());
  }
  // The set drops duplicates, so two copies sharing a folder would give fewer than 16.
  EXPECT_EQ(folders.size(), 16u);
}

TEST_F(DesktopCommands, SaveFileWritesWhereChosenAndNothingWhenCancelled) {
  EXPECT_EQ(call_raw("save_file", "a/b.eml", "mail").value, nullptr);
  EXPECT_EQ(platform.calls(), std::vector<std::string>{"save a_b.eml"});
  platform.save_answer = dir / "out.eml";
  // Longer than the new content, so a write that failed to truncate would leave a tail of old text
  // after "new". The temporary stream closes at the end of the statement, before the command runs.
  std::ofstream(dir / "out.eml") << "old and longer";
  EXPECT_EQ(call_raw("save_file", "b.eml", "new").value, (dir / "out.eml").string());
  std::ifstream in(dir / "out.eml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  // An empty body is an empty file; a JSON body is refused.
  EXPECT_EQ(call_raw("save_file", "b.eml", "").value, (dir / "out.eml").string());
  EXPECT_EQ(fs::file_size(dir / "out.eml"), 0u);
  // Built by hand since call() sends no headers: with x-name present, the JSON body is the
  // remaining reason to refuse.
  Request json;
  json.command = "save_file";
  json.args = {{"a", 1}};
  json.headers.emplace_back("x-name", "b.eml");
  EXPECT_EQ(run(std::move(json)).error, "expected raw bytes");
}

TEST_F(DesktopCommands, QuitNowReleasesAndEndsOrRestarts) {
  EXPECT_EQ(call("quit_hook", {{"on", true}}).value, nullptr);
  EXPECT_TRUE(states.quit->hooked);
  EXPECT_EQ(call("quit_hook", {{"on", "yes"}}).kind, Reply::Kind::Error);
  call("quit_now");
  EXPECT_TRUE(states.quit->released);
  // Once released, a quit is no longer held back, although the hook had been switched on.
  EXPECT_FALSE(hold_quit(*states.quit, platform));
  states.quit->restart = true;
  call("quit_now");
  EXPECT_EQ(platform.calls(), (std::vector<std::string>{"exit 0", "restart"}));
}

TEST_F(DesktopCommands, DataFolderAndHandoffRead) {
  EXPECT_EQ(call("data_folder").value, dir.string());
  std::ofstream(dir / "a.txt") << "hello";
  states.handoff->add({handoff::Item::file(dir / "a.txt")});
  // Being queued is not enough: item 1 becomes readable after handoff_take has passed it on.
  EXPECT_EQ(call("handoff_read", {{"id", 1}}).error, handoff::kNotHanded);
  EXPECT_EQ(call("handoff_take").value["files"][0]["name"], "a.txt");
  Reply r = call("handoff_read", {{"id", 1}});
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "hello");
}

}  // namespace
}  // namespace varnoke
