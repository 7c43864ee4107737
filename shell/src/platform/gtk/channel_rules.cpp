#include "platform/gtk/channel_rules.hpp"

#include <algorithm>

namespace varnoke::gtk {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::optional<std::string> ipc_command(std::string_view encoded_path) {
  constexpr std::string_view prefix = "/ipc/";
  if (!encoded_path.starts_with(prefix)) return std::nullopt;
  std::string_view name = encoded_path.substr(prefix.size());
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  return to_valid_utf8(percent_decode(name));
}

bool on_app_origin(std::string_view uri) {
  // The origin must be followed by the path: "varnoke://localhost.evil/"
  // or "varnoke://localhost:1/" are other origins.
  return uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/';
}

bool from_app_origin(std::optional<std::string_view> origin, std::optional<std::string_view> referer) {
  if (origin) return *origin == kOrigin;
  return referer && on_app_origin(*referer);
}

bool may_navigate(std::string_view uri) {
  if (on_app_origin(uri)) return true;
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (starts_with_ci(uri, "data:")) return true;
  constexpr std::string_view blob = "blob:";
  return uri.starts_with(blob) && on_app_origin(uri.substr(blob.size()));
}

}  // namespace varnoke::gtk
