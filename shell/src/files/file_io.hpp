// Plain file-descriptor helpers for the archive readers and writers: an
// owned descriptor, the system's error text, positioned reads and whole
// writes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "lib/result.hpp"

namespace varnoke {

// "<message> (os error <n>)", as every file command words a system error.
inline std::string os_error(int err) {
  return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// A descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes now and reports a failure of the close itself.
  Status close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return fail(os_error(errno));
    return {};
  }

 private:
  int fd_ = -1;
};

// Reads up to `n` bytes at `offset`, retrying short reads; fewer bytes only at
// the end of the file.
Result<std::size_t> pread_full(int fd, void* buf, std::size_t n, std::uint64_t offset);

// Writes all `n` bytes, retrying short writes.
Status write_full(int fd, const void* buf, std::size_t n);

// Writes all `n` bytes at `offset`.
Status pwrite_full(int fd, const void* buf, std::size_t n, std::uint64_t offset);

}  // namespace varnoke
