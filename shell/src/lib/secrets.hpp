// The secrets store: one Secret Service item per key under the
// application's identifier, read afresh on every call. Nothing is cached and
// nothing is ever written anywhere but the Secret Service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace varnoke {

// The managed state: a marker that the store is available to commands.
struct Secrets {};

inline constexpr char kAccessPrefix[] = "Couldn't access platform secure storage: ";
inline constexpr char kFailurePrefix[] = "Platform secure storage failure: ";

// Kinds of failure reported by the Secret Service client, as the texts are
// chosen from them.
enum class SecretFailure {
  Unavailable,  // no session bus, no service, locked or refused collection
  Other,
};

// The text the page shows for a failure.
std::string secret_failure_text(SecretFailure kind, std::string_view description);

Status secret_set(std::string_view key, std::string_view value);
Result<std::optional<std::string>> secret_get(std::string_view key);
Status secret_delete(std::string_view key);

}  // namespace varnoke
