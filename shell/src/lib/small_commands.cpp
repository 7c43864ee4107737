/*
 * Replies with the version from the build's identity as JSON text.
 */
#include "lib/small_commands.hpp"

#include "lib/config.hpp"

namespace varnoke {

Reply app_version(Context&, const Request&) { return Reply::json(std::string(identity().version)); }

}  // namespace varnoke
