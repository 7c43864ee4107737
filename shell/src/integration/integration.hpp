// Ties into the Linux desktop, over GIO alone: this program as the handler
// of mailto: links (a desktop file of ours made the default for the scheme)
// and a "Send with Varnoke Mail" item in file managers (a script in the
// scripts folders of GNOME Files, Nemo and Caja, and a KDE service menu).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/context.hpp"
#include "lib/reply.hpp"
#include "lib/result.hpp"

namespace varnoke::integration {

struct Integration {
  std::string platform;  // always "linux"
  bool send_menu = false;
  bool mail_default = false;
};

// Where the files live; read from the environment unless a test gives them.
struct Places {
  std::filesystem::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
  std::filesystem::path data;         // the app's data folder (the replaced handler is kept there)
  std::filesystem::path executable;   // the running program
};

Places places(const Paths& paths);

// The path of the running program, also after its file was replaced.
std::filesystem::path running_program();

// The desktop id of our handler.
inline constexpr std::string_view kDesktopId = "com.helmardtronix.varnokemail.desktop";
inline constexpr std::string_view kMenuName = "Send with Varnoke Mail";

// Quoting for the files we write: a Desktop Entry Exec argument (its own
// quoting, then the escapes of a string value) and a POSIX shell word.
std::string exec_argument(std::string_view arg);
std::string shell_word(std::string_view arg);

// The texts of the files, for a program at `executable`.
std::string desktop_file(const std::filesystem::path& executable);
std::string menu_script(const std::filesystem::path& executable);
std::string service_menu(const std::filesystem::path& executable);

Integration status(const Places& at);
Result<Integration> set(const Places& at, std::string_view what, bool on);

// At start: files of ours that name another program path are written anew
// for this one (the program was moved or updated in another place).
void refresh(const Places& at);

Reply integration_command(Context& ctx, const Request& req);
Reply integration_set_command(Context& ctx, const Request& req);

}  // namespace varnoke::integration
