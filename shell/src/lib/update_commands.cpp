#include "lib/update_commands.hpp"

#include "lib/quit.hpp"

namespace varnoke {

// Packages are installed only when their signature verifies against a key
// compiled into the build; the downloader and checker are not part of this
// build yet, so every build answers as one without a key.
Reply update_check(Context&, const Request&) { return Reply::failure(kUpdatesNotSetUp); }

Reply update_install(Context&, const Request&) { return Reply::failure(kUpdatesNotSetUp); }

Reply update_restart(Context& ctx, const Request&) {
  if (!ctx.states.quit) {
    ctx.platform.restart();
    return Reply::json(nullptr);
  }
  ctx.states.quit->restart = true;
  if (!hold_quit(*ctx.states.quit, ctx.platform)) end_program(*ctx.states.quit, ctx.platform);
  return Reply::json(nullptr);
}

}  // namespace varnoke
