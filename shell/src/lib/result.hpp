// Errors as values: every fallible function of the shell returns Result<T>,
// whose error is the text the page shows unchanged.
#pragma once

#include <expected>
#include <string>

namespace varnoke {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace varnoke
