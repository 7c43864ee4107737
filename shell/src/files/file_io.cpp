/*
 * Loops over pread, write and pwrite until the whole count is transferred, an error occurs or, for
 * reads, the file ends.
 */
#include "files/file_io.hpp"

#include <cerrno>

namespace varnoke {

Result<std::size_t> pread_full(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  auto* p = static_cast<std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      // A signal came before any byte was transferred, so the same request is simply repeated.
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // Zero means the end of the file, so callers must use the returned count, not `n`.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Status write_full(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    // If 60 of 100 bytes go out first, the next call asks for 40 from p + 60.
    const ssize_t put = ::write(fd, p + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

Status pwrite_full(int fd, const void* buf, std::size_t n, std::uint64_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t put = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

}  // namespace varnoke
