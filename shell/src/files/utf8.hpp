// Small UTF-8 helpers shared by the name rules and the SQL executor: walking
// code points and the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnoke::utf8 {

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the sequence whose lead byte is `b` (1 for anything that is not
// a lead byte, so broken input still advances).
constexpr std::size_t sequence_length(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

// What may follow a lead byte in well-formed UTF-8: the number of
// continuation bytes, and the range of the first of them (the later ones are
// 0x80 to 0xBF). `valid` is false for a byte that cannot begin a sequence.
struct Lead {
  bool valid;
  std::size_t continuation;
  unsigned char lo, hi;
};
constexpr Lead lead(unsigned char c) {
  using u8 = unsigned char;
  if (c < 0x80) return {true, 0, 0x80, 0xBF};
  if (c >= 0xC2 && c <= 0xDF) return {true, 1, 0x80, 0xBF};
  if (c >= 0xE0 && c <= 0xEF) return {true, 2, u8(c == 0xE0 ? 0xA0 : 0x80), u8(c == 0xED ? 0x9F : 0xBF)};
  if (c >= 0xF0 && c <= 0xF4) return {true, 3, u8(c == 0xF0 ? 0x90 : 0x80), u8(c == 0xF4 ? 0x8F : 0xBF)};
  return {false, 0, 0, 0};
}

// The code point starting at `i` and its length in bytes (valid input).
struct Decoded {
  char32_t cp;
  std::size_t len;
};

constexpr Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::size_t len = sequence_length(b(i));
  if (i + len > s.size()) return {b(i), 1};
  char32_t cp = 0;
  switch (len) {
    case 1: cp = b(i); break;
    case 2: cp = (b(i) & 0x1Fu) << 6 | (b(i + 1) & 0x3Fu); break;
    case 3: cp = (b(i) & 0x0Fu) << 12 | (b(i + 1) & 0x3Fu) << 6 | (b(i + 2) & 0x3Fu); break;
    default:
      cp = (b(i) & 0x07u) << 18 | (b(i + 1) & 0x3Fu) << 12 | (b(i + 2) & 0x3Fu) << 6 | (b(i + 3) & 0x3Fu);
      break;
  }
  return {cp, len};
}

// Start of the code point that ends just before `end` (end > 0).
constexpr std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

constexpr std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_at(s, i);
    if (!is_white_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(i);
}

constexpr std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = previous_start(s, end);
    Decoded d = decode_at(s, start);
    if (start + d.len != end || !is_white_space(d.cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

constexpr std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

}  // namespace varnoke::utf8
