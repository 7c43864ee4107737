// hold_quit: when a quit waits for the page, and that the page is told once.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/quit.hpp"

namespace varnoke {
namespace {

class RecordingPlatform final : public Platform {
 public:
  void post_main(std::function<void()> fn) override { fn(); }
  void eval_script(const std::string& script) override {
    std::lock_guard lock(mu_);
    evals_.push_back(script);
  }
  void exit(int) override {}
  std::vector<std::string> evals() {
    std::lock_guard lock(mu_);
    return evals_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> evals_;
};

// A held quit starts a fallback thread that outlives the test body: the
// objects it uses live as long as the process.
RecordingPlatform& platform_for(int n) {
  static RecordingPlatform platforms[3];
  return platforms[n];
}
QuitHook& hook_for(int n) {
  static QuitHook hooks[3];
  return hooks[n];
}

TEST(QuitHold, WithoutTheHookNothingIsHeld) {
  QuitHook& hook = hook_for(0);
  RecordingPlatform& platform = platform_for(0);
  EXPECT_FALSE(hold_quit(hook, platform));
  EXPECT_FALSE(hold_quit(hook, platform));
  EXPECT_FALSE(hook.pending);
  EXPECT_TRUE(platform.evals().empty());
}

TEST(QuitHold, TheFirstHeldQuitTellsThePageOnce) {
  QuitHook& hook = hook_for(1);
  RecordingPlatform& platform = platform_for(1);
  hook.hooked = true;
  EXPECT_TRUE(hold_quit(hook, platform));
  EXPECT_TRUE(hold_quit(hook, platform));
  EXPECT_TRUE(hold_quit(hook, platform));
  EXPECT_TRUE(hook.pending);
  EXPECT_EQ(platform.evals(), std::vector<std::string>{"window.dispatchEvent(new Event('varnoke-quit'))"});
  // Once the page has released the quit, the next request passes.
  hook.released = true;
  EXPECT_FALSE(hold_quit(hook, platform));
}

TEST(QuitHold, UnhookingWhileHeldLetsTheNextQuitThrough) {
  QuitHook& hook = hook_for(2);
  RecordingPlatform& platform = platform_for(2);
  hook.hooked = true;
  EXPECT_TRUE(hold_quit(hook, platform));
  hook.hooked = false;
  EXPECT_FALSE(hold_quit(hook, platform));
  EXPECT_EQ(platform.evals().size(), 1u);
}

}  // namespace
}  // namespace varnoke
