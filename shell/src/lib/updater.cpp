/*
 * Finds a newer release, checks it and puts it in the program's place. The check fetches a
 * manifest and offers a release only if its version is higher than the running one and its signed
 * comment names that version and platform. The install repeats those tests, downloads the package,
 * verifies the signature over its bytes, unpacks its one file and renames that over the target.
 * Both download through fetch, which allows only https and caps the size. Nothing is unpacked or
 * written to disk before the package's signature verifies.
 */
#include "lib/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "net/tls.hpp"

namespace varnoke::updater {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return std::string(s.substr(a, b - a));
}

// Decodes padded base64 in the standard alphabet. With no characters to ignore and no end pointer
// given, libsodium fails on a stray character anywhere in the text.
Result<std::vector<unsigned char>> base64(std::string_view text) {
  // Repeated calls are fine: sodium_init returns 1 once it has been set up, and only a negative
  // result is a failure.
  if (sodium_init() < 0) return fail("the signature checker could not start");
  // Decoded data is never longer than its text, so this is always enough room; len then gives the
  // true size. A key of 56 characters yields 42 bytes.
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("not base64");
  }
  out.resize(len);
  return out;
}

// Blank lines and a carriage return at a line's end are dropped, so files with either kind of line
// ending give the same list.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    // After the last line this goes past text.size() and ends the loop.
    at = end + 1;
  }
  return out;
}

constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string line = trim(text);
  // A whole key file: the key is its last line.
  if (auto nl = line.rfind('\n'); nl != std::string::npos) line = trim(std::string_view(line).substr(nl + 1));
  auto raw = base64(line);
  // The 42 bytes are 2 for the algorithm mark, 8 for the key id and 32 for the Ed25519 key. The
  // size is tested first, so the reads and copies that follow stay in range.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("the update key of this build is not a minisign key");
  PublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  // The four lines are a free comment, the package signature, the signed comment and the global
  // signature. The count is tested before any line is indexed.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return fail("the update's signature is not a minisign signature");
  }
  auto sig = base64(trim(lines[1]));
  auto global = base64(trim(lines[3]));
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail("the update's signature is not a minisign signature");
  // In minisign, "ED" marks a signature over the BLAKE2b hash of the file and "Ed" one over the
  // file itself. verify_package computes the hash, so only the first kind can pass there.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return fail("the update's signature is not of the prehashed kind this program checks");
  Signature out;
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.sig.data(), sig->data() + 10, 64);
  // The prefix is not part of what the global signature covers, so it must be cut off before
  // verifying.
  out.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(out.global.data(), global->data(), 64);
  return out;
}

// The global signature covers the 64 signature bytes followed by the comment. This ties the two
// together, so a comment from one release can't be paired with the package signature of another.
Result<std::string> verified_comment(const PublicKey& key, const Signature& sig) {
  if (sig.key_id != key.id) return fail("the update is signed with another key");
  std::string signed_part(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global.data(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return fail("the update's signature does not verify");
  }
  return sig.trusted_comment;
}

Status verify_package(const PublicKey& key, const Signature& sig, std::string_view bytes) {
  if (sig.key_id != key.id) return fail("the update is signed with another key");
  // The full 64 bytes are needed: BLAKE2b mixes the output length into the hash, so a shorter one
  // would not be a prefix of this and would not verify.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig.sig.data(), hash, sizeof hash, key.key.data()) != 0) {
    return fail("the update's signature does not verify");
  }
  return {};
}

// Returns -1, 0 or 1, or nothing when either text isn't numbers joined by dots. Parts compare as
// numbers, so 1.10 is above 1.9, and the shorter list is filled with zeros, so 1.2 equals 1.2.0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view v) -> std::optional<std::vector<unsigned long>> {
    std::vector<unsigned long> out;
    std::size_t at = 0;
    while (true) {
      std::size_t end = v.find('.', at);
      std::string_view part = v.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      // At most nine digits keeps stoul from overflowing even where a long has 32 bits. Empty
      // parts, as in "1..2" or "1.2.", are refused, and so are suffixes such as "1.2-beta".
      if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
      out.push_back(std::stoul(std::string(part)));
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    return out;
  };
  auto x = parts(a), y = parts(b);
  if (!x || !y) return std::nullopt;
  std::size_t n = std::max(x->size(), y->size());
  x->resize(n, 0);
  y->resize(n, 0);
  return *x < *y ? -1 : *x > *y ? 1 : 0;
}

// An empty optional means there is nothing newer, while a failure means the manifest can't be
// used. The versions are compared early, so a manifest that isn't newer need not have a package
// for this platform.
Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view running, const PublicKey& key) {
  // The false turns exceptions off: text that isn't JSON gives a discarded value, which is tested
  // next.
  Json manifest = Json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return fail("the release manifest is not JSON");
  const Json* version = manifest.contains("version") ? &manifest["version"] : nullptr;
  if (!version || !version->is_string()) return fail("the release manifest names no version");
  Release release;
  release.version = version->get<std::string>();
  auto newer = compare_versions(release.version, running);
  if (!newer) return fail("the release manifest's version " + release.version + " is not a version");
  if (*newer <= 0) return std::optional<Release>{};
  if (manifest.contains("notes") && manifest["notes"].is_string()) release.notes = manifest["notes"].get<std::string>();
  const Json* platforms = manifest.contains("platforms") ? &manifest["platforms"] : nullptr;
  const std::string platform(kPlatform);
  if (!platforms || !platforms->is_object() || !platforms->contains(platform) || !(*platforms)[platform].is_object()) {
    return fail("the release has no package for " + platform);
  }
  const Json& p = (*platforms)[platform];
  // The types are tested here because get throws on a mismatch. is_number_unsigned also refuses
  // negative sizes and fractions.
  if (!p.contains("url") || !p["url"].is_string() || !p.contains("size") || !p["size"].is_number_unsigned() ||
      !p.contains("signature") || !p["signature"].is_string()) {
    return fail("the release manifest's package for " + platform + " lacks its url, size or signature");
  }
  release.url = p["url"].get<std::string>();
  release.size = p["size"].get<std::uint64_t>();
  release.signature = p["signature"].get<std::string>();
  if (!release.url.starts_with("https://")) return fail("the update's package is not offered over https");
  if (release.size == 0 || release.size > kPackageCap) return fail("the update's package is larger than this program installs");
  // The version the signature names decides, not the manifest's own word.
  auto sig = parse_signature(release.signature);
  if (!sig) return fail(sig.error());
  auto comment = verified_comment(key, *sig);
  if (!comment) return fail(comment.error());
  // The whole comment must match. A signed 1.3.0 listed in the manifest as 1.4.0 fails here, since
  // its comment still says 1.3.0.
  if (*comment != "varnoke-mail " + release.version + " " + platform) {
    return fail("the update's signature is for \"" + *comment + "\", not varnoke-mail " + release.version + " " + platform);
  }
  return std::optional<Release>{std::move(release)};
}

// Unpacks in memory and returns the contents alone. The name stored in the archive is ignored, so
// it has no say in where the program is written.
Result<std::string> single_member(std::string_view archive_bytes) {
  struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
  };
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return fail("the update's package is not a tar.gz archive");
  }
  std::optional<std::string> member;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail("the update's package is not a tar.gz archive");
    // Reached with a member already held, so a second entry of whatever kind fails before its data
    // is read.
    if (member) return fail("the update's package holds more than one file");
    if (archive_entry_filetype(entry) != AE_IFREG) return fail("the update's package holds something that is not a plain file");
    la_int64_t size = archive_entry_size(entry);
    // The size comes from the entry's header and is bounded before memory is reserved for it,
    // since a small compressed package can declare a very large file.
    if (size < 0 || static_cast<std::uint64_t>(size) > kPackageCap) return fail("the update's program is too large");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    la_ssize_t got = archive_read_data(a.get(), bytes.data(), bytes.size());
    // A short read and a negative error code both differ from the declared size, so one test
    // covers them.
    if (got != size) return fail("the update's package is damaged");
    member = std::move(bytes);
  }
  if (!member) return fail("the update's package is empty");
  return std::move(*member);
}

// The new program is written beside the old one and renamed over it. A rename within a folder is
// atomic, so the target is either the whole old program or the whole new one, and a running
// program keeps using its old file.
Status replace_file(const fs::path& target, std::string_view bytes) {
  const fs::path dir = target.parent_path();
  std::random_device random;
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = dir / ("." + target.filename().string() + ".update-" + std::to_string(random()));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    // A name already in use is worth another random number, up to eight tries in all; other errors
    // would only repeat.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("the program's folder " + dir.string() + " cannot be written (" + std::strerror(errno) + ")");
  // The reason arrives as a finished string, so its text is fixed before close and unlink can
  // change errno.
  auto give_up = [&](const std::string& why) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("the update could not be written beside the program (" + why + ")");
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  // fchmod sets the mode outright, as the umask may have narrowed the one given to open. The data
  // must reach the disk before the rename, or a crash could leave the program's name on an
  // incomplete file.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return give_up(std::strerror(errno));
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return fail(std::string("the update could not be written beside the program (") + std::strerror(errno) + ")");
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Kept because unlink may overwrite errno before the message is built.
    int e = errno;
    ::unlink(temp.c_str());
    return fail(std::string("the update could not take the program's place (") + std::strerror(e) + ")");
  }
  // Syncing the folder makes the rename itself last through a crash. The new program is already in
  // place, so an error here doesn't fail the update.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

namespace {

// Gathers a download in memory. The over mark lets fetch tell a stop at the cap from other
// transfer errors.
struct Sink {
  std::string data;
  std::uint64_t cap;
  bool over = false;
};

std::size_t on_data(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  // A block that would pass the cap is refused whole: with a cap of 100 and 90 bytes held, 20 more
  // stop the transfer, while 10 more still fit.
  if (sink->data.size() + len > sink->cap) {
    sink->over = true;
    // A count other than the block's length makes curl abort the transfer.
    return 0;
  }
  sink->data.append(ptr, len);
  return len;
}

}  // namespace

Result<std::string> fetch(const std::string& url, std::uint64_t cap) {
  if (!url.starts_with("https://")) return fail("updates come over https only");
  // A static local is set up once even when several threads arrive together. Its result is kept,
  // so a failed start stays failed until the program ends.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return fail("the download could not start");
  struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
  };
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return fail("the download could not start");
  std::string roots(net::builtin_roots_pem());
  // Keeps the last line of one certificate list from running into the first line of the next.
  roots += "\n";
  roots += net::extra_roots_pem();
  curl_blob blob{roots.data(), roots.size(), CURL_BLOB_COPY};
  Sink sink{{}, cap};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have a protocol list of their own, so each hop must be https as well.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  // There is no limit on the total time, since a large package may take long on a slow line. The
  // transfer is given up when it stays below 1 byte a second for 60 seconds.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Keeps curl from using signals for its timeouts, which would affect the other threads of the
  // process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(c);
  // Tested before rc, because a stop at the cap also comes back as a curl write error with a less
  // telling text.
  if (sink.over) return fail("the download is larger than it may be");
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return fail("updates come over https only, and a redirect left it");
  if (rc != CURLE_OK) return fail(std::string("the download failed: ") + (error[0] ? error : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // curl counts a 404 as a finished transfer, so without this test an error page would be returned
  // as the download.
  if (status != 200) return fail("Download request failed with status: " + std::to_string(status));
  return std::move(sink.data);
}

Result<std::optional<Release>> check(const Settings& settings, std::string_view running) {
  // The key is parsed before the download, so a malformed one fails without any network traffic.
  auto key = parse_public_key(settings.public_key);
  if (!key) return fail(key.error());
  auto text = fetch(settings.endpoint, kManifestCap);
  if (!text) return fail(text.error());
  return read_manifest(*text, running, *key);
}

Status install(const Settings& settings, const Release& release, std::string_view running) {
  auto key = parse_public_key(settings.public_key);
  if (!key) return fail(key.error());
  auto sig = parse_signature(release.signature);
  if (!sig) return fail(sig.error());
  // The comment was checked with the manifest; checked again against what is installed now.
  auto comment = verified_comment(*key, *sig);
  if (!comment) return fail(comment.error());
  if (*comment != "varnoke-mail " + release.version + " " + std::string(kPlatform)) return fail("the update's signature names another release");
  auto newer = compare_versions(release.version, running);
  // Versions that can't be compared count as not newer, so they are never installed.
  if (!newer || *newer <= 0) return fail("the update is not newer than this program");
  // The promised size serves as the cap, which stops a longer package during the download; the
  // test after it catches a shorter one.
  auto package = fetch(release.url, release.size);
  if (!package) return fail(package.error());
  if (package->size() != release.size) return fail("the update's package is not the size the manifest gives");
  // This must stay ahead of single_member, so that the archive reader only gets bytes the key has
  // signed.
  if (auto ok = verify_package(*key, *sig, *package); !ok) return ok;
  auto program = single_member(*package);
  if (!program) return fail(program.error());
  return replace_file(settings.target, *program);
}

}  // namespace varnoke::updater
