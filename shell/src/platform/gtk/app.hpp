// The desktop application: start, setup, menu, window and the main loop.
#pragma once

namespace varnoke::gtk {

// Builds and runs the application; returns the process's exit code.
int run(int argc, char** argv);

}  // namespace varnoke::gtk
