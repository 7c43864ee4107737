// What the shell's commands need of the desktop around them. One backend per
// platform: gtk/ (the desktop) and host/ (the loopback test host).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace varnoke {

class Platform {
 public:
  virtual ~Platform() = default;

  // Runs `fn` on the platform's main thread (or at once where there is none).
  virtual void post_main(std::function<void()> fn) = 0;

  // Evaluates a one-line script in the page of the main window.
  virtual void eval_script(const std::string& script) = 0;

  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;

  // The desktop services below answer through `done`, exactly once, on the
  // main thread (or at once where there is none). They are called on the main
  // thread and never wait there for the desktop. A platform without one
  // answers "not available on this platform".
  using Done = std::function<void(Status)>;
  using Chosen = std::function<void(Result<std::optional<std::filesystem::path>>)>;

  // Shows a desktop notice. A desktop without a notification service is no
  // error.
  virtual void notify(const std::string& title, const std::string& body, Done done);

  // Opens a URI (a web or mail link, or a file: URI) with the user's default
  // application for it.
  virtual void open_uri(const std::string& uri, Done done);

  // Shows `item` selected in the file manager, or its folder when the file
  // manager cannot select it.
  virtual void reveal(const std::filesystem::path& item, Done done);

  // The save dialog titled `title` (the desktop's own title when empty)
  // with `suggested` as the file name: the chosen path, or nullopt when the
  // user cancels.
  virtual void save_dialog(const std::string& title, const std::string& suggested, Chosen done);

  // What an open dialog lets the user choose.
  struct OpenDialog {
    enum class Pick { Files, File, Folder };
    Pick pick = Pick::Files;
    std::string title;
    // One named filter of file-name extensions (without the dot), matched
    // in any case; none when `extensions` is empty.
    std::string filter;
    std::vector<std::string> extensions;
  };
  // The chosen local paths (one for File and Folder; items that are not
  // local files are left out), or nullopt when the user cancels.
  using Opened = std::function<void(Result<std::optional<std::vector<std::filesystem::path>>>)>;
  virtual void open_dialog(const OpenDialog& what, Opened done);

  // Prints the main window's page with the print panel.
  virtual void print_page(Done done);

  // Brings the main window forward (out of minimised, shown, focused).
  // False when there is no main window.
  virtual bool present_main() { return false; }

  // Ends the event loop and starts the program again, without arguments.
  // Platforms that cannot restart just exit with 0.
  virtual void restart() { exit(0); }
};

}  // namespace varnoke
