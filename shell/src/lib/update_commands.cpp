/*
 * Takes an update from check to install to restart. A check leaves the release it found in state
 * shared by the whole process, and an install takes it from there, so a check must come first.
 * Both look up the settings afresh, with overrides going before the compiled ones. The mutex is
 * not held during a download or an install.
 */
#include "lib/update_commands.hpp"

#include <mutex>
#include <optional>

#include "integration/integration.hpp"
#include "lib/config.hpp"
#include "lib/quit.hpp"
#include "lib/updater.hpp"

namespace varnoke {

namespace {

// The release the last successful check found; an install takes it out.
struct Pending {
  std::mutex mu;
  std::optional<updater::Release> release;
  std::optional<updater::Settings> overrides;
};

Pending& pending() {
  static Pending p;
  return p;
}

// The compiled endpoint and key (the test host may give its own), and this program's file.
std::optional<updater::Settings> settings() {
  {
    std::lock_guard lock(pending().mu);
    if (pending().overrides) return pending().overrides;
  }
  const auto& compiled = updater_settings();
  if (compiled.endpoint.empty() || compiled.pubkey.empty()) return std::nullopt;
  return updater::Settings{std::string(compiled.endpoint), std::string(compiled.pubkey), integration::running_program()};
}

}  // namespace

void set_update_settings(std::string endpoint, std::string public_key, std::filesystem::path target) {
  std::lock_guard lock(pending().mu);
  pending().overrides = updater::Settings{std::move(endpoint), std::move(public_key), std::move(target)};
}

Reply update_check(Context&, const Request&) {
  auto set = settings();
  if (!set) return Reply::failure(kUpdatesNotSetUp);
  const std::string running(identity().version);
  auto found = updater::check(*set, running);
  if (!found) return Reply::failure(found.error());
  std::lock_guard lock(pending().mu);
  // Stored even when empty, so a check that finds nothing newer clears an earlier release. A
  // failed check has returned above and leaves the earlier one in place.
  pending().release = *found;
  if (!*found) return Reply::json(nullptr);
  const auto& r = **found;
  return Reply::json(Json{{"version", r.version}, {"current", running}, {"notes", r.notes ? Json(*r.notes) : Json(nullptr)}});
}

Reply update_install(Context&, const Request&) {
  auto set = settings();
  if (!set) return Reply::failure(kUpdatesNotSetUp);
  std::optional<updater::Release> release;
  {
    std::lock_guard lock(pending().mu);
    // Taking the release out under the lock means that only one of two simultaneous installs gets
    // it. It isn't put back, so another try after a failure needs a new check.
    release.swap(pending().release);
  }
  if (!release) return Reply::failure("there is no update to install");
  auto done = updater::install(*set, *release, identity().version);
  if (!done) return Reply::failure(done.error());
  return Reply::json(nullptr);
}

Reply update_restart(Context& ctx, const Request&) {
  if (!ctx.states.quit) {
    ctx.platform.restart();
    return Reply::json(nullptr);
  }
  ctx.states.quit->restart = true;
  // The restart mark is set first, so it is there whichever way the program ends. When hold_quit
  // returns false, nothing delays the end and it is started here.
  if (!hold_quit(*ctx.states.quit, ctx.platform)) end_program(*ctx.states.quit, ctx.platform);
  return Reply::json(nullptr);
}

}  // namespace varnoke
