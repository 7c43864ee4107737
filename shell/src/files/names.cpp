/*
 * Makes names and relative paths supplied from outside usable on disk, through three functions
 * that keep no state between calls. clean_name repairs its input and gives back a name for
 * whatever it gets, while safe_rel refuses input that breaks its rules and otherwise rebuilds the
 * path component by component. may_open judges a name by its last extension alone, against the
 * fixed list above it.
 */
#include "files/names.hpp"

#include <algorithm>
#include <iterator>

#include "files/utf8.hpp"
#include "lib/request.hpp"

namespace varnoke {

namespace {

// Counted in code points, so ASCII names meet this limit first and names in longer encodings meet
// kMaxBytes first.
constexpr std::size_t kMaxChars = 180;
// The longest file name most Linux file systems take.
constexpr std::size_t kMaxBytes = 255;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_reserved(char32_t c) {
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
    default: return false;
  }
}

// Extensions of files the desktop would run rather than show.
constexpr std::string_view kRefused[] = {
    "js", "sh", "exe", "com", "bat", "cmd", "scr", "msi", "msp", "ps1", "vbs", "vbe", "jse", "wsf", "wsh",
    "hta", "lnk", "url", "app", "jar", "pkg", "dmg", "reg", "cpl", "scf", "inf", "pif", "msc", "iso", "img",
    "vhd", "psm1", "tool", "scpt", "vhdx", "gadget", "command", "workflow", "terminal", "appref-ms",
    "applescript", "settingcontent-ms",
    // Linux launchers, packages and scripts.
    "desktop", "appimage", "run", "bin", "deb", "rpm", "snap", "flatpakref", "flatpakrepo", "bash", "zsh",
    "csh", "tcsh", "ksh", "fish", "pl", "py", "rb"};

// The match is exact: callers pass the extension in lower case and without its dot.
constexpr bool refused(std::string_view ext) {
  return std::find(std::begin(kRefused), std::end(kRefused), ext) != std::end(kRefused);
}

}  // namespace

std::string clean_name(std::string_view raw) {
  // decode_at expects valid UTF-8, so the repair has to come before the loop.
  const std::string name = to_valid_utf8(raw);
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    utf8::Decoded d = utf8::decode_at(name, i);
    if (is_control(d.cp) || is_reserved(d.cp)) {
      mapped.push_back('_');
    } else {
      mapped.append(name, i, d.len);
    }
    i += d.len;
  }
  // Trimming follows the mapping, so a leading tab has already become "_" and stays, while plain
  // spaces go.
  std::string_view rest = utf8::trim(mapped);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  // Reached by input such as " .. ", which is trimmed to ".." and then loses both dots.
  if (rest.empty()) return "attachment";
  // The first 180 characters, then no more than 255 bytes, cut between
  // characters.
  std::size_t end = 0;
  // With four-byte characters the byte limit decides: 63 of them take 252 bytes and a 64th would
  // make 256.
  for (std::size_t count = 0; end < rest.size() && count < kMaxChars; ++count) {
    std::size_t len = utf8::decode_at(rest, end).len;
    if (end + len > kMaxBytes) break;
    end += len;
  }
  return std::string(rest.substr(0, end));
}

bool may_open(std::string_view name) {
  std::string lower;
  lower.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // KELVIN SIGN is the one non-ASCII letter whose lower case is ASCII.
    if (name.substr(i, 3) == "\xE2\x84\xAA") {
      lower.push_back('k');
      // Skips two of the three bytes; the loop's own step skips the last.
      i += 2;
      continue;
    }
    lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // Only the last extension counts: "a.pdf.exe" is judged as "exe". A name without a dot is not
  // opened.
  auto dot = lower.rfind('.');
  if (dot == std::string::npos) return false;
  return !refused(std::string_view(lower).substr(dot + 1));
}

Result<std::string> safe_rel(std::string_view path) {
  auto refuse = [&] { return fail("not a usable path: " + std::string(path)); };
  // A NUL would end the path early in system calls that take C strings.
  if (path.empty() || path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
    return refuse();
  }
  if (path.front() == '/') return refuse();
  std::string out;
  bool first = true;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    // Doubled and trailing slashes vanish here, so "a//b/./c/" becomes "a/b/c".
    if (part.empty()) continue;
    if (part == ".") {
      // "." is dropped between components but refused at the start, so callers strip a leading
      // "./" themselves.
      if (first) return refuse();
      continue;
    }
    first = false;
    // Refused wherever it stands, even in "a/../b", instead of being resolved.
    if (part == "..") return refuse();
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return refuse();
  return out;
}

}  // namespace varnoke
