/*
 * Sorts text arguments into mailto links and regular files, queues them, and lets each file be
 * read once by number. classify() makes the items, add() queues them, and take() empties the queue
 * into JSON while moving the paths into readable_. hand() bypasses the queue and makes its files
 * readable at once. read() looks ids up in readable_, so a requester names a number and not a
 * path. mu_ guards the queues, the id counter and that map, while deliver() and the two handlers
 * connect them to the window and to requests.
 */
#include "handoff/handoff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <glib.h>

#include "lib/states.hpp"

namespace varnoke::handoff {

namespace fs = std::filesystem;

namespace {

// White space at both ends removed, Unicode spaces included. Bytes that are
// not UTF-8 end the trimming on their side.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const gunichar c = g_utf8_get_char_validated(s.data(), static_cast<gssize>(s.size()));
    // GLib returns -1 for invalid bytes and -2 for an incomplete character. Both are tested before
    // the character is classified, since neither is a real code point.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    s.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(s.data()) - s.data()));
  }
  while (!s.empty()) {
    const char* end = s.data() + s.size();
    // Steps back over continuation bytes to the start of the last character, so a space of several
    // bytes is removed whole.
    const char* last = g_utf8_find_prev_char(s.data(), end);
    if (!last) break;
    const gunichar c = g_utf8_get_char_validated(last, end - last);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    s.remove_suffix(static_cast<std::size_t>(end - last));
  }
  return s;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme of an absolute URL (lower-cased), or nullopt when the text is
// not one.
std::optional<std::string> url_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      std::string scheme(text.substr(0, i));
      for (char& ch : scheme) ch = g_ascii_tolower(ch);
      return scheme;
    }
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// The local path of a file: URI with no host or the host "localhost".
std::optional<fs::path> file_uri_path(const std::string& uri) {
  char* host = nullptr;
  GError* error = nullptr;
  char* path = g_filename_from_uri(uri.c_str(), &host, &error);
  // GLib allocates both strings, and these owners free them on every return below. The returned
  // fs::path has its own copy.
  std::unique_ptr<char, decltype(&g_free)> owned_path(path, g_free);
  std::unique_ptr<char, decltype(&g_free)> owned_host(host, g_free);
  if (error) g_error_free(error);
  if (!path) return std::nullopt;
  if (host && *host && g_ascii_strcasecmp(host, "localhost") != 0) return std::nullopt;
  return fs::path(path);
}

std::string os_error(int err) { return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")"; }

// A path such as "/a/b/" has no last component, and "." or ".." is no usable name, so those give
// the fallback.
std::string last_name(const fs::path& path, std::string_view fallback) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::string(fallback);
  return to_valid_utf8(name);
}

// Closes the descriptor on every way out of read(), and leaves a failed open's -1 alone.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Returns an item only for a mailto link within the limit or an existing regular file; anything
// else is dropped without an error. Text starting with "-" is refused up front, so options on a
// command line do not become files.
std::optional<Item> classify(std::string_view text_in, const std::optional<fs::path>& base) {
  const std::string_view text = trim(text_in);
  if (text.empty() || text.front() == '-') return std::nullopt;
  // Tested before the general scheme check, which would turn it away. The length test comes first
  // because the view may hold fewer than the 7 bytes compared.
  if (text.size() >= 7 && g_ascii_strncasecmp(text.data(), "mailto:", 7) == 0) {
    if (text.size() > kMaxMailtoBytes) return std::nullopt;
    return Item::mailto(std::string(text));
  }
  fs::path path;
  if (auto scheme = url_scheme(text)) {
    if (*scheme == "file") {
      auto local = file_uri_path(std::string(text));
      if (!local) return std::nullopt;
      path = std::move(*local);
    } else if (scheme->size() == 1) {
      path = fs::path(std::string(text));
    } else {
      return std::nullopt;
    }
  } else {
    path = fs::path(std::string(text));
  }
  // Without a base, a relative path is resolved against the process's working directory by stat.
  if (path.is_relative() && base) path = *base / path;
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes while a folder or a broken
  // link does not.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Item::file(std::move(path));
}

std::vector<Item> from_args(const std::vector<std::string>& args, const std::optional<fs::path>& base) {
  std::vector<Item> items;
  for (const std::string& arg : args) {
    if (auto item = classify(arg, base)) items.push_back(std::move(*item));
  }
  return items;
}

// Links and files go into separate queues, each in arrival order. The same file given twice gets
// two ids and can be read once under each.
bool Handoff::add(const std::vector<Item>& items) {
  std::lock_guard lock(mu_);
  for (const Item& item : items) {
    if (item.kind == Item::Kind::Mailto) {
      links_.push_back(item.url);
      continue;
    }
    struct stat st {};
    // A file that has vanished since it was classified is still queued, with size 0; read() is
    // where its absence is reported.
    const std::uint64_t size = ::stat(item.path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    files_.emplace_back(HandedFile{++last_id_, last_name(item.path, "file"), size}, item.path);
  }
  return !items.empty();
}

// Mailto items are ignored here. Ids come from the same counter as in add(), so the two cannot
// collide in readable_.
Json Handoff::hand(const std::vector<Item>& items) {
  std::lock_guard lock(mu_);
  Json files = Json::array();
  for (const Item& item : items) {
    if (item.kind != Item::Kind::File) continue;
    struct stat st {};
    const std::uint64_t size = ::stat(item.path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const HandedFile file{++last_id_, last_name(item.path, "file"), size};
    files.push_back(Json{{"id", file.id}, {"name", file.name}, {"size", file.size}});
    readable_[file.id] = item.path;
  }
  return files;
}

// Empties both queues under one lock, so an item arriving meanwhile waits for the next call and
// none is returned twice.
Json Handoff::take() {
  std::lock_guard lock(mu_);
  Json files = Json::array();
  for (auto& [file, path] : files_) {
    files.push_back(Json{{"id", file.id}, {"name", file.name}, {"size", file.size}});
    readable_[file.id] = std::move(path);
  }
  files_.clear();
  Json urls = Json::array();
  for (auto& link : links_) urls.push_back(std::move(link));
  links_.clear();
  Json taken = Json::object();
  taken["files"] = std::move(files);
  taken["urls"] = std::move(urls);
  return taken;
}

// An id works for one attempt only: it is removed before the file is opened, so a failed read uses
// it up too.
Result<Bytes> Handoff::read(std::uint64_t id) {
  fs::path path;
  {
    std::lock_guard lock(mu_);
    auto it = readable_.find(id);
    if (it == readable_.end()) return fail(kNotHanded);
    // Moved out before the erase, which destroys the map's copy. The lock ends with this block, so
    // slow file access does not hold up add() or take().
    path = std::move(it->second);
    readable_.erase(it);
  }
  const std::string name = last_name(path, "");
  // The file is opened once and measured through its descriptor, and the
  // read stops one byte past the limit: a file that grows after the check
  // cannot make the read unbounded.
  // The open never waits: a file replaced by a pipe or a device after it
  // was handed over is refused, not read until someone writes to it.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return fail(name + ": " + os_error(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(name + ": " + os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(name + ": " + kNotRegular);
  auto too_big = [&](std::uint64_t size) {
    // The division drops the fraction: 30,000,000 bytes are reported as 28 MB.
    return fail(name + " is too big to send by email (" + std::to_string(size / 1048576) + " MB).");
  };
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return too_big(static_cast<std::uint64_t>(st.st_size));
  // The spare byte lets the end be noticed without growing. A 1,000-byte file fills 1,000 of 1,001
  // bytes, and the next read returns 0.
  Bytes bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      // A full buffer larger than the limit proves the file is too big. Until then it doubles,
      // capped at one byte over the limit.
      if (bytes.size() > kMaxFileBytes) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxFileBytes + 1));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return fail(name + ": " + os_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxFileBytes) return too_big(got);
  // Cuts off the spare space, also when the file has shrunk since it was measured.
  bytes.resize(got);
  return bytes;
}

// Items are queued before the window is asked for, so they can already be taken when the script
// runs. If the window cannot be presented, they stay queued for a later take().
void deliver(States& states, Platform& platform, const std::vector<Item>& items) {
  if (!states.handoff) return;
  if (!states.handoff->add(items)) return;
  if (!platform.present_main()) return;
  platform.eval_script(kHandoffEventScript);
}

Reply handoff_take(Context& ctx, const Request&) {
  // Without a Handoff the reply keeps the shape that take() gives, so the caller needs no special
  // case.
  if (!ctx.states.handoff) return Reply::json(Json{{"files", Json::array()}, {"urls", Json::array()}});
  return Reply::json(ctx.states.handoff->take());
}

Reply handoff_read(Context& ctx, const Request& req) {
  auto id = Args(req).u64("id");
  if (!id) return Reply::failure(id.error());
  // Gives the same answer as an unknown id, since nothing can have been handed over.
  if (!ctx.states.handoff) return Reply::failure(kNotHanded);
  return Reply::of(ctx.states.handoff->read(*id));
}

}  // namespace varnoke::handoff
