/*
 * Serves the page's requests for desktop services, checking each request before handing the work
 * on. The respond function moves along the chain of callbacks, and the last one reached answers
 * the request. File writes run on the pool, while opening a file and showing the save dialog go
 * through the platform's post_main. Opening therefore goes from the pool to the platform, and
 * saving from the platform to the pool.
 */
#include "lib/services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include <asio/post.hpp>

#include "files/names.hpp"
#include "lib/request.hpp"

namespace varnoke {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotAvailable = "not available on this platform";

std::string os_error(int err) { return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")"; }

// Closes its descriptor at the end of the scope; a negative number means there is nothing to
// close. It must not be copied, or the same number would be closed twice.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of `bytes` to an open descriptor.
Status write_all(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal came before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // write may take less than it was offered: if 4096 of 10000 bytes went out, the next call
    // offers the remaining 5904.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The caller's flags decide what happens to an existing file: O_EXCL refuses it and O_TRUNC
// empties it. A new file gets mode 0600 at most, so other users can't read it.
Status write_file(const fs::path& path, const Bytes& bytes, int flags) {
  Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600)};
  if (file.fd < 0) return fail(os_error(errno));
  if (auto wrote = write_all(file.fd, bytes); !wrote) return wrote;
  // Closed by hand because some file systems report a write error only here, and the destructor
  // would drop it.
  if (::close(file.fd) != 0) {
    // Linux gives up the descriptor even when close fails. The -1 keeps the destructor from
    // closing a number that another thread may hold by then.
    file.fd = -1;
    return fail(os_error(errno));
  }
  file.fd = -1;
  return {};
}

std::uint64_t now_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 counts as 0; the cast would turn a negative count into a huge number.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// GLib escapes the path and hands over a string that must be freed with g_free, which accepts
// null. A path it can't convert, such as a relative one, gives an empty string.
std::string file_uri(const fs::path& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

}  // namespace

// Platforms without a desktop service.
void Platform::notify(const std::string&, const std::string&, Done done) { done(fail(kNotAvailable)); }
void Platform::open_uri(const std::string&, Done done) { done(fail(kNotAvailable)); }
void Platform::reveal(const fs::path&, Done done) { done(fail(kNotAvailable)); }
void Platform::save_dialog(const std::string&, const std::string&, Chosen done) { done(fail(kNotAvailable)); }
void Platform::open_dialog(const OpenDialog&, Opened done) { done(fail(kNotAvailable)); }
void Platform::print_page(Done done) { done(fail(kNotAvailable)); }

Result<fs::path> write_opened_copy(const fs::path& opened, const std::string& name, const Bytes& bytes) {
  std::error_code ec;
  fs::create_directories(opened, ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  // Another open in the same nanosecond took the name: the next one is free.
  fs::path folder;
  for (std::uint64_t stamp = now_ns();; ++stamp) {
    folder = opened / std::to_string(stamp);
    // mkdir tests and takes the name in one step, so two callers can't both win a stamp. When 1700
    // is taken, 1701 is tried; an error other than EEXIST ends the loop, as another number
    // wouldn't help.
    if (::mkdir(folder.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return fail(os_error(errno));
  }
  const fs::path file = folder / name;
  if (auto wrote = write_file(file, bytes, O_EXCL); !wrote) return fail(wrote.error());
  return file;
}

void notify(Context& ctx, Request&& req, Respond respond) {
  Args args(req);
  auto title = args.string("title");
  if (!title) return respond(Reply::failure(title.error()));
  auto text = args.string("body");
  if (!text) return respond(Reply::failure(text.error()));
  ctx.platform.notify(*title, *text, [respond = std::move(respond)](Status shown) { respond(Reply::of(shown)); });
}

void open_file(Context& ctx, Request&& req, Respond respond) {
  auto suggested = header(req, "x-name");
  if (!suggested) return respond(Reply::failure(suggested.error()));
  // Cleaned before may_open judges it, so the name that is checked is the name that is written.
  const std::string name = clean_name(*suggested);
  if (!may_open(name)) return respond(Reply::failure(kMayNotOpen));
  // The body is taken out now because the posted work doesn't carry the request. Sharing it lets
  // the callbacks pass a pointer instead of copying the bytes.
  auto bytes = std::make_shared<Result<Bytes>>(body(req));
  if (!*bytes) return respond(Reply::failure(bytes->error()));
  const fs::path opened = ctx.states.paths.cache / "opened";
  Platform& platform = ctx.platform;
  asio::post(ctx.pool, [&platform, opened, name, bytes, respond = std::move(respond)]() mutable {
    auto file = write_opened_copy(opened, name, **bytes);
    if (!file) return respond(Reply::failure(file.error()));
    platform.post_main([&platform, uri = file_uri(*file), respond = std::move(respond)]() mutable {
      platform.open_uri(uri, [respond = std::move(respond)](Status launched) { respond(Reply::of(launched)); });
    });
  });
}

void save_file(Context& ctx, Request&& req, Respond respond) {
  auto suggested = header(req, "x-name");
  if (!suggested) return respond(Reply::failure(suggested.error()));
  // There is no may_open check here: the text of kMayNotOpen sends the user to saving instead.
  const std::string name = clean_name(*suggested);
  auto bytes = std::make_shared<Result<Bytes>>(body(req));
  if (!*bytes) return respond(Reply::failure(bytes->error()));
  Platform& platform = ctx.platform;
  asio::thread_pool& pool = ctx.pool;
  platform.post_main([&platform, &pool, name, bytes, respond = std::move(respond)]() mutable {
    platform.save_dialog("", name, [&pool, bytes, respond = std::move(respond)](
                                   Result<std::optional<fs::path>> chosen) mutable {
      if (!chosen) return respond(Reply::failure(chosen.error()));
      // No path was chosen, which is answered with null and not as a failure.
      if (!*chosen) return respond(Reply::json(nullptr));
      asio::post(pool, [path = **chosen, bytes, respond = std::move(respond)] {
        // A file already at the chosen path is replaced; without O_TRUNC, the tail of a longer old
        // file would remain.
        if (auto wrote = write_file(path, **bytes, O_TRUNC); !wrote) return respond(Reply::failure(wrote.error()));
        // Linux file names may hold bytes that aren't UTF-8, which JSON text can't carry.
        respond(Reply::json(to_valid_utf8(path.string())));
      });
    });
  });
}

void print_page(Context& ctx, Request&&, Respond respond) {
  ctx.platform.print_page([respond = std::move(respond)](Status printed) { respond(Reply::of(printed)); });
}

Reply data_folder(Context& ctx, const Request&) { return Reply::json(to_valid_utf8(ctx.states.paths.data.string())); }

void reveal_data(Context& ctx, Request&&, Respond respond) {
  ctx.platform.reveal(ctx.states.paths.data / "mail",
                      [respond = std::move(respond)](Status shown) { respond(Reply::of(shown)); });
}

}  // namespace varnoke
