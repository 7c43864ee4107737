/*
 * Turns the raw parts of a request into checked values or error texts. parse_json() drives the
 * JSON library's event parser into a JsonBuilder, which grows the tree and stops at the first
 * repeated key or excess level. Handlers then read named arguments through Args, whose readers all
 * go through find() and word their errors with missing() and invalid(). Raw bodies and headers
 * have their own readers, and header text is decoded and repaired before it is returned.
 */
#include "lib/request.hpp"

#include <algorithm>
#include <limits>

#include "files/utf8.hpp"

namespace varnoke {

Result<Bytes> body(const Request& req) {
  if (req.raw) return req.bytes;
  // A request without a payload has null args, so it counts as an empty body and not as an error.
  if (req.args.is_null()) return Bytes{};
  return fail("expected raw bytes");
}

// Leaves req.bytes moved from, so the body can be taken only once; body() copies and can be
// repeated.
Result<Bytes> take_body(Request& req) {
  if (req.raw) return std::move(req.bytes);
  if (req.args.is_null()) return Bytes{};
  return fail("expected raw bytes");
}

namespace {

// Builds the value from the parser's events, stopping at the first thing a
// request may not hold. Pointers into the tree stay valid: an open array
// only grows at its end after its own open children are closed, and the
// members of an object never move.
class JsonBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Adds the member with a null value at once and remembers its address; the next value event
  // fills it through place(). The repeat test must come first, because operator[] would quietly
  // return the existing member and its value would be overwritten.
  bool key(string_t& k) {
    Json& object = *open_.back();
    if (object.contains(k)) {
      // dump() quotes and escapes the key for the message; the replace handler keeps it from
      // throwing on bytes that are not UTF-8.
      error_ = "the request body repeats the key " + Json(k).dump(-1, ' ', false, Json::error_handler_t::replace);
      return false;
    }
    member_ = &object[k];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    error_ = "the request body is not valid JSON";
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Stores a value where the parser currently stands (the root, the end of the open array or the
  // pending member) and returns its final address, which open() needs to track a container.
  Json* place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& v) {
    // Tested before the container is added: 64 nested "[" are accepted and the 65th is refused.
    // Plain values inside the deepest level do not count.
    if (open_.size() >= kMaxJsonDepth) {
      error_ = "the request body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    open_.push_back(place(std::move(v)));
    return true;
  }
  // The finished container already sits in its parent, so leaving it only makes the parent the
  // current one again.
  bool close() {
    open_.pop_back();
    return true;
  }

  // open_ and member_ point into this tree, so the builder must stay in place while parsing runs.
  Json root_;
  std::vector<Json*> open_;
  // One pointer is enough for all levels. In {"a":{"b":1},"c":2} the inner object is placed
  // through "a" before "b" replaces the pointer, and "c" sets it anew after the inner object
  // closes.
  Json* member_ = nullptr;
  std::string error_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case is ignored. The sizes are compared first because std::equal reads as many characters
// from b as a has.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

// Decodes in a single pass and does not look at its own output again: "%2541" becomes "%41", not
// "A".
std::string percent_decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Both digits must lie inside the value, so a trailing "%4" is copied as it stands.
    if (value[i] == '%' && i + 2 < value.size()) {
      int hi = hex_value(value[i + 1]);
      int lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

// Valid text comes back byte for byte, NUL included; secret_get() relies on this when it compares
// the result with its input to detect text that is not UTF-8.
std::string to_valid_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const utf8::Lead l = utf8::lead(c);
    const std::size_t need = l.continuation;
    const unsigned char lo = l.lo, hi = l.hi;
    if (!l.valid) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal subpart rule: consume the valid prefix of a broken sequence as
    // one replacement character.
    std::size_t j = 1;
    for (; j <= need && i + j < s.size(); ++j) {
      unsigned char d = byte(i + j);
      // Only the first continuation byte has a range that depends on the lead byte; later ones
      // take the general range.
      unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (d < l || d > h) break;
    }
    // j counts the bytes accepted, the lead included, so need + 1 means a complete sequence.
    if (j == need + 1) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out += kReplacement;
      // The byte that broke the sequence is not consumed but read again as a new start. If two
      // continuation bytes are needed and E2 82 41 arrives, j stops at 2: one U+FFFD replaces E2
      // 82 and "A" survives.
      i += j;
    }
  }
  return out;
}

Result<Json> parse_json(std::span<const std::uint8_t> text) {
  // The reader takes a NUL byte for the end of the text and would ignore
  // whatever follows it; JSON has no place for one outside a string, where
  // it must be escaped.
  if (std::find(text.begin(), text.end(), std::uint8_t{0}) != text.end()) {
    return fail("the request body is not valid JSON");
  }
  JsonBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    // A refusal by the builder carries its own text, so the page learns of a repeated key or the
    // depth limit instead of a general syntax error.
    return fail(builder.error().empty() ? "the request body is not valid JSON" : builder.error());
  }
  return std::move(builder.root());
}

// The first header with a matching name decides; when its value is unreadable, a later one of the
// same name is not tried.
Result<std::string> header(const Request& req, std::string_view name) {
  for (const auto& [key, value] : req.headers) {
    if (!same_name(key, name)) continue;
    for (unsigned char c : value) {
      // The check applies to the value as received, so other characters must arrive
      // percent-encoded: "%C3%A9" passes and decodes to the two bytes of "é".
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return fail("missing " + std::string(name));
    }
    // Decoding comes first, since the escapes can produce bytes that are not valid UTF-8.
    return to_valid_utf8(percent_decode(value));
  }
  return fail("missing " + std::string(name));
}

// Scalars are quoted with their value, as in "invalid type: integer `5`, expected a string";
// arrays and objects are only named, which keeps the message short.
std::string invalid_type(const Json& v, std::string_view expected) {
  std::string what;
  switch (v.type()) {
    case Json::value_t::null: what = "null"; break;
    case Json::value_t::boolean: what = std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer: what = "integer `" + std::to_string(v.get<std::int64_t>()) + "`"; break;
    case Json::value_t::number_unsigned: what = "integer `" + std::to_string(v.get<std::uint64_t>()) + "`"; break;
    case Json::value_t::number_float: what = "floating point `" + v.dump() + "`"; break;
    case Json::value_t::string: what = "string " + v.dump(); break;
    case Json::value_t::array: what = "sequence"; break;
    default: what = "map"; break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

// A raw request, a payload that is no object and an absent key all give null and so read as a
// missing key. A key present with a JSON null gives a pointer to that null: the optional readers
// treat it as absent, while string(), boolean() and the required number readers report a wrong
// type. The pointer leads into the request, which must outlive it.
const Json* Args::find(std::string_view key) const {
  if (req_.raw || !req_.args.is_object()) return nullptr;
  auto it = req_.args.find(key);
  return it == req_.args.end() ? nullptr : &*it;
}

std::string Args::missing(std::string_view key) const {
  return "command " + req_.command + " missing required key " + std::string(key);
}

// For quit_hook with "on" set to 1 the full text is "invalid args `on` for command `quit_hook`:
// invalid type: integer `1`, expected a boolean".
std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + req_.command + "`: " + std::string(reason);
}

Result<Json> Args::value(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  return *v;
}

Result<std::string> Args::string(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_string()) return fail(invalid(key, invalid_type(*v, "a string")));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(invalid(key, invalid_type(*v, "a string")));
  return std::optional<std::string>{v->get<std::string>()};
}

Result<bool> Args::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_boolean()) return fail(invalid(key, invalid_type(*v, "a boolean")));
  return v->get<bool>();
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return fail(invalid(key, invalid_type(*v, "a boolean")));
  return std::optional<bool>{v->get<bool>()};
}

namespace {

// Accepts whole numbers from 0 to max. A number written with a fraction, such as 5.0, is a wrong
// type even when its value is whole.
Result<std::uint64_t> unsigned_of(const Json& v, std::uint64_t max, std::string_view expected) {
  // This test must come before the next one, because is_number_integer() is also true for unsigned
  // values, and one above the signed 64-bit range would be read wrongly there.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
    return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast; -1 would otherwise turn into the largest 64-bit value.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
    return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
  }
  return fail(invalid_type(v, expected));
}

}  // namespace

Result<std::uint64_t> Args::u64(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  auto n = unsigned_of(*v, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!n) return fail(invalid(key, n.error()));
  return *n;
}

Result<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  auto n = unsigned_of(*v, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!n) return fail(invalid(key, n.error()));
  return std::optional<std::uint64_t>{*n};
}

// 65536 fails with "invalid value: integer `65536`, expected u16" inside the invalid() text, so
// the narrowing cast below loses nothing.
Result<std::uint16_t> Args::u16(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  auto n = unsigned_of(*v, 65535, "u16");
  if (!n) return fail(invalid(key, n.error()));
  return static_cast<std::uint16_t>(*n);
}

// Checks only that the value is an array; the types of its elements are left to the caller.
Result<Json> Args::optional_array(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return Json::array();
  if (!v->is_array()) return fail(invalid(key, invalid_type(*v, "a sequence")));
  return *v;
}

}  // namespace varnoke
