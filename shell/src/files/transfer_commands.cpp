/*
 * Carries out the import and export commands, joining the platform's dialogs to the Imports and
 * Exports objects that hold the state between calls. The commands that ask for a place show their
 * dialog on the main thread and move the file work that follows to the pool, handing the responder
 * along so that each path through the callbacks answers once. Later calls refer to an open import
 * by token and to an export by handle. A failed step becomes a failure reply, while a dialog that
 * ends without a choice is answered with null.
 */
#include "files/transfer_commands.hpp"

#include <unistd.h>

#include <charconv>
#include <memory>

#include <asio/post.hpp>

#include "files/exports.hpp"
#include "files/imports.hpp"
#include "files/names.hpp"

namespace varnoke {

namespace fs = std::filesystem;

namespace {

using Pick = Platform::OpenDialog::Pick;
using PathList = std::vector<fs::path>;

struct ImportKind {
  std::string_view kind;
  Platform::OpenDialog dialog;
};

// Built once and not changed afterwards: import_pick keeps a pointer to an entry while its dialog
// is open, so the vector must not grow or be rebuilt.
const std::vector<ImportKind>& import_kinds() {
  static const std::vector<ImportKind> kinds{
      {"files", {Pick::Files, "Import mail", "Mail", {"eml", "emlx", "mbox", "mbx", "txt"}}},
      {"attach", {Pick::Files, "Attach files", "", {}}},
      {"archive", {Pick::File, "Import mail", "Archive", {"zip", "tar", "gz", "tgz"}}},
      {"folder", {Pick::Folder, "Import mail", "", {}}},
  };
  return kinds;
}

Reply picked_reply(const Result<Picked>& picked) {
  if (!picked) return Reply::failure(picked.error());
  return Reply::json(to_json(*picked));
}

// The work after the dialog, on the pool.
Reply open_picked(States& states, std::string_view kind, const PathList& paths) {
  // Only the list kinds accept an empty list here; the archive and folder kinds use `front()`,
  // which needs the check between them.
  Imports& imports = *states.imports;
  if (kind == "files" || kind == "attach") return picked_reply(imports.open_files(paths));
  if (paths.empty()) return Reply::failure("the chosen item is not a local file");
  if (kind == "archive") return picked_reply(imports.open_archive(paths.front(), states.paths.cache));
  return picked_reply(imports.open_folder(to_valid_utf8(paths.front().filename().string()), paths.front()));
}

std::optional<std::int64_t> signed_of(std::string_view text) {
  // from_chars takes a minus sign but no plus sign, so "+5" is read as 5 only because of this
  // step.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12x" gives nullopt, as do an empty text and a number that
  // doesn't fit in 64 bits.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Unlike signed_of it accepts no sign at all, so "-1" gives nullopt instead of wrapping to a huge
// handle.
std::optional<std::uint64_t> unsigned_of(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Runs in three stages: the kind is checked on the calling thread, the dialog opens on the main
// thread, and open_picked reads the choice on the pool. The responder moves from one stage to the
// next, and whichever stage ends the command uses it.
void import_pick(Context& ctx, Request&& req, Respond respond) {
  auto kind = Args(req).string("kind");
  if (!kind) return respond(Reply::failure(kind.error()));
  const ImportKind* found = nullptr;
  for (const ImportKind& k : import_kinds()) {
    if (k.kind == *kind) found = &k;
  }
  if (!found) return respond(Reply::failure("unknown import kind " + *kind));
  // The callbacks run after this function has returned, so they capture these long-lived objects
  // and not `ctx` itself.
  Platform& platform = ctx.platform;
  States& states = ctx.states;
  asio::thread_pool& pool = ctx.pool;
  platform.post_main([&platform, &states, &pool, found, respond = std::move(respond)]() mutable {
    platform.open_dialog(found->dialog, [&states, &pool, found, respond = std::move(respond)](
                                            Result<std::optional<PathList>> chosen) mutable {
      if (!chosen) return respond(Reply::failure(chosen.error()));
      // No error and no paths: the dialog closed without a choice.
      if (!*chosen) return respond(Reply::json(nullptr));
      // Opening an archive or folder can take long, so it must not hold up the main thread.
      asio::post(pool, [&states, found, paths = std::move(**chosen), respond = std::move(respond)] {
        respond(open_picked(states, found->kind, paths));
      });
    });
  });
}

// The arguments are checked in turn and the first bad one is reported. Offset and length may be
// absent and are passed on in that form.
Reply import_read(Context& ctx, const Request& req) {
  Args args(req);
  auto token = args.u64("token");
  if (!token) return Reply::failure(token.error());
  auto path = args.string("path");
  if (!path) return Reply::failure(path.error());
  auto offset = args.optional_u64("offset");
  if (!offset) return Reply::failure(offset.error());
  auto length = args.optional_u64("length");
  if (!length) return Reply::failure(length.error());
  return Reply::of(ctx.states.imports->read(*token, *path, *offset, *length));
}

Reply import_close(Context& ctx, const Request& req) {
  auto token = Args(req).u64("token");
  if (!token) return Reply::failure(token.error());
  ctx.states.imports->close(*token);
  // Once the token has been read, the reply is null whatever closing did.
  return Reply::json(nullptr);
}

void export_begin(Context& ctx, Request&& req, Respond respond) {
  Args args(req);
  auto kind = args.string("kind");
  if (!kind) return respond(Reply::failure(kind.error()));
  auto name = args.string("name");
  if (!name) return respond(Reply::failure(name.error()));
  Platform& platform = ctx.platform;
  Exports& exports = *ctx.states.exports;
  asio::thread_pool& pool = ctx.pool;
  // `begin` is copied into the dialog callbacks and the pool task; the shared pointer lets the
  // copies use one responder.
  auto answer = std::make_shared<Respond>(std::move(respond));
  // The common end of both dialogs, taking an error, no choice or a target path.
  auto begin = [&exports, &pool, kind = *kind, answer](Result<std::optional<fs::path>> target) {
    if (!target) return (*answer)(Reply::failure(target.error()));
    if (!*target) return (*answer)(Reply::json(nullptr));
    // The kind is checked only now, once the user chose a place.
    asio::post(pool, [&exports, kind, target = **target, answer] { (*answer)(Reply::of(exports.begin(kind, target))); });
  };
  // Cleaned before either dialog uses it. The result holds no slash and no leading dot, so joining
  // it to a chosen folder below names an item directly inside that folder.
  const std::string cleaned = clean_name(*name);
  // Any kind other than "folder" gets the save dialog, including one that `begin` on the exports
  // may turn down later.
  platform.post_main([&platform, folder = *kind == "folder", cleaned, begin] {
    if (!folder) return platform.save_dialog("Export mail", cleaned, begin);
    const Platform::OpenDialog dialog{Pick::Folder, "Export to which folder?", "", {}};
    // The user picks the parent folder, and the export gets its own folder in it: "/tmp/out" with
    // the name "Mail" gives "/tmp/out/Mail".
    platform.open_dialog(dialog, [cleaned, begin](Result<std::optional<PathList>> chosen) {
      if (!chosen) return begin(fail(chosen.error()));
      if (!*chosen) return begin(std::optional<fs::path>{});
      if ((*chosen)->empty()) return begin(fail("the chosen item is not a local file"));
      begin(std::optional<fs::path>((*chosen)->front() / cleaned));
    });
  });
}

// The body carries the entry's raw bytes, so everything else about the entry travels in headers.
Reply export_add(Context& ctx, const Request& req) {
  auto handle_text = header(req, "x-handle");
  if (!handle_text) return Reply::failure(handle_text.error());
  auto handle = unsigned_of(*handle_text);
  if (!handle) return Reply::failure("bad handle");
  const std::string path = header(req, "x-path").value_or("");
  std::optional<std::int64_t> mtime;
  // A missing or malformed time is no error; the entry is added without one.
  if (auto text = header(req, "x-mtime")) mtime = signed_of(*text);
  const bool more = header(req, "x-more").value_or("") == "1";
  // The body is used where it lies: an entry can be large.
  if (!req.raw && !req.args.is_null()) return Reply::failure("expected raw bytes");
  // A named object, so that the conditional below yields a reference. A temporary in its place
  // would make the expression a value and copy the whole body.
  const Bytes empty;
  const Bytes& bytes = req.raw ? req.bytes : empty;
  Exports& exports = *ctx.states.exports;
  // A folder needs all four signs: a path, no bytes, a trailing slash and no further chunk. "a/"
  // alone makes a folder; "a" with no bytes goes to `add` as an empty entry.
  if (!path.empty() && bytes.empty() && path.ends_with('/') && !more) return Reply::of(exports.add_dir(*handle, path));
  return Reply::of(exports.add(*handle, path, bytes, mtime, more));
}

void export_finish(Context& ctx, Request&& req, Respond respond) {
  Args args(req);
  auto handle = args.u64("handle");
  if (!handle) return respond(Reply::failure(handle.error()));
  auto reveal = args.optional_boolean("reveal");
  if (!reveal) return respond(Reply::failure(reveal.error()));
  Platform& platform = ctx.platform;
  Exports& exports = *ctx.states.exports;
  // Finishing runs on the pool, so the arguments are copied into the task and only the long-lived
  // objects are held by reference.
  asio::post(ctx.pool, [&platform, &exports, handle = *handle, reveal = reveal->value_or(false),
                        respond = std::move(respond)] {
    auto done = exports.finish(handle);
    if (!done) return respond(Reply::failure(done.error()));
    if (reveal) {
      std::error_code ec;
      // Revealing uses the absolute path, or the path as `finish` gave it if that can't be worked
      // out. The reply carries the latter in both cases.
      const fs::path shown = fs::absolute(*done, ec);
      // Queued for the main thread with its status ignored, so a failed reveal doesn't turn a
      // finished export into a failure.
      platform.post_main([&platform, shown = ec ? *done : shown] { platform.reveal(shown, [](Status) {}); });
    }
    respond(Reply::json(to_valid_utf8(done->string())));
  });
}

}  // namespace varnoke
