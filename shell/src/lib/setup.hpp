// The platform-independent part of the one-time setup: the data folder's
// layout and the states that depend on it.
#pragma once

#include <filesystem>

#include "lib/result.hpp"
#include "lib/states.hpp"

namespace varnoke {

// Creates `mail` and `cache`, empties `cache/opened`, opens the database and
// fills the states. The data folder itself is created 0700 when missing.
Status setup_states(States& states, const std::filesystem::path& data);

}  // namespace varnoke
