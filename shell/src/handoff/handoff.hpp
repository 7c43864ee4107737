// The hand-off queue: mail links and files the desktop gives the app (start
// arguments, a second launch, the page's own mailto: links), held until the
// page takes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context.hpp"
#include "lib/reply.hpp"
#include "lib/request.hpp"
#include "lib/result.hpp"

namespace varnoke::handoff {

// One thing handed over: a mailto: link (its text) or a regular file.
struct Item {
  enum class Kind { Mailto, File };
  Kind kind = Kind::Mailto;
  std::string url;
  std::filesystem::path path;

  static Item mailto(std::string url) { return Item{Kind::Mailto, std::move(url), {}}; }
  static Item file(std::filesystem::path path) { return Item{Kind::File, {}, std::move(path)}; }
};

// The longest mailto: link taken from the command line or the desktop.
inline constexpr std::size_t kMaxMailtoBytes = 65536;
// The largest file the page may read.
inline constexpr std::uint64_t kMaxFileBytes = 200ull * 1024 * 1024;

inline constexpr const char* kHandoffEventScript = "window.dispatchEvent(new Event('varnoke-handoff'))";
inline constexpr const char* kNotHanded = "that file was not handed to the app";
inline constexpr const char* kNotRegular = "not a regular file";

// What a text from outside (an argument, an opened URI) stands for: a
// mailto: link, an existing regular file (a path, relative ones joined to
// `base`, or a local file: URI), or nothing.
std::optional<Item> classify(std::string_view text, const std::optional<std::filesystem::path>& base);

// The items among `args` (the arguments after the program name), in order.
std::vector<Item> from_args(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& base);

struct HandedFile {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t size = 0;
};

// The queue. Safe to use from any thread; no file is touched under its lock
// except for the size read by add.
class Handoff {
 public:
  // Queues the items; true when there was at least one.
  bool add(const std::vector<Item>& items);
  // Moves everything queued out: {"files": [{id, name, size}], "urls": [...]}.
  // The files become readable, once each.
  Json take();
  // Makes the files readable at once, skipping the pending queue (files
  // dropped on the window go straight to the page's drop target):
  // [{id, name, size}] in the given order. Mailto items are ignored.
  Json hand(const std::vector<Item>& items);
  // The bytes of a file taken before; each id can be read once.
  Result<Bytes> read(std::uint64_t id);

 private:
  std::mutex mu_;
  std::vector<std::string> links_;
  std::vector<std::pair<HandedFile, std::filesystem::path>> files_;
  std::map<std::uint64_t, std::filesystem::path> readable_;
  std::uint64_t last_id_ = 0;
};

// Queues the items and, when anything was added and the main window exists,
// brings it forward and tells the page with the varnoke-handoff event.
void deliver(States& states, Platform& platform, const std::vector<Item>& items);

// Commands: handoff_take (main thread) and handoff_read {id} (worker pool).
Reply handoff_take(Context& ctx, const Request& req);
Reply handoff_read(Context& ctx, const Request& req);

}  // namespace varnoke::handoff
