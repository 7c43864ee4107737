// The rules that decide which names and paths from the page may touch disk.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace varnoke {

// A suggested file name made into one safe file name (never empty).
std::string clean_name(std::string_view name);

// Whether a cleaned file name may be handed to the default application.
bool may_open(std::string_view name);

// A page-supplied relative path reduced to ordinary components joined by
// "/", or "not a usable path: <text>".
Result<std::string> safe_rel(std::string_view path);

}  // namespace varnoke
