// Software updates, the shell's commands: looking for a newer release,
// installing it, and restarting into it through the quit handshake.
#pragma once

#include <filesystem>
#include <string>

#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

inline constexpr const char* kUpdatesNotSetUp = "updates are not set up in this build";

// Test hosts only: the manifest's address, the minisign public key and the
// file an install replaces, in place of the compiled settings.
void set_update_settings(std::string endpoint, std::string public_key, std::filesystem::path target);

// update_check: the newer release as {version, current, notes}, or null.
Reply update_check(Context& ctx, const Request& req);
// update_install: installs the release the last check found.
Reply update_install(Context& ctx, const Request& req);
// update_restart: sets the restart mark and ends the program through the
// quit hold, so the page's quit steps run first.
Reply update_restart(Context& ctx, const Request& req);

}  // namespace varnoke
