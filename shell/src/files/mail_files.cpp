#include "files/mail_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "files/names.hpp"

namespace varnoke {

namespace fs = std::filesystem;

class Unsynced {
 public:
  std::mutex lists;
  std::vector<fs::path> files;
  std::vector<fs::path> dirs;
  // Held for a whole flush.
  std::mutex flushing;
  MailFiles::SyncFn sync = [](int fd, void*) { return ::fsync(fd); };
  void* context = nullptr;

  // `path` (a file, or a folder moved whole) and the folders whose entries changed.
  void note(const fs::path& path, std::span<const fs::path> folders) {
    std::lock_guard lock(lists);
    files.push_back(path);
    dirs.insert(dirs.end(), folders.begin(), folders.end());
  }
};

std::shared_ptr<Unsynced> MailFiles::make_unsynced() { return std::make_shared<Unsynced>(); }

namespace {

// The system's message and number, as "<message> (os error <n>)".
std::string os_error(int err) {
  return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}
std::string os_error(const std::error_code& ec) { return os_error(ec.value()); }

// A fresh name for the temporary of one write beside `target`: hidden,
// named after the target and made unique by 64 random bits, so no file of
// the user's and no other write, of this target or another, shares it.
fs::path temporary_for(const fs::path& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag(16, '0');
  std::uint64_t bits = random();
  for (char& c : tag) {
    c = kHex[bits & 15];
    bits >>= 4;
  }
  // The whole name stays within the system's 255 bytes.
  std::string stem = target.filename().string().substr(0, 200);
  return target.parent_path() / ("." + stem + "." + tag + ".tmp");
}

// Sizes of everything under `dir` that is not a directory, links not
// followed; whatever cannot be read counts as 0.
std::uint64_t tree_size(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      total += tree_size(it->path());
    } else if (st.st_size > 0) {
      total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

// Writes `bytes` to the new file `fd`, starts writing them to the disk (a
// later flush waits for them) and closes it.
Status fill(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Only a start: its failure shows again when the flush waits.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

// The folders whose entries change when `dir` and its missing parents are
// made: `dir` itself, and the parent of each one that is missing now.
std::vector<fs::path> entries_changed_by(const fs::path& dir) {
  std::vector<fs::path> out{dir};
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && p.has_relative_path() && !fs::exists(p, ec); p = p.parent_path()) {
    out.push_back(p.parent_path());
  }
  return out;
}

// Opens `path` (a folder when `folder`) and syncs it; a path that is gone
// since (deleted, or moved and noted under its new name) is nothing to do.
Status sync_path(const Unsynced& u, const fs::path& path, bool folder) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return {};
    return fail(os_error(errno));
  }
  const int rc = u.sync(fd, u.context);
  const int err = errno;
  ::close(fd);
  // A file system that cannot sync a folder says EINVAL: nothing to wait for.
  if (rc != 0 && err != EINVAL) return fail(os_error(err));
  return {};
}

// From this many files on, a flush syncs them from several threads at once:
// the file system then makes them durable together, in a few journal commits
// and cache flushes instead of one each.
constexpr std::size_t kSyncTogetherFrom = 16;
constexpr std::size_t kSyncThreads = 8;

// Syncs every file of `files`; fails with the error of the first in the list that failed.
Status sync_files(const Unsynced& u, const std::vector<fs::path>& files) {
  if (files.size() < kSyncTogetherFrom) {
    for (const fs::path& file : files) {
      if (auto ok = sync_path(u, file, false); !ok) return ok;
    }
    return {};
  }
  std::vector<Status> outcome(files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) outcome[i] = sync_path(u, files[i], false);
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < kSyncThreads; ++t) threads.emplace_back(work);
    work();
  }
  for (Status& ok : outcome) {
    if (!ok) return ok;
  }
  return {};
}

void sort_unique(std::vector<fs::path>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

Status MailFiles::put(std::string_view path, std::span<const std::uint8_t> bytes) const {
  auto rel = safe_rel(path);
  if (!rel) return fail(rel.error());
  const fs::path target = root / *rel;
  const auto changed = entries_changed_by(target.parent_path());
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(os_error(ec));
  // Each write has a temporary of its own, renamed over the target when
  // whole: the target never holds a partly written file, and of writes of
  // one target at once, one wins whole. The temporary must be new, and a
  // link planted at its name is not followed.
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = temporary_for(target);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 3)) return fail(os_error(errno));
  }
  auto written = fill(fd, bytes);
  if (written && ::rename(tmp.c_str(), target.c_str()) == 0) {
    unsynced->note(target, changed);
    return {};
  }
  std::string err = written ? os_error(errno) : written.error();
  // A failed write removes its own temporary, and nothing else.
  ::unlink(tmp.c_str());
  return fail(err);
}

Result<Bytes> MailFiles::get(std::string_view path) const {
  auto rel = safe_rel(path);
  if (!rel) return fail(rel.error());
  const fs::path target = root / *rel;
  // The open never waits (a pipe planted in the tree would block it until
  // someone writes), and only a regular file is read.
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(os_error(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

Status MailFiles::remove(std::string_view path) const {
  auto rel = safe_rel(path);
  if (!rel) return fail(rel.error());
  const fs::path target = root / *rel;
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  if (ec || !fs::exists(status)) return {};
  if (fs::is_directory(status)) {
    fs::remove_all(target, ec);
  } else {
    fs::remove(target, ec);
  }
  if (ec) return fail(os_error(ec));
  return {};
}

Status MailFiles::rename(std::string_view from, std::string_view to) const {
  auto a = safe_rel(from);
  if (!a) return fail(a.error());
  auto b = safe_rel(to);
  if (!b) return fail(b.error());
  const fs::path src = root / *a;
  const fs::path dst = root / *b;
  auto changed = entries_changed_by(dst.parent_path());
  changed.push_back(src.parent_path());
  std::error_code ec;
  fs::create_directories(dst.parent_path(), ec);
  if (ec) return fail(os_error(ec));
  if (::rename(src.c_str(), dst.c_str()) != 0) return fail(os_error(errno));
  unsynced->note(dst, changed);
  return {};
}

std::uint64_t MailFiles::usage() const { return tree_size(root); }

Status MailFiles::flush() const {
  Unsynced& u = *unsynced;
  std::lock_guard one_at_a_time(u.flushing);
  std::vector<fs::path> files, dirs;
  {
    std::lock_guard lock(u.lists);
    files.swap(u.files);
    dirs.swap(u.dirs);
  }
  sort_unique(files);
  sort_unique(dirs);
  // Bytes first, then the names that point at them.
  if (auto ok = sync_files(u, files); !ok) {
    // Each is synced again by the next flush, those that succeeded too.
    for (std::size_t i = 0; i < files.size(); ++i) u.note(files[i], i == 0 ? std::span<const fs::path>(dirs) : std::span<const fs::path>());
    return ok;
  }
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (auto ok = sync_path(u, dirs[i], true); !ok) {
      std::lock_guard lock(u.lists);
      u.dirs.insert(u.dirs.end(), dirs.begin() + static_cast<std::ptrdiff_t>(i), dirs.end());
      return ok;
    }
  }
  return {};
}

void MailFiles::sync_with(SyncFn fn, void* context) const {
  std::lock_guard lock(unsynced->flushing);
  unsynced->sync = fn;
  unsynced->context = context;
}

}  // namespace varnoke
