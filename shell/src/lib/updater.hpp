// The updater: finds a newer release in the manifest at the configured
// endpoint, downloads its package over HTTPS and installs exactly the bytes
// whose minisign signature verifies against the compiled public key.
//
// Manifest (JSON, at most 64 KiB):
//   {"version": "0.3.0", "notes": "…" or null,
//    "platforms": {"linux-x86_64": {"url": "https://…/varnoke-mail-0.3.0.tar.gz",
//                                    "size": 12345678, "signature": "<the .minisig file>"}}}
// Package: a tar.gz holding the one executable. The signature's trusted
// comment reads "varnoke-mail <version> linux-x86_64"; the version it signs
// decides, and must equal the manifest's and be newer than the running one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/request.hpp"
#include "lib/result.hpp"

namespace varnoke::updater {

inline constexpr std::string_view kPlatform = "linux-x86_64";
inline constexpr std::size_t kManifestCap = 64 * 1024;
inline constexpr std::uint64_t kPackageCap = 256ull * 1024 * 1024;

struct Settings {
  std::string endpoint;                 // https address of the manifest
  std::string public_key;               // minisign public key (its base64 line)
  std::filesystem::path target;         // the program file to replace
};

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::uint64_t size = 0;
  std::string signature;  // the .minisig text
};

// A minisign public key and a signature, decoded.
struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};
struct Signature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> sig{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global{};
};

Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// The trusted comment, once the global signature over signature and comment
// verifies with `key`; refuses other keys and legacy (not prehashed) signatures.
Result<std::string> verified_comment(const PublicKey& key, const Signature& sig);
// Whether `bytes` carry the signature (Ed25519 over BLAKE2b-512 of them).
Status verify_package(const PublicKey& key, const Signature& sig, std::string_view bytes);

// -1, 0 or 1 for dotted numeric versions; nothing when either is no such version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The release of a manifest text for this platform, when it is newer than
// `running` and its signature's trusted comment names it; nothing when the
// manifest offers nothing newer.
Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view running, const PublicKey& key);

// The one regular member of a tar.gz held in memory.
Result<std::string> single_member(std::string_view archive);

// Writes `bytes` beside `target` (mode 0755), flushes them, renames them over
// it and flushes the folder; on failure the target stays as it was and no
// temporary file is left.
Status replace_file(const std::filesystem::path& target, std::string_view bytes);

// HTTPS only, for the address and every redirect, with the compiled roots;
// fails past `cap` bytes.
Result<std::string> fetch(const std::string& url, std::uint64_t cap);

// The whole of a check and an install.
Result<std::optional<Release>> check(const Settings& settings, std::string_view running);
Status install(const Settings& settings, const Release& release, std::string_view running);

}  // namespace varnoke::updater
