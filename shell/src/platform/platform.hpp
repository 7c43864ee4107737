// What the shell's commands need of the desktop around them. One backend per
// platform: gtk/ (the desktop) and host/ (the loopback test host).
#pragma once

#include <functional>
#include <string>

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
};

}  // namespace varnoke
