/*
 * Walks a tar archive with libarchive, one entry at a time in archive order, and writes the wanted
 * mail files below a destination folder. For each regular file extract_tar normalises the path,
 * asks keeps_tar_entry whether it is wanted and safe_rel whether it is usable, then lets copy_data
 * stream the contents. An entry turned down by either check is skipped silently, whereas a read,
 * write or disk space error ends the whole run. Files written before such an error stay where they
 * are, so cleaning up is left to the caller.
 */
#include "files/tar_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/statvfs.h>

#include <memory>
#include <string>
#include <vector>

#include "files/file_io.hpp"
#include "files/names.hpp"
#include "lib/request.hpp"

namespace varnoke {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 32 * 1024;
// Also how often free space is checked: once for each chunk of at most this size.
constexpr std::size_t kCopyChunk = 64 * 1024;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The parts are views into `s`, which must outlive them. There is at least one part, even for an
// empty string, so `back()` on the result is valid; "a/" gives "a" and "".
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t slash = s.find('/', pos);
    parts.push_back(s.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) return parts;
    pos = slash + 1;
  }
}

// libarchive may have no message to give, hence the fallback.
std::string reader_error(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text && *text ? text : fallback;
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

Status enough_room(const fs::path& dest, std::size_t more, const ExtractLimits& limits) {
  struct statvfs vfs {};
  if (::statvfs(dest.c_str(), &vfs) != 0) return fail(os_error(errno));
  const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  // The first test keeps the unsigned subtraction from wrapping. With 1 GiB to keep and 1 GiB plus
  // 50,000 bytes free, a chunk of 65,536 bytes is refused because only 50,000 may be used.
  if (free < limits.keep_free || free - limits.keep_free < more)
    return fail("the disk is nearly full: unpacking stopped to keep 1 GiB free");
  return {};
}

Status copy_data(archive* a, const fs::path& dest, const fs::path& target, const ExtractLimits& limits) {
  // O_NOFOLLOW makes the open fail if the target is itself a symbolic link. O_TRUNC means a later
  // entry with the same path replaces the earlier one.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out) return fail(os_error(errno));
  std::vector<std::uint8_t> buf(kCopyChunk);
  while (true) {
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    // libarchive's warning codes are negative as well, so a warning inside the data also fails the
    // copy.
    if (n < 0) return fail(reader_error(a, "the archive could not be read"));
    if (n == 0) break;
    if (auto room = enough_room(dest, static_cast<std::size_t>(n), limits); !room) return room;
    if (auto wrote = write_full(out.get(), buf.data(), static_cast<std::size_t>(n)); !wrote) return wrote;
  }
  // Closing can report a write error that came late, so its result is the result of the copy.
  return out.close();
}

}  // namespace

bool keeps_tar_entry(std::string_view path) {
  const std::string lower = lower_ascii(path);
  const auto parts = split(lower);
  const std::string_view last = parts.back();
  // Tested first because Maildir message names follow no extension rule: "mail/cur/123.host" is
  // kept for its parent folder alone.
  if (parts.size() >= 2 && (parts[parts.size() - 2] == "cur" || parts[parts.size() - 2] == "new")) return true;
  if (last == "mbox" || last == "maildirfolder" || last == "subscriptions") return true;
  for (std::string_view ext : {".mbox", ".mbx", ".eml", ".emlx"}) {
    if (last.ends_with(ext)) return true;
  }
  // An mbox file without an extension, as mail programs keep their folders.
  if (!last.empty() && last.find('.') == std::string_view::npos) return true;
  // Must come before the bundle test below, so that "in.mbox/.index" is dropped although it lies
  // in a bundle.
  if (last.starts_with('.')) return false;
  for (std::string_view part : parts) {
    if (part.size() >= 5 && part.ends_with(".mbox")) return true;
  }
  return false;
}

Status extract_tar(const fs::path& archive_path, const fs::path& dest, const ExtractLimits& limits) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return fail("the archive reader could not start");
  const std::string name = lower_ascii(archive_path.filename().string());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  // The filter is chosen by file name only; gzip data under another name is not unpacked.
  if (name.ends_with(".gz") || name.ends_with(".tgz")) archive_read_support_filter_gzip(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), kReadBuffer) != ARCHIVE_OK)
    return fail(reader_error(a.get(), "the archive could not be opened"));
  while (true) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning (a damaged header, a bad checksum) is a failure too.
    if (rc != ARCHIVE_OK) return fail(reader_error(a.get(), "the archive could not be read"));
    // Folders and links are passed over; the folders a kept file needs are made from its own path.
    // The next header call skips the unread data.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return fail("an entry of the archive has no readable path");
    std::string path = to_valid_utf8(raw);
    // safe_rel refuses backslashes, so they are turned into slashes first, which also lets
    // keeps_tar_entry see the components.
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    std::string_view rest = path;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    if (!keeps_tar_entry(rest)) continue;
    auto rel = safe_rel(rest);
    // A path such as "../a.eml" costs only this entry, not the import.
    if (!rel) continue;
    const fs::path target = dest / *rel;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(os_error(ec.value()));
    if (auto copied = copy_data(a.get(), dest, target, limits); !copied) return copied;
  }
  return {};
}

}  // namespace varnoke
