#include "files/mail_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files/names.hpp"

namespace varnoke {

namespace fs = std::filesystem;

namespace {

// The system's message and number, as "<message> (os error <n>)".
std::string os_error(int err) {
  return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}
std::string os_error(const std::error_code& ec) { return os_error(ec.value()); }

// The temporary name beside a target: its last extension replaced by
// "part", or ".part" appended when it has none.
fs::path part_path(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension(".part");
  // A target that is itself a ".part" name keeps its own temporary, so a
  // failed write never removes it.
  if (tmp == target) tmp += ".part";
  return tmp;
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

Status write_all(const fs::path& path, const Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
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
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

Status MailFiles::put(std::string_view path, const Bytes& bytes) const {
  auto rel = safe_rel(path);
  if (!rel) return fail(rel.error());
  const fs::path target = root / *rel;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(os_error(ec));
  const fs::path tmp = part_path(target);
  auto written = write_all(tmp, bytes);
  if (written && ::rename(tmp.c_str(), target.c_str()) == 0) return {};
  // A failed write leaves the old file as it was and no temporary behind.
  std::string err = written ? os_error(errno) : written.error();
  ::unlink(tmp.c_str());
  return fail(err);
}

Result<Bytes> MailFiles::get(std::string_view path) const {
  auto rel = safe_rel(path);
  if (!rel) return fail(rel.error());
  const fs::path target = root / *rel;
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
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
  std::error_code ec;
  fs::create_directories(dst.parent_path(), ec);
  if (ec) return fail(os_error(ec));
  if (::rename(src.c_str(), dst.c_str()) != 0) return fail(os_error(errno));
  return {};
}

std::uint64_t MailFiles::usage() const { return tree_size(root); }

}  // namespace varnoke
