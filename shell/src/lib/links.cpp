/*
 * Sorts addresses by scheme and sends them to the window, the hand-off or the desktop. The window
 * checks share parse(), which yields a lower-cased scheme and host, so their comparisons are plain
 * string matches. open_url() tests the start of the text instead and reports refusals to the page,
 * while the window checks drop what they do not know without a word.
 */
#include "lib/links.hpp"

#include <glib.h>

#include <memory>
#include <string>

#include "handoff/handoff.hpp"
#include "lib/config.hpp"

namespace varnoke {

namespace {

struct ParsedUri {
  std::string scheme;
  std::string host;
  int port = -1;  // -1 when the address names none
};

// Gives nullopt only when not even a scheme can be read; an address with a scheme alone comes back
// with an empty host and port -1.
std::optional<ParsedUri> parse(std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NON_DNS, nullptr);
  if (!parsed) {
    // Opaque addresses GLib does not take whole still have a scheme.
    char* scheme = g_uri_parse_scheme(text.c_str());
    if (!scheme) return std::nullopt;
    ParsedUri out{scheme, "", -1};
    g_free(scheme);
    for (char& c : out.scheme) c = g_ascii_tolower(c);
    return out;
  }
  std::unique_ptr<GUri, decltype(&g_uri_unref)> owned(parsed, g_uri_unref);
  ParsedUri out;
  if (const char* s = g_uri_get_scheme(parsed)) out.scheme = s;
  if (const char* h = g_uri_get_host(parsed)) out.host = h;
  out.port = g_uri_get_port(parsed);
  for (char& c : out.scheme) c = g_ascii_tolower(c);
  for (char& c : out.host) c = g_ascii_tolower(c);
  return out;
}

constexpr int kDevelopmentPort = 5191;

}  // namespace

bool is_app_url(std::string_view uri, bool development_build) {
  auto parsed = parse(uri);
  if (!parsed || parsed->scheme.empty()) return false;
  const std::string& scheme = parsed->scheme;
  if (scheme == "data" || scheme == "blob" || scheme == "about") return true;
  if (scheme == "varnoke") return parsed->host == "localhost";
  if (scheme == "http" || scheme == "https") {
    const bool loopback = parsed->host == "localhost" || parsed->host == "127.0.0.1";
    return development_build && loopback && parsed->port == kDevelopmentPort;
  }
  return false;
}

void on_new_window(Context& ctx, std::string_view uri) {
  auto parsed = parse(uri);
  if (!parsed || parsed->scheme.empty()) return;
  if (parsed->scheme == "mailto") {
    handoff::deliver(ctx.states, ctx.platform, {handoff::Item::mailto(std::string(uri))});
  } else if (parsed->scheme == "http" || parsed->scheme == "https") {
    ctx.platform.open_uri(std::string(uri), [](Status) {});
  }
}

bool on_navigation(Context& ctx, std::string_view uri) {
  auto parsed = parse(uri);
  if (parsed && parsed->scheme == "mailto")
    handoff::deliver(ctx.states, ctx.platform, {handoff::Item::mailto(std::string(uri))});
  // A mailto: address matches no case of is_app_url(), so the page stays where it is after the
  // hand-off.
  return is_app_url(uri, dev_settings().development_build);
}

void open_url(Context& ctx, Request&& req, Respond respond) {
  auto url = Args(req).string("url");
  if (!url) return respond(Reply::failure(url.error()));
  char* folded = g_utf8_strdown(url->c_str(), static_cast<gssize>(url->size()));
  const std::string lower = folded ? folded : "";
  g_free(folded);
  if (!lower.starts_with("https://") && !lower.starts_with("http://") && !lower.starts_with("mailto:"))
    return respond(Reply::failure(kOnlyWebAndMail));
  ctx.platform.open_uri(*url, [respond = std::move(respond)](Status opened) { respond(Reply::of(opened)); });
}

}  // namespace varnoke
