/*
 * Holds the compiled-in settings and serves lookups on the embedded assets: find_asset locates an
 * entry by path, asset_bytes unpacks it and content_type_for names its type.
 * content_security_policy joins the workspace origin and the script hashes into one header value,
 * built anew on each call.
 */
#include "lib/config.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "config_settings.hpp"

namespace varnoke {

namespace {

constexpr Identity kIdentity{
    "Varnoke Mail & Calendar",
    "varnoke-mail",
    "0.2.0",
    "com.helmardtronix.varnokemail",
    "Varnoke Mail & Calendar \xE2\x80\x94 mail kept on this computer, plus the free calendar",
    "Helmardtronix",
};

constexpr UpdaterSettings kUpdater{settings::kUpdaterEndpoint, settings::kUpdaterPubkey};
constexpr DevSettings kDev{"http://127.0.0.1:5191/", settings::kDevelopmentBuild};

struct TypeByExtension {
  std::string_view ext;
  std::string_view type;
};

// Extensions are listed in lower case and without the dot, the form content_type_for compares
// with.
constexpr std::array kTypes{
    TypeByExtension{"html", "text/html"},
    TypeByExtension{"js", "text/javascript"},
    TypeByExtension{"mjs", "text/javascript"},
    TypeByExtension{"css", "text/css"},
    TypeByExtension{"svg", "image/svg+xml"},
    TypeByExtension{"png", "image/png"},
    TypeByExtension{"ico", "image/x-icon"},
    TypeByExtension{"json", "application/json"},
    TypeByExtension{"txt", "text/plain"},
    TypeByExtension{"aff", "text/plain"},
    TypeByExtension{"dic", "text/plain"},
    TypeByExtension{"woff2", "font/woff2"},
    TypeByExtension{"wasm", "application/wasm"},
};

}  // namespace

const Identity& identity() { return kIdentity; }
const UpdaterSettings& updater_settings() { return kUpdater; }
const DevSettings& dev_settings() { return kDev; }
std::string_view workspace_origin() { return settings::kWorkspaceOrigin; }

// The path must match exactly, leading slash and case included. Null means there is no such asset.
const Asset* find_asset(std::string_view path) {
  auto all = assets();
  auto it = std::find_if(all.begin(), all.end(), [&](const Asset& a) { return a.path == path; });
  return it == all.end() ? nullptr : &*it;
}

Result<Bytes> asset_bytes(const Asset& asset) {
  Bytes out(asset.size);
  // Goes in as the room available and comes out as the bytes produced. Data that unpacks to more
  // than asset.size fails in the decoder, and data that unpacks to less is caught by the
  // comparison.
  std::size_t written = out.size();
  if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &written, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      written != asset.size) {
    return fail("embedded asset " + std::string(asset.path) + " is damaged");
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "/a.b/c" has its dot at 2 and its slash at 4,
  // so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Only the part after the last dot counts: "/app.min.JS" gives "JS", then "js", and so
  // text/javascript.
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

// The script sources are 'self' and hashes, without 'unsafe-inline', so an inline script runs only
// if its hash is listed. An edited inline script therefore needs a new hash.
std::string content_security_policy() {
  const std::string ws(workspace_origin());
  std::string wss = ws;
  // The same host is allowed over WebSocket, which has its own scheme in a policy. 8 and 7 are the
  // lengths of the prefixes cut off.
  if (wss.rfind("https://", 0) == 0) wss = "wss://" + wss.substr(8);
  else if (wss.rfind("http://", 0) == 0) wss = "ws://" + wss.substr(7);

  std::string script = "'self'";
  for (auto h : script_hashes()) script += " '" + std::string(h) + "'";
  script += " '" + std::string(entry_inline_script_hash()) + "'";

  std::string csp;
  auto add = [&](std::string_view directive, const std::string& sources) {
    // The separator goes before every directive but the first, so the policy does not end in one.
    if (!csp.empty()) csp += "; ";
    csp += std::string(directive) + " " + sources;
  };
  add("base-uri", "'none'");
  add("connect-src", "'self' " + ws + " " + wss);
  add("default-src", "'self'");
  add("font-src", "'self' data:");
  add("form-action", "'none'");
  add("frame-src", "'self' blob: data:");
  add("img-src", "'self' data: blob: " + ws);
  add("object-src", "'none'");
  add("script-src", script);
  add("style-src", "'self' 'unsafe-inline'");
  return csp;
}

}  // namespace varnoke
