// The quit hold: the check that the Quit item, a window close and the
// program's own exit requests pass through before the program ends.
#pragma once

#include <atomic>

#include "lib/context.hpp"
#include "lib/reply.hpp"
#include "platform/platform.hpp"

namespace varnoke {

// Four flags, each read and written atomically on its own; no lock guards
// them together.
struct QuitHook {
  std::atomic<bool> hooked{false};    // the page wants to hear of a quit first
  std::atomic<bool> released{false};  // the page is done (or the wait is over)
  std::atomic<bool> pending{false};   // a quit is held and the page was told
  std::atomic<bool> restart{false};   // end by restarting instead of exiting
};

// The script that tells the page a quit is waiting for it.
inline constexpr const char* kQuitEventScript = "window.dispatchEvent(new Event('varnoke-quit'))";

// How long a held quit waits for the page before the program ends anyway.
inline constexpr int kQuitFallbackSeconds = 12;

// True when the quit must wait for the page. The first held quit tells the
// page and starts the fallback that ends the program after the wait; later
// ones are held silently.
bool hold_quit(QuitHook& hook, Platform& platform);

// Ends the program: a restart when the restart mark is set, else exit 0.
void end_program(QuitHook& hook, Platform& platform);

// quit_hook {on}: whether the page wants to hear of a quit first.
Reply quit_hook(Context& ctx, const Request& req);

// quit_now: the page is done; the program ends (or restarts).
Reply quit_now(Context& ctx, const Request& req);

}  // namespace varnoke
