// The configuration compiled into the shell: identity, the page's security
// policy, the updater's settings and the embedded asset table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/request.hpp"
#include "lib/result.hpp"

namespace varnoke {

struct Identity {
  std::string_view product_name;
  std::string_view executable;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view authors;
};

struct UpdaterSettings {
  std::string_view endpoint;
  std::string_view pubkey;
};

struct DevSettings {
  std::string_view dev_url;
  bool development_build;
};

const Identity& identity();
const UpdaterSettings& updater_settings();
const DevSettings& dev_settings();

// The workspace service's https origin, from the same build setting as the
// page's runtime settings.
std::string_view workspace_origin();

// One embedded file: its path (beginning with "/"), its Brotli-compressed
// bytes and its size once decompressed.
struct Asset {
  std::string_view path;
  std::span<const std::uint8_t> compressed;
  std::size_t size;
};

std::span<const Asset> assets();
const Asset* find_asset(std::string_view path);

// Decompresses an asset.
Result<Bytes> asset_bytes(const Asset& asset);

// The content type served for a path, by its extension.
std::string_view content_type_for(std::string_view path);

// "sha256-<base64>" of every script asset and of config.js.
std::span<const std::string_view> script_hashes();
// The same for the inline script of index.html.
std::string_view entry_inline_script_hash();

// The content security policy sent with the entry page.
std::string content_security_policy();

}  // namespace varnoke

namespace varnoke {

// The classic script the desktop shell injects at document start to define
// the page's bridge global.
std::string_view shell_global_script();

}  // namespace varnoke
