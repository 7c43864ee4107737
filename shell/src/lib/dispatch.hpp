// The command dispatcher: the one handler of page commands.
#pragma once

#include <span>
#include <string_view>

#include "lib/context.hpp"
#include "lib/reply.hpp"

namespace varnoke {

enum class Mode {
  Sync,   // starts inside the dispatch call, on the calling (main) thread; a
          // command that asks the desktop (a notice, a link) answers when it replies
  Pool,   // a blocking function, run as a task on the worker pool
  Async,  // starts its own asynchronous work and answers when it ends
};

using Handler = void (*)(Context&, Request&&, Respond);

struct Command {
  std::string_view name;
  Mode mode;
  Handler handler;
};

// The table of every command the shell answers.
std::span<const Command> commands();

// Finds a command by exact name (length first, then bytes).
const Command* find_command(std::string_view name);

// Runs the request's command and answers through `respond` exactly once: at
// once for an unknown name, when its work ends for every command.
void dispatch_command(Context& ctx, Request req, Respond respond);

// Adapters from plain functions to handlers.
template <Reply (*F)(Context&, const Request&)>
void plain(Context& ctx, Request&& req, Respond respond) {
  respond(F(ctx, req));
}

// The same for a function that may take parts (a large body) out of the
// request it is given.
template <Reply (*F)(Context&, Request&)>
void owned(Context& ctx, Request&& req, Respond respond) {
  respond(F(ctx, req));
}

}  // namespace varnoke
