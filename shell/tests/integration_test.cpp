// The file-manager item and the mailto: handler's desktop file: quoting of
// awkward program paths, the script run as a file manager runs it, and what
// switching the item on and off leaves behind. (The desktop's default
// handler itself is checked in the GTK desktop suite.)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "integration/integration.hpp"

namespace varnoke::integration {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command line with /bin/sh in `cwd`; answers its exit status.
int run_in(const fs::path& cwd, const std::string& line) {
  std::string command = "cd " + shell_word(cwd.string()) + " && " + line;
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class IntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/varnoke-integration-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    // The program sits under a path with a space, quotes, a dollar sign and a backslash.
    fs::path bin = root / "my 'apps' \"$HOME\" \\ here";
    fs::create_directories(bin);
    fs::path program = bin / "varnoke-mail";
    {
      std::ofstream out(program);
      out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << shell_word((root / "args").string())
          << "\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    at = Places{root / "data", root / "config", root / "app", program};
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  Places at;
};

TEST(IntegrationQuoting, ExecArgumentsAndShellWords) {
  struct Case {
    std::string arg, exec, shell;
  };
  const Case cases[] = {
      {"/usr/bin/varnoke-mail", "/usr/bin/varnoke-mail", "'/usr/bin/varnoke-mail'"},
      {"/opt/varnoke-1.0+beta/x", "/opt/varnoke-1.0+beta/x", "'/opt/varnoke-1.0+beta/x'"},
      {"/opt/My Apps/varnoke", R"("/opt/My Apps/varnoke")", "'/opt/My Apps/varnoke'"},
      {R"(/a"b`c$d\e)", R"("/a\\"b\\`c\\$d\\\\e")", R"('/a"b`c$d\e')"},
      {"/it's/100%", R"("/it's/100%%")", R"('/it'\''s/100%')"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exec_argument(c.arg), c.exec) << c.arg;
    EXPECT_EQ(shell_word(c.arg), c.shell) << c.arg;
  }
}

TEST_F(IntegrationTest, TheScriptPassesEveryChosenNameAbsolute) {
  auto on = set(at, "send_menu", true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->send_menu);
  EXPECT_EQ(on->platform, "linux");

  const fs::path script = at.data_home / "nautilus" / "scripts" / "Send with Varnoke Mail";
  EXPECT_EQ(read(script), read(at.config_home / "caja" / "scripts" / "Send with Varnoke Mail"));
  EXPECT_EQ(read(script), read(at.data_home / "nemo" / "scripts" / "Send with Varnoke Mail"));
  const fs::path kde = at.data_home / "kio" / "servicemenus" / "com.helmardtronix.varnokemail.send.desktop";
  EXPECT_NE(read(kde).find("Exec=" + exec_argument(at.executable.string()) + " %F\n"), std::string::npos);
  EXPECT_EQ(fs::status(kde).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  // As GNOME Files runs it: in the folder shown, with the names chosen there.
  const fs::path folder = root / "Documents";
  fs::create_directories(folder);
  ASSERT_EQ(run_in(folder, shell_word(script.string()) + " -dash.txt 'a name with \"quotes\" and '\\''one'\\''.txt' /abs/x.pdf"),
            0);
  EXPECT_EQ(read(root / "args"), (folder / "-dash.txt").string() + "\n" +
                                     (folder / "a name with \"quotes\" and 'one'.txt").string() + "\n/abs/x.pdf\n");
}

TEST_F(IntegrationTest, OffTakesAwayOnlyWhatWeWrote) {
  ASSERT_TRUE(set(at, "send_menu", true));
  const fs::path nemo = at.data_home / "nemo" / "scripts" / "Send with Varnoke Mail";
  {
    std::ofstream out(nemo);
    out << "#!/bin/sh\necho a script of the user's own with our name\n";
  }
  auto off = set(at, "send_menu", false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->send_menu);
  EXPECT_FALSE(fs::exists(at.data_home / "nautilus" / "scripts" / "Send with Varnoke Mail"));
  EXPECT_FALSE(fs::exists(at.config_home / "caja" / "scripts" / "Send with Varnoke Mail"));
  EXPECT_TRUE(fs::exists(nemo));
  // Off again, with nothing there, is no failure.
  EXPECT_TRUE(set(at, "send_menu", false));
}

TEST_F(IntegrationTest, AScriptThatIsNotExecutableIsNoMenuItem) {
  ASSERT_TRUE(set(at, "send_menu", true));
  const fs::path script = at.data_home / "nautilus" / "scripts" / "Send with Varnoke Mail";
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(status(at).send_menu);
  fs::remove(script);
  fs::create_directory(script);
  EXPECT_FALSE(status(at).send_menu);
}

TEST_F(IntegrationTest, FilesNamingAnotherProgramAreWrittenAnewAtStart) {
  ASSERT_TRUE(set(at, "send_menu", true));
  const fs::path script = at.data_home / "nautilus" / "scripts" / "Send with Varnoke Mail";
  Places moved = at;
  moved.executable = root / "moved" / "varnoke-mail";
  refresh(moved);
  EXPECT_EQ(read(script), menu_script(moved.executable));
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Files that were never written stay absent.
  EXPECT_FALSE(fs::exists(at.data_home / "applications" / std::string(kDesktopId)));
}

TEST_F(IntegrationTest, RefusalsHaveTheirTexts) {
  EXPECT_EQ(set(at, "dock", true).error(), "no such setting: dock");
  Places bad = at;
  bad.executable = root / "line\nbreak" / "varnoke-mail";
  auto refused = set(bad, "send_menu", true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("control characters"), std::string::npos);
  EXPECT_FALSE(fs::exists(at.data_home / "nautilus"));
}

}  // namespace
}  // namespace varnoke::integration
