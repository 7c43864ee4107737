/*
 * Opens what the user picked as a Source, stores it under a new token and later reads listed files
 * from it. Each open method builds the list of entries for the caller together with the source
 * that serves them. A folder source answers only paths in its allowed set, and a zip source only
 * those its reader finds. An archive whose name does not end in .zip is unpacked into a temporary
 * folder, which then serves as a folder source until close deletes it.
 */
#include "files/imports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "files/file_io.hpp"
#include "files/names.hpp"
#include "files/zip_reader.hpp"

namespace varnoke {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) { return to_valid_utf8(p.string()); }

// Changes A to Z only, so the bytes of non-ASCII UTF-8 characters stay intact whatever the locale.
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The cap is 256 << 20 bytes, so shifting it back gives "256 MiB".
std::string cap_text() { return std::to_string(Imports::kReadCap >> 20) + " MiB"; }

std::string too_large(std::string_view path) {
  return std::string(path) + " is larger than " + cap_text() + " and cannot be read in one piece";
}

// The byte range a read asks for, checked against the cap.
struct Range {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Clips the request to the file, then holds the result against the cap. With a size of 100, offset
// 90 and length 50 leave 10 bytes, so the range is 90 and 10.
Result<Range> range_of(std::string_view path, std::uint64_t size, std::optional<std::uint64_t> offset,
                       std::optional<std::uint64_t> length) {
  const std::uint64_t from = offset.value_or(0);
  // An offset at or past the end gives an empty range; a plain subtraction would wrap round to a
  // huge number.
  const std::uint64_t left = from >= size ? 0 : size - from;
  const std::uint64_t want = std::min(length.value_or(left), left);
  if (want > Imports::kReadCap) {
    // Only a read of the whole file is told that the file is too large. With an offset or a length
    // given, the range is at fault: 100 MiB out of a 300 MiB file is fine.
    if (!offset && !length) return fail(too_large(path));
    return fail("a read of more than " + cap_text() + " at once is refused");
  }
  return Range{from, want};
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0, not a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A new folder of its own for one unpacking, even for two in one millisecond.
Result<fs::path> new_temp_folder(const fs::path& cache) {
  const fs::path parent = cache / ("import-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(os_error(ec.value()));
  // mkdtemp replaces the six X in place and creates the folder, so the string must be writable and
  // holds the real name afterwards.
  std::string tmpl = (parent / (std::to_string(now_ms()) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return fail(os_error(errno));
  return fs::path(tmpl);
}

// Removes a temporary folder, and the per-process folder once it is empty.
void remove_temp(const fs::path& temp) {
  // Errors are dropped: clearing up is best effort and must not hide the caller's own result.
  std::error_code ec;
  fs::remove_all(temp, ec);
  ::rmdir(temp.parent_path().c_str());
}

}  // namespace

Json to_json(const Picked& picked) {
  Json entries = Json::array();
  for (const Entry& e : picked.entries) {
    Json item = Json::object();
    item["path"] = e.path;
    item["size"] = e.size;
    entries.push_back(std::move(item));
  }
  return Json{{"token", picked.token}, {"name", picked.name}, {"entries", std::move(entries)}};
}

std::vector<Entry> walk_folder(const fs::path& root, std::size_t limit) {
  std::vector<Entry> out;
  // Folders wait on an explicit stack, so a deep tree does not deepen the call stack.
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be opened is left out, and the walk goes on with the rest.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      struct stat st {};
      // lstat describes a link itself, so a link to a folder is listed as an entry and not
      // entered, and a link cycle cannot trap the walk.
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(it->path());
        continue;
      }
      std::string rel = text_of(it->path().lexically_relative(root));
      std::replace(rel.begin(), rel.end(), '\\', '/');
      out.push_back(Entry{std::move(rel), static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))});
      if (out.size() > limit) return out;
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return out;
}

// One opened pick: either a folder with the paths that may be read from it, or the reader of a zip
// archive.
struct Imports::Source {
  struct Folder {
    fs::path root;
    // Holds the paths exactly as listed. The transparent comparison lets read look up a
    // string_view without building a string.
    std::set<std::string, std::less<>> allowed;
    // Set only when the folder was made for an unpacking; a folder the user picked must stay empty
    // here, as close deletes what this names.
    std::optional<fs::path> temp;
  };
  std::variant<Folder, std::unique_ptr<ZipReader>> shape;
};

Imports::Imports() = default;

// Folders of sources still open at the end stay in the cache folder.
Imports::~Imports() = default;

// Tokens start at 1, so the default 0 in Picked never names a stored source.
std::uint64_t Imports::store(std::unique_ptr<Source> source) {
  const std::uint64_t token = ++counter_;
  std::lock_guard lock(mu_);
  sources_.emplace(token, std::move(source));
  return token;
}

Result<Picked> Imports::open_files(const std::vector<fs::path>& files) {
  Picked picked;
  auto source = std::make_unique<Source>();
  Source::Folder folder;
  if (!files.empty()) {
    picked.name = text_of(files.front().filename());
    folder.root = files.front().parent_path();
  }
  for (const fs::path& file : files) {
    // A source has a single root and its entries are bare file names, so "/a/x" and "/b/y" cannot
    // be opened together.
    if (!file.has_parent_path() || file.parent_path() != folder.root) return fail("pick files from one folder at a time");
    struct stat st {};
    // A file that cannot be examined is still listed, with size 0; reading it reports the error.
    const std::uint64_t size = ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::string name = text_of(file.filename());
    folder.allowed.insert(name);
    picked.entries.push_back(Entry{std::move(name), size});
  }
  source->shape = std::move(folder);
  picked.token = store(std::move(source));
  return picked;
}

Picked Imports::open_folder(std::string name, const fs::path& root, std::optional<fs::path> temp) {
  Picked picked;
  picked.name = std::move(name);
  picked.entries = walk_folder(root);
  Source::Folder folder{root, {}, std::move(temp)};
  // Filled from the very list the caller gets, so what is shown and what can be read stay the
  // same.
  for (const Entry& e : picked.entries) folder.allowed.insert(e.path);
  auto source = std::make_unique<Source>();
  source->shape = std::move(folder);
  picked.token = store(std::move(source));
  return picked;
}

Result<Picked> Imports::open_zip(std::string name, const fs::path& archive) {
  // O_NONBLOCK keeps the open from waiting if the path is a pipe, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(os_error(errno));
  auto reader = ZipReader::open(std::move(fd));
  if (!reader) return fail("that is not a zip file this can read (" + reader.error() + ")");
  Picked picked;
  picked.name = std::move(name);
  // The members are listed before the reader is moved into the source below.
  for (const ZipMember& m : (*reader)->members()) picked.entries.push_back(Entry{m.name, m.size});
  auto source = std::make_unique<Source>();
  source->shape = std::move(*reader);
  picked.token = store(std::move(source));
  return picked;
}

Result<Picked> Imports::open_archive(const fs::path& archive, const fs::path& cache, const ExtractLimits& limits) {
  std::string name = text_of(archive.filename());
  // The name alone decides, in any letter case: "Mail.ZIP" is read in place and "mail.tgz" is
  // unpacked.
  if (lower_ascii(name).ends_with(".zip")) return open_zip(std::move(name), archive);
  auto temp = new_temp_folder(cache);
  if (!temp) return fail(temp.error());
  if (auto unpacked = extract_tar(archive, *temp, limits); !unpacked) {
    remove_temp(*temp);
    return fail(unpacked.error());
  }
  // The folder is passed twice: once as the root to read from, once as the folder to delete on
  // close.
  return open_folder(std::move(name), *temp, *temp);
}

Result<Bytes> Imports::read(std::uint64_t token, std::string_view path, std::optional<std::uint64_t> offset,
                            std::optional<std::uint64_t> length) {
  // Held for the whole read: a zip reader cannot be shared.
  std::lock_guard lock(mu_);
  auto it = sources_.find(token);
  if (it == sources_.end()) return fail("that import is closed");
  Source& source = *it->second;

  if (auto* zip = std::get_if<std::unique_ptr<ZipReader>>(&source.shape)) {
    const ZipMember* member = (*zip)->find(path);
    if (!member) return fail(std::string(path) + " is not in the archive");
    auto range = range_of(path, member->size, offset, length);
    if (!range) return fail(range.error());
    return (*zip)->read(*member, range->offset, range->length);
  }

  const auto& folder = std::get<Source::Folder>(source.shape);
  // The path must match a listed one exactly, and it still has to pass safe_rel before it is
  // joined to the root.
  if (!folder.allowed.contains(path)) return fail(std::string(path) + " is not part of what was picked");
  auto rel = safe_rel(path);
  if (!rel) return fail(rel.error());
  const fs::path file = folder.root / *rel;
  // A FIFO or a device would block the read (and every other import's with
  // it), and a folder has no bytes: only plain files are opened.
  const std::string not_plain = std::string(path) + " is not a plain file";
  struct stat st {};
  // Checked by path first, so that a pipe or device is normally not opened at all.
  if (::stat(file.c_str(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_plain);
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(os_error(errno));
  // The path may have come to name something else since the stat, so the opened descriptor is
  // checked again, and its size is the one used.
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_plain);
  auto range = range_of(path, static_cast<std::uint64_t>(st.st_size), offset, length);
  if (!range) return fail(range.error());
  Bytes out(static_cast<std::size_t>(range->length));
  auto got = pread_full(fd.get(), out.data(), out.size(), range->offset);
  if (!got) return fail(got.error());
  // The file may have shrunk since its size was taken; the answer then holds just the bytes that
  // were read.
  out.resize(*got);
  return out;
}

void Imports::close(std::uint64_t token) {
  std::lock_guard lock(mu_);
  auto it = sources_.find(token);
  if (it == sources_.end()) return;
  // The folder goes before the erase, which would destroy the path that names it. As read holds
  // the same lock, no read is under way in the folder meanwhile.
  if (auto* folder = std::get_if<Source::Folder>(&it->second->shape); folder && folder->temp) remove_temp(*folder->temp);
  sources_.erase(it);
}

}  // namespace varnoke
