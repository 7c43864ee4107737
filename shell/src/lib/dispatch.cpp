/*
 * Matches a request's command name against a fixed table and starts the handler found there. The
 * entry's mode picks the thread: Sync and Async handlers are entered directly on the caller's
 * thread, Pool handlers run as a task on the context's worker pool. The request and the answer
 * callback are moved along this path, so the handler that is reached takes over the duty to
 * answer; an unknown name is answered here. The table is constant, so lookups need no lock and
 * pointers to its entries stay valid.
 */
#include "lib/dispatch.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <asio/post.hpp>

#include "db/db_commands.hpp"
#include "files/file_commands.hpp"
#include "files/transfer_commands.hpp"
#include "handoff/handoff.hpp"
#include "integration/integration.hpp"
#include "lib/links.hpp"
#include "lib/quit.hpp"
#include "lib/secrets_commands.hpp"
#include "lib/services.hpp"
#include "lib/small_commands.hpp"
#include "lib/update_commands.hpp"
#include "net/net_commands.hpp"
#include "oauth/oauth_commands.hpp"

namespace varnoke {

namespace {

// Commands whose owners are not built yet are absent and answer "not found".
constexpr std::array kCommands{
    Command{"net_connect", Mode::Async, net_connect},
    Command{"net_starttls", Mode::Async, net_starttls},
    Command{"net_read", Mode::Async, net_read},
    Command{"net_write", Mode::Async, net_write},
    Command{"net_close", Mode::Async, net_close},
    Command{"db_exec", Mode::Async, on_db<db_exec>},
    Command{"db_query", Mode::Async, db_query_command},
    Command{"db_batch", Mode::Async, on_db<db_batch>},
    Command{"file_put", Mode::Pool, owned<file_put>},
    Command{"file_get", Mode::Pool, plain<file_get>},
    Command{"file_delete", Mode::Pool, plain<file_delete>},
    Command{"file_rename", Mode::Pool, plain<file_rename>},
    Command{"file_usage", Mode::Pool, plain<file_usage>},
    Command{"secret_set", Mode::Pool, plain<secret_set_command>},
    Command{"secret_get", Mode::Pool, plain<secret_get_command>},
    Command{"secret_delete", Mode::Pool, plain<secret_delete_command>},
    Command{"oauth_listen", Mode::Pool, plain<oauth_listen>},
    Command{"oauth_wait", Mode::Async, oauth_wait},
    Command{"oauth_cancel", Mode::Sync, plain<oauth_cancel>},
    Command{"app_version", Mode::Sync, plain<app_version>},
    Command{"notify", Mode::Sync, notify},
    Command{"open_url", Mode::Sync, open_url},
    Command{"open_file", Mode::Async, open_file},
    Command{"save_file", Mode::Async, save_file},
    Command{"print_page", Mode::Sync, print_page},
    Command{"data_folder", Mode::Sync, plain<data_folder>},
    Command{"reveal_data", Mode::Sync, reveal_data},
    Command{"quit_hook", Mode::Sync, plain<quit_hook>},
    Command{"quit_now", Mode::Sync, plain<quit_now>},
    Command{"handoff_take", Mode::Sync, plain<handoff::handoff_take>},
    Command{"handoff_read", Mode::Pool, plain<handoff::handoff_read>},
    Command{"import_pick", Mode::Async, import_pick},
    Command{"import_read", Mode::Pool, plain<import_read>},
    Command{"import_close", Mode::Pool, plain<import_close>},
    Command{"export_begin", Mode::Async, export_begin},
    Command{"export_add", Mode::Pool, plain<export_add>},
    Command{"export_finish", Mode::Async, export_finish},
    Command{"integration", Mode::Pool, plain<integration::integration_command>},
    Command{"integration_set", Mode::Pool, plain<integration::integration_set_command>},
    Command{"update_check", Mode::Pool, plain<update_check>},
    Command{"update_install", Mode::Pool, plain<update_install>},
    Command{"update_restart", Mode::Sync, plain<update_restart>},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

// Scans the table from the top and returns a pointer into it, or null when no entry matches
// exactly, case included. The length limits below are tied to the table: "notify" (6) and
// "integration_set" (15) sit right on them, so a command with a shorter or longer name would be
// listed and still answer "not found" until they are moved.
const Command* find_command(std::string_view name) {
  // Every command name has 6 to 15 characters.
  if (name.size() < 6 || name.size() > 15) return nullptr;
  for (const Command& c : kCommands) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

void dispatch_command(Context& ctx, Request req, Respond respond) {
  const Command* cmd = find_command(req.command);
  if (!cmd) {
    respond(Reply::not_found(req.command));
    return;
  }
  switch (cmd->mode) {
    case Mode::Sync:
    case Mode::Async:
      // There is no thread change here: a handler that blocks holds up the caller, so blocking
      // functions belong under Pool.
      cmd->handler(ctx, std::move(req), std::move(respond));
      return;
    case Mode::Pool: {
      // On the heap, the request can follow the task by pointer; copying the task would not copy a
      // large body.
      auto owned = std::make_shared<Request>(std::move(req));
      // The task holds ctx by reference, so ctx must outlive it. It moves respond out of itself,
      // which needs mutable and means it can run only once.
      asio::post(ctx.pool, [&ctx, cmd, owned, respond = std::move(respond)]() mutable {
        cmd->handler(ctx, std::move(*owned), std::move(respond));
      });
      return;
    }
  }
}

}  // namespace varnoke
