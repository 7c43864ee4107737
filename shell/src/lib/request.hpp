// One command request from the page and the helpers that read its parts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace varnoke {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

struct Request {
  std::string command;
  // A raw request carries bytes; otherwise `args` holds the JSON payload
  // (null when the request had none).
  bool raw = false;
  Json args;
  Bytes bytes;
  // Header names in lower case, values as received.
  std::vector<std::pair<std::string, std::string>> headers;
};

// How deep arrays and objects may nest in a request's JSON. Deeper JSON is
// refused while it is parsed: the commands copy, bind and print values
// recursively, and no command needs more than a few levels.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses a request's JSON payload, refusing what a JSON reader would let
// pass unnoticed: nesting deeper than kMaxJsonDepth, a key repeated in one
// object, anything after the value (a NUL byte included) and text that is
// not UTF-8. Every channel reads its payloads through this.
Result<Json> parse_json(std::span<const std::uint8_t> text);

// The request's bytes: a raw body as is, a JSON null as no bytes, any other
// JSON payload is an error.
Result<Bytes> body(const Request& req);

// The same bytes moved out of a request the caller owns: a large body is
// never copied.
Result<Bytes> take_body(Request& req);

// A request header, percent-decoded and read as UTF-8 (invalid sequences
// become U+FFFD); absent or unreadable headers fail with "missing <name>".
Result<std::string> header(const Request& req, std::string_view name);

// Percent-decodes a header value; "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view value);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Typed access to a JSON request's named arguments, producing the two
// argument-error texts of the command channel.
class Args {
 public:
  explicit Args(const Request& req) : req_(req) {}

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  // An array, or an empty one when the key is absent or null.
  Result<Json> optional_array(std::string_view key) const;
  // The raw value; fails when absent.
  Result<Json> value(std::string_view key) const;

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  const Json* find(std::string_view key) const;
  const Request& req_;
};

// "invalid type: <what the value is>, expected <what>" as the argument
// reader words it.
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace varnoke
