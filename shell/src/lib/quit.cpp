#include "lib/quit.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace varnoke {

bool hold_quit(QuitHook& hook, Platform& platform) {
  if (!hook.hooked || hook.released) return false;
  if (hook.pending.exchange(true)) return true;
  platform.eval_script(kQuitEventScript);

  // The fallback is never cancelled: when the page ends the program first,
  // the thread ends with the process.
  try {
    std::thread([&hook, &platform] {
      std::this_thread::sleep_for(std::chrono::seconds(kQuitFallbackSeconds));
      hook.released = true;
      // The platform posts the end to its main loop; nothing is torn down
      // from this thread.
      end_program(hook, platform);
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::exit(101);
  }
  return true;
}

void end_program(QuitHook& hook, Platform& platform) {
  if (hook.restart) platform.restart();
  else platform.exit(0);
}

Reply quit_hook(Context& ctx, const Request& req) {
  auto on = Args(req).boolean("on");
  if (!on) return Reply::failure(on.error());
  if (ctx.states.quit) ctx.states.quit->hooked = *on;
  return Reply::json(nullptr);
}

Reply quit_now(Context& ctx, const Request&) {
  if (!ctx.states.quit) {
    ctx.platform.exit(0);
    return Reply::json(nullptr);
  }
  ctx.states.quit->released = true;
  end_program(*ctx.states.quit, ctx.platform);
  return Reply::json(nullptr);
}

}  // namespace varnoke
