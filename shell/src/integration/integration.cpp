/*
 * Switches two desktop settings on and off and reports how they stand: being the default program
 * for mailto: links, and a send item in file manager menus. A command first builds a Places value,
 * from which the file paths are derived. set picks one of four on/off functions and then calls
 * status, which asks the desktop and the disk anew, so nothing is remembered in memory between
 * calls. The file texts come from desktop_file, menu_script and service_menu, which quote the
 * program path for the format they write. refresh compares those same texts with what is on disk
 * and rewrites stale files.
 */
#include "integration/integration.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

namespace varnoke::integration {

namespace fs = std::filesystem;

namespace {

constexpr char kMailto[] = "x-scheme-handler/mailto";
// Marks a menu file as ours: send_menu_off deletes and refresh rewrites only menu files that
// contain this text. After a change of wording, files written with the old one would no longer be
// recognised by either.
constexpr char kMarker[] = "# Written by Varnoke Mail & Calendar";
constexpr char kKeptHandler[] = "mailto-handler-before";

// unique_ptr does not call its deleter for null, so neither this nor GErrorFree needs a null
// check.
struct GObjectFree {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using AppInfo = std::unique_ptr<GAppInfo, GObjectFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// The loop variable is unsigned so that UTF-8 bytes from 0x80 up pass; as negative chars they
// would count as below 0x20. A line break in a path would end the Exec line early and start a new
// line in the desktop file.
bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

// An absent or unreadable file gives an empty string, the same as an empty file.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes to a ".part" sibling and renames it over the target, so a reader finds either the old
// text or the whole new one. The sibling shares the target's folder because a rename cannot cross
// file systems.
Status write_text(const fs::path& path, const std::string& text, fs::perms mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  fs::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return fail(std::error_code(errno, std::generic_category()).message());
  }
  // The mode is set before the rename, so a script is already executable when it appears under its
  // final name.
  fs::permissions(part, mode, ec);
  if (!ec) fs::rename(part, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail(ec.message());
  }
  return {};
}

// Where each of our files goes, and the text it holds.
struct OurFile {
  fs::path path;
  std::string text;
  fs::perms mode;
};

constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read;

fs::path desktop_path(const Places& at) { return at.data_home / "applications" / std::string(kDesktopId); }
fs::path gnome_script(const Places& at) { return at.data_home / "nautilus" / "scripts" / std::string(kMenuName); }

// send_menu_on, send_menu_off and refresh walk this one list, so a file manager added here is
// covered by all three. The three scripts share one text; only the KDE entry has its own.
std::array<OurFile, 4> menu_files(const Places& at) {
  std::string script = menu_script(at.executable);
  return {{
      {gnome_script(at), script, kExecutable},
      {at.data_home / "nemo" / "scripts" / std::string(kMenuName), script, kExecutable},
      {at.config_home / "caja" / "scripts" / std::string(kMenuName), script, kExecutable},
      {at.data_home / "kio" / "servicemenus" / "com.helmardtronix.varnokemail.send.desktop", service_menu(at.executable),
       kExecutable},
  }};
}

std::string refused(const GError* error) {
  return std::string("the desktop would not change it (") + (error ? error->message : "no reason given") + ")";
}

Status control_free(const Places& at) {
  if (has_control(at.executable.string())) {
    return fail("the path of this program holds control characters, so no desktop file can name it");
  }
  return {};
}

// The desktop notices a new file in its folders a moment after it is written.
AppInfo find_app(std::string_view id, std::chrono::milliseconds patience) {
  const std::string name(id);
  auto until = std::chrono::steady_clock::now() + patience;
  // The lookup comes before the clock check, so a patience of zero still makes one attempt. Three
  // seconds allow about 60 attempts, 50 ms apart.
  for (;;) {
    if (GDesktopAppInfo* found = g_desktop_app_info_new(name.c_str())) return AppInfo(G_APP_INFO(found));
    if (std::chrono::steady_clock::now() >= until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Empty when no handler is set or the handler has no id. The id belongs to the GAppInfo, so it is
// copied into the returned string before that object is released.
std::string default_handler() {
  AppInfo current(g_app_info_get_default_for_type(kMailto, FALSE));
  const char* id = current ? g_app_info_get_id(current.get()) : nullptr;
  return id ? id : "";
}

Status make_default(GAppInfo* app) {
  GError* raw = nullptr;
  if (!g_app_info_set_as_default_for_type(app, kMailto, &raw)) {
    // The caller owns a GError it receives; the wrapper frees it after refused has copied the
    // message.
    std::unique_ptr<GError, GErrorFree> error(raw);
    return fail(refused(error.get()));
  }
  return {};
}

// The order matters: the desktop file must exist before GIO can find it, and the old handler must
// be read before ours replaces it. A failure part way returns at once and leaves the earlier steps
// in place.
Status mail_default_on(const Places& at) {
  if (auto ok = control_free(at); !ok) return ok;
  if (auto ok = write_text(desktop_path(at), desktop_file(at.executable), kReadable); !ok) return ok;
  std::string before = default_handler();
  // When we are already the default there is nothing to keep, and writing our own id here would
  // lose the handler saved by an earlier call.
  if (!before.empty() && !same_ascii_case(before, kDesktopId) && !has_control(before)) {
    if (auto ok = write_text(at.data / kKeptHandler, before, fs::perms::owner_read | fs::perms::owner_write); !ok) return ok;
  }
  AppInfo ours = find_app(kDesktopId, std::chrono::seconds(3));
  if (!ours) return fail("the desktop would not change it (it does not see " + desktop_path(at).string() + ")");
  if (auto ok = make_default(ours.get()); !ok) return ok;
  // A desktop's own list (kde-mimeapps.list under KDE, say) outranks the
  // common one GIO writes: then links still go to the handler it names.
  const std::string now = default_handler();
  if (!same_ascii_case(now, kDesktopId)) {
    return fail("the desktop would not change it (its own settings still open mailto: links with " +
                (now.empty() || has_control(now) ? std::string("another program") : now) + ")");
  }
  return {};
}

// Gives mailto: links back to the kept handler if it is still installed, else drops the
// associations set for the type. The desktop file itself stays, since only the default changes.
Status mail_default_off(const Places& at) {
  std::error_code ec;
  const fs::path kept_file = at.data / kKeptHandler;
  std::string kept = fs::is_regular_file(kept_file, ec) ? read_text(kept_file) : "";
  if (!kept.empty()) {
    if (AppInfo app = find_app(kept, std::chrono::milliseconds(0))) {
      // A refusal returns before the kept file is removed, so a later call can try the same
      // handler again.
      if (auto ok = make_default(app.get()); !ok) return ok;
      fs::remove(kept_file, ec);
      return {};
    }
  }
  g_app_info_reset_type_associations(kMailto);
  fs::remove(kept_file, ec);
  return {};
}

// Stops at the first file that cannot be written; those already written stay.
Status send_menu_on(const Places& at) {
  if (auto ok = control_free(at); !ok) return ok;
  for (const OurFile& f : menu_files(at)) {
    if (auto ok = write_text(f.path, f.text, f.mode); !ok) return ok;
  }
  return {};
}

Status send_menu_off(const Places& at) {
  for (const OurFile& f : menu_files(at)) {
    std::error_code ec;
    // Only a file we wrote is taken away.
    if (!fs::is_regular_file(f.path, ec)) continue;
    if (read_text(f.path).find(kMarker) == std::string::npos) continue;
    fs::remove(f.path, ec);
    if (ec) return fail(ec.message());
  }
  return {};
}

}  // namespace

fs::path running_program() {
  std::error_code ec;
  std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  // Once the file was replaced (an update renames the new program over it),
  // the kernel names the old one "<path> (deleted)": the path is the same.
  constexpr std::string_view kDeleted = " (deleted)";
  // The existence check protects a program whose real name ends in " (deleted)": its file is
  // there, so the name is left whole. If the link cannot be read, the result is an empty path.
  if (exe.ends_with(kDeleted) && !fs::exists(exe, ec)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

Places places(const Paths& paths) {
  // Filled by position, so the order must match the fields of Places: data home, config home, app
  // data, executable.
  return Places{g_get_user_data_dir(), g_get_user_config_dir(), paths.data, running_program()};
}

// Works in two passes, because a reader undoes the string escapes first and the Exec quoting
// second. For /opt/a$b the first pass gives "/opt/a\$b" with its quotes, and the second doubles
// the backslash: "/opt/a\\$b". A plain /opt/50% needs no quotes and becomes /opt/50%%. An empty
// argument becomes a pair of quotes.
std::string exec_argument(std::string_view arg) {
  // Quoted only when it must be: xdg-utils reads the program as the first
  // word of Exec and finds no program in a quoted one.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool plain = !arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos;
  std::string quoted = plain ? "" : "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  if (!plain) quoted += '"';
  // The Exec value is a string value too: its backslashes are escaped once
  // more, and a literal percent sign is written twice.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

// Nothing is special inside single quotes except the closing quote, so each one in the text closes
// the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_word(std::string_view arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string desktop_file(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Varnoke Mail & Calendar\n"
         "Comment=Write an email from a mailto: link\n"
         "Exec=" +
         exec_argument(executable.string()) +
         " %U\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/mailto;\n"
         "Categories=Network;Email;\n";
}

// The loop takes each name off the front and appends it at the back, so after n rounds all are
// absolute and in their first order. In /home/u, the names a and /b become /b /home/u/a after one
// round and /home/u/a /b after two. Quoting "$@" and "$f" keeps names with spaces whole.
std::string menu_script(const fs::path& executable) {
  return std::string("#!/bin/sh\n") + kMarker +
         ": sends the chosen files with it.\n"
         "# Each name is made absolute against the folder the file manager runs\n"
         "# this in, so that a name beginning with \"-\" is never read as an option.\n"
         "n=$#\n"
         "while [ \"$n\" -gt 0 ]; do\n"
         "  f=$1\n"
         "  shift\n"
         "  case $f in\n"
         "    /*) ;;\n"
         "    *) f=$PWD/$f ;;\n"
         "  esac\n"
         "  set -- \"$@\" \"$f\"\n"
         "  n=$((n - 1))\n"
         "done\n"
         "exec " +
         shell_word(executable.string()) + " \"$@\"\n";
}

// The marker is a comment line ahead of the first group, which the desktop entry format allows.
std::string service_menu(const fs::path& executable) {
  return std::string(kMarker) +
         "\n"
         "[Desktop Entry]\n"
         "Type=Service\n"
         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "MimeType=application/octet-stream;\n"
         "Actions=send;\n"
         "\n"
         "[Desktop Action send]\n"
         "Name=" +
         std::string(kMenuName) +
         "\n"
         "Icon=mail-send\n"
         "Exec=" +
         exec_argument(executable.string()) + " %F\n";
}

// Only the GNOME script stands for the whole menu setting; the other three files are not looked
// at. It must be a regular file with the owner's execute bit, so a script without that bit reports
// as off.
Integration status(const Places& at) {
  Integration out{"linux", false, false};
  struct stat st {};
  const std::string script = gnome_script(at).string();
  out.send_menu = ::stat(script.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
  out.mail_default = same_ascii_case(default_handler(), kDesktopId);
  return out;
}

// An unknown name fails before anything is changed. On success the answer is read back through
// status rather than taken from the argument.
Result<Integration> set(const Places& at, std::string_view what, bool on) {
  Status done;
  if (what == "mail_default") done = on ? mail_default_on(at) : mail_default_off(at);
  else if (what == "send_menu") done = on ? send_menu_on(at) : send_menu_off(at);
  else return fail("no such setting: " + std::string(what));
  if (!done) return fail(done.error());
  return status(at);
}

// Only files that already exist are rewritten, so a setting that is off stays off. Write errors
// are dropped.
void refresh(const Places& at) {
  if (has_control(at.executable.string())) return;
  std::error_code ec;
  const fs::path desktop = desktop_path(at);
  if (fs::is_regular_file(desktop, ec) && read_text(desktop) != desktop_file(at.executable)) {
    (void)write_text(desktop, desktop_file(at.executable), kReadable);
  }
  for (const OurFile& f : menu_files(at)) {
    if (!fs::is_regular_file(f.path, ec)) continue;
    std::string text = read_text(f.path);
    // Without the marker the file is someone else's under the same name and is left alone.
    if (text.find(kMarker) != std::string::npos && text != f.text) (void)write_text(f.path, f.text, f.mode);
  }
}

namespace {

Json to_json(const Integration& i) {
  return Json{{"platform", i.platform}, {"sendMenu", i.send_menu}, {"mailDefault", i.mail_default}};
}

}  // namespace

Reply integration_command(Context& ctx, const Request&) { return Reply::json(to_json(status(places(ctx.states.paths)))); }

// Both arguments are checked before set runs, so a malformed request changes nothing.
Reply integration_set_command(Context& ctx, const Request& req) {
  Args args(req);
  auto what = args.string("what");
  if (!what) return Reply::failure(what.error());
  auto on = args.boolean("on");
  if (!on) return Reply::failure(on.error());
  auto answer = set(places(ctx.states.paths), *what, *on);
  if (!answer) return Reply::failure(answer.error());
  return Reply::json(to_json(*answer));
}

}  // namespace varnoke::integration
