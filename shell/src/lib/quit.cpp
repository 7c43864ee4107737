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
      // Restarting comes with the updater; until then a restart mark exits too.
      platform.exit(0);
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::exit(101);
  }
  return true;
}

}  // namespace varnoke
