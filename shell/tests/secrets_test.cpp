// The secrets store against a real Secret Service: gnome-keyring-daemon on a
// session bus of this test process's own, under a temporary HOME.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/secrets.hpp"

// Runs the secret functions against a live keyring that belongs to this process alone. The suite's
// setup points HOME and the XDG directories at a temporary folder, starts a private bus, then a
// keyring daemon on that bus, and waits until a probe secret can be stored and deleted. The order
// matters: both daemons inherit this environment, and the keyring needs the bus address in it. All
// tests of the suite share the one keyring, so they delete the keys they store. The last test
// checks message texts and needs no daemon.
extern char** environ;

namespace varnoke {
namespace {

namespace fs = std::filesystem;

// Starts a program with its standard input and output on pipes.
struct Child {
  // -1 marks a process or descriptor that is not there, and stop() skips it.
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  static Child spawn(std::vector<std::string> argv) {
    int to[2], from[2];
    // Without pipes the result is a Child with all fields at -1, which stop() can still be called
    // on.
    if (pipe(to) != 0 || pipe(from) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child must not keep the parent's ends. Holding the write end of its own input, it would
    // never see that input end.
    posix_spawn_file_actions_addclose(&actions, to[1]);
    posix_spawn_file_actions_addclose(&actions, from[0]);
    std::vector<char*> args;
    // These pointers refer into argv, which is a copy owned by this call and outlives the spawn.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    Child c;
    // Looks the program up in PATH. On failure the pid is set back to -1, but the pipe ends are
    // still returned and are closed by stop().
    if (posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept the write end of the output pipe, line()
    // would wait for ever on a child that exits without printing.
    close(to[0]);
    close(from[1]);
    c.in = to[1];
    c.out = from[0];
    return c;
  }

  // Reads byte by byte so that nothing after the newline is taken from the pipe. At the end of the
  // output it returns what it has, which is empty if the program printed nothing.
  std::string line() const {
    std::string s;
    char ch;
    while (read(out, &ch, 1) == 1 && ch != '\n') s += ch;
    return s;
  }

  // Can be called again, as each field is reset once it is dealt with. waitpid() blocks until the
  // process has ended, so it leaves no zombie.
  void stop() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    in = out = -1;
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

class SecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test runs at the same time out of each other's folder.
    home_ = fs::temp_directory_path() / ("varnoke-secrets-" + std::to_string(getpid()));
    fs::create_directories(home_ / "run");
    // The runtime directory is meant to be accessible to its owner alone; the bus socket is
    // created in it too.
    fs::permissions(home_ / "run", fs::perms::owner_all);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    // A bus that starts no services on demand: only this keyring answers.
    const fs::path config = home_ / "bus.conf";
    std::FILE* f = std::fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string text = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=DIR</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    text.replace(text.find("DIR"), 3, (home_ / "run").string());
    std::fputs(text.c_str(), f);
    std::fclose(f);
    // The address is printed to descriptor 1, which is the pipe that line() reads. With --nofork
    // the pid stays that of the daemon, so stop() ends the right process.
    bus_ = Child::spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"});
    const std::string address = bus_.line();
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    keyring_ = Child::spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"});
    ASSERT_GT(keyring_.pid, 0);
    const char password[] = "varnoke-test\n";
    // One less than the array size leaves out the terminating NUL, which is not part of the
    // password.
    ASSERT_EQ(write(keyring_.in, password, sizeof password - 1), static_cast<ssize_t>(sizeof password - 1));
    // Closing the pipe marks the end of the password. The field is set to -1 so that stop() does
    // not close the same number again, which may belong to another file by then.
    close(keyring_.in);
    keyring_.in = -1;
    // Ready once the login collection takes an item.
    for (int i = 0; i < 200; ++i) {
      if (secret_set("varnoke-test-probe", "probe") && secret_delete("varnoke-test-probe")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the Secret Service did not come up";
  }

  static void TearDownTestSuite() {
    // The keyring goes before the bus it is connected to, and the folder is removed once both have
    // ended and cannot write to it any more.
    keyring_.stop();
    bus_.stop();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  static inline fs::path home_;
  static inline Child bus_;
  static inline Child keyring_;
};

TEST_F(SecretService, MissingKeysReadAsNullAndDeleteQuietly) {
  auto got = secret_get("never written");
  ASSERT_TRUE(got) << got.error();
  // Two layers: the outer result says that the store answered, the inner optional is empty because
  // the key does not exist.
  EXPECT_FALSE(*got);
  EXPECT_TRUE(secret_delete("never written"));
  EXPECT_TRUE(secret_delete("never written"));
}

TEST_F(SecretService, WritesReplaceAndKeysStayApart) {
  auto first = secret_set("pw:Ünï-1", "first");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(secret_set("pw:Ünï-1", "second ✓"));
  // Differs from the first key only in the case of one letter outside ASCII, so it has to be an
  // item of its own.
  ASSERT_TRUE(secret_set("pw:ünï-1", "other"));
  EXPECT_EQ(secret_get("pw:Ünï-1"), Result<std::optional<std::string>>(std::optional<std::string>("second ✓")));
  EXPECT_EQ(secret_get("pw:ünï-1"), Result<std::optional<std::string>>(std::optional<std::string>("other")));
  ASSERT_TRUE(secret_delete("pw:Ünï-1"));
  EXPECT_EQ(secret_get("pw:Ünï-1"), Result<std::optional<std::string>>(std::optional<std::string>()));
  EXPECT_EQ(secret_get("pw:ünï-1"), Result<std::optional<std::string>>(std::optional<std::string>("other")));
  ASSERT_TRUE(secret_delete("pw:ünï-1"));
}

TEST_F(SecretService, KeepsANulInAValueAndRefusesOneInAKey) {
  // The explicit length keeps the NUL and the b; without it the string would end after the a.
  const std::string value("a\0b", 3);
  ASSERT_TRUE(secret_set("pw:nul", value));
  EXPECT_EQ(secret_get("pw:nul"), Result<std::optional<std::string>>(std::optional<std::string>(value)));
  ASSERT_TRUE(secret_delete("pw:nul"));
  const std::string key("pw:a\0b", 6);
  const auto refused = Result<std::optional<std::string>>(fail("Attribute account is invalid: it contains a NUL character"));
  EXPECT_EQ(secret_set(key, "v"), Status(fail("Attribute account is invalid: it contains a NUL character")));
  EXPECT_EQ(secret_get(key), refused);
  // Had the key been cut at its NUL, the refused write would have landed under "pw:a".
  EXPECT_EQ(secret_get("pw:a"), Result<std::optional<std::string>>(std::optional<std::string>()));
}

TEST_F(SecretService, RefusesASecretThatIsNotUtf8) {
  // Written past the page's commands, as another program could.
  const SecretSchema schema = {"com.helmardtronix.varnokemail.Secret",
                               SECRET_SCHEMA_DONT_MATCH_NAME,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // The bytes FF and FE cannot occur in UTF-8, so the stored item is sure to fail the check on
  // reading.
  SecretValue* value = secret_value_new("\xff\xfe", 2, "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr,
                                                            &error, "service", "com.helmardtronix.varnokemail",
                                                            "account", "rt:binary", nullptr);
  // Released before the assertion, which would leave the function early on failure.
  secret_value_unref(value);
  ASSERT_TRUE(stored) << (error ? error->message : "");
  EXPECT_EQ(secret_get("rt:binary"), Result<std::optional<std::string>>(fail("Data is not UTF-8 encoded")));
  // A secret that cannot be read can still be deleted.
  EXPECT_TRUE(secret_delete("rt:binary"));
}

TEST(SecretFailureText, NamesAnUnreachableStoreApartFromOtherFailures) {
  // The wording separates a store that could not be reached from one that was reached and failed;
  // the detail is appended unchanged in both.
  EXPECT_EQ(secret_failure_text(SecretFailure::Unavailable, "no bus"),
            "Couldn't access platform secure storage: no bus");
  EXPECT_EQ(secret_failure_text(SecretFailure::Other, "bad"), "Platform secure storage failure: bad");
}

}  // namespace
}  // namespace varnoke
