/*
 * Writes an export entry by entry to a zip archive, a single file or a folder. begin opens the
 * target and stores a Sink under a new handle; add and add_dir look the handle up and act on the
 * kind the variant holds; finish takes the sink out of the map and completes it. A file target
 * ignores entry paths and appends all bytes in call order. Zip and folder targets check each path
 * with safe_rel and remember the one entry left open for more pieces.
 */
#include "files/exports.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <variant>
#include <vector>

#include "files/file_io.hpp"
#include "files/names.hpp"
#include "files/zip_writer.hpp"

namespace varnoke {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileBuffer = 8 * 1024;

// An existing file at the path is emptied at once, before any entry arrives.
Result<UniqueFd> create_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(os_error(errno));
  return fd;
}

struct ZipSink {
  std::unique_ptr<ZipWriter> writer;
  std::optional<std::string> open;  // a member left open for more pieces

  Status add(const std::string& name, std::span<const std::uint8_t> bytes, std::optional<std::int64_t> mtime,
             bool more) {
    // An empty `open` equals no name, so a first piece always falls through to the code below. For
    // a continued member only the bytes count: its time was set when it began.
    if (open == name) {
      if (auto wrote = writer->write(bytes); !wrote) return close_with(wrote);
      return more ? Status{} : close_with(writer->end_file());
    }
    // Another name ends the continuation, so a later add of the earlier name starts a new member.
    open.reset();
    // A missing time, or one that dos_time_utc gives no value for, becomes the default DosTime.
    const auto time = mtime ? zip::dos_time_utc(*mtime) : std::nullopt;
    const zip::DosTime when = time.value_or(zip::DosTime{});
    if (!more) return writer->add_file(name, when, bytes);
    if (auto begun = writer->begin_file(name, when, std::nullopt); !begun) return begun;
    if (auto wrote = writer->write(bytes); !wrote) return wrote;
    // Set only once the member has begun and its first piece is written, so a failed start is
    // never continued.
    open = name;
    return {};
  }
  Status close_with(Status status) {
    open.reset();
    return status;
  }
};

// Gathers small pieces into writes of up to 8192 bytes. With 8000 bytes held, a piece of 500 would
// make 8500, so the 8000 are written out and the 500 start the next buffer.
struct FileSink {
  UniqueFd fd;
  std::vector<std::uint8_t> buf;

  Status append(std::span<const std::uint8_t> bytes) {
    if (buf.size() + bytes.size() <= kFileBuffer) {
      buf.insert(buf.end(), bytes.begin(), bytes.end());
      return {};
    }
    // The held bytes must go out before the new ones, or the file would be out of order.
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() >= kFileBuffer) return write_full(fd.get(), bytes.data(), bytes.size());
    buf.assign(bytes.begin(), bytes.end());
    return {};
  }
  Status flush() {
    // The buffer is emptied even when the write fails, so a later flush does not write the same
    // bytes twice.
    if (buf.empty()) return {};
    auto wrote = write_full(fd.get(), buf.data(), buf.size());
    buf.clear();
    return wrote;
  }
};

struct FolderSink {
  fs::path root;
  std::optional<std::string> open;

  Status add(const std::string& rel, std::span<const std::uint8_t> bytes, bool more) {
    const fs::path target = root / rel;
    // Compared before the reset below, which would otherwise make every piece look like a new
    // file.
    const bool continues = open == rel;
    open.reset();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(os_error(ec.value()));
    // The file is reopened for each piece. A first piece truncates what was there, and a
    // continuing one appends: two pieces of "a.mbox" give one file holding both.
    const int mode = continues ? O_APPEND : O_TRUNC;
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0666));
    if (!fd) return fail(os_error(errno));
    if (auto wrote = write_full(fd.get(), bytes.data(), bytes.size()); !wrote) return wrote;
    if (auto closed = fd.close(); !closed) return closed;
    if (more) open = rel;
    return {};
  }
};

}  // namespace

struct Exports::Sink {
  fs::path path;
  std::variant<ZipSink, FileSink, FolderSink> target;
};

// Defined here because the map's unique_ptr needs the complete Sink type to destroy it.
Exports::Exports() = default;
Exports::~Exports() = default;

Result<std::uint64_t> Exports::begin(std::string_view kind, const fs::path& path) {
  std::unique_ptr<Sink> sink;
  if (kind == "folder") {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(os_error(ec.value()));
    sink = std::make_unique<Sink>(path, FolderSink{path, {}});
  } else if (kind == "file" || kind == "zip") {
    auto fd = create_file(path);
    if (!fd) return fail(fd.error());
    if (kind == "zip") {
      sink = std::make_unique<Sink>(path, ZipSink{std::make_unique<ZipWriter>(std::move(*fd)), {}});
    } else {
      sink = std::make_unique<Sink>(path, FileSink{std::move(*fd), {}});
    }
  } else {
    return fail("unknown export kind " + std::string(kind));
  }
  // Handles start at 1, so 0 never names an export. The counter is atomic and can be raised before
  // the lock is taken.
  const std::uint64_t handle = ++counter_;
  std::lock_guard lock(mu_);
  sinks_.emplace(handle, std::move(sink));
  return handle;
}

Status Exports::add(std::uint64_t handle, std::string_view path, std::span<const std::uint8_t> bytes,
                    std::optional<std::int64_t> mtime, bool more) {
  // Held while the entry is written: entries of all exports go one at a time.
  std::lock_guard lock(mu_);
  auto it = sinks_.find(handle);
  if (it == sinks_.end()) return fail("that export is closed");
  Sink& sink = *it->second;
  // Handled before the path check, since a file target never uses the path.
  if (auto* file = std::get_if<FileSink>(&sink.target)) return file->append(bytes);
  auto rel = safe_rel(path);
  if (!rel) return fail(rel.error());
  if (auto* folder = std::get_if<FolderSink>(&sink.target)) return folder->add(*rel, bytes, more);
  // Zip members are named exactly as sent, once the path is known to be safe.
  return std::get<ZipSink>(sink.target).add(std::string(path), bytes, mtime, more);
}

Status Exports::add_dir(std::uint64_t handle, std::string_view path) {
  std::lock_guard lock(mu_);
  auto it = sinks_.find(handle);
  if (it == sinks_.end()) return fail("that export is closed");
  Sink& sink = *it->second;
  // A plain file has no folders, so the entry is accepted and nothing is done.
  if (std::holds_alternative<FileSink>(sink.target)) return {};
  auto rel = safe_rel(path);
  if (!rel) return fail(rel.error());
  if (auto* folder = std::get_if<FolderSink>(&sink.target)) {
    folder->open.reset();
    std::error_code ec;
    fs::create_directories(folder->root / *rel, ec);
    if (ec) return fail(os_error(ec.value()));
    return {};
  }
  auto& zip = std::get<ZipSink>(sink.target);
  zip.open.reset();
  return zip.writer->add_dir(std::string(path));
}

Result<fs::path> Exports::finish(std::uint64_t handle) {
  // Taken out of the map under the lock but completed after it is released, so a slow finish does
  // not hold up other exports. A second finish of the handle finds nothing.
  std::unique_ptr<Sink> sink;
  {
    std::lock_guard lock(mu_);
    auto it = sinks_.find(handle);
    if (it == sinks_.end()) return fail("that export is closed");
    sink = std::move(it->second);
    sinks_.erase(it);
  }
  // Starts as success, which is what a folder keeps: each of its files was already closed in add.
  Status done;
  if (auto* zip = std::get_if<ZipSink>(&sink->target)) {
    done = zip->writer->finish();
  } else if (auto* file = std::get_if<FileSink>(&sink->target)) {
    done = file->flush();
    if (done) done = file->fd.close();
  }
  if (!done) return fail(done.error());
  return sink->path;
}

}  // namespace varnoke
