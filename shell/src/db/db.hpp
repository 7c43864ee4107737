// The SQL executor: one SQLite connection behind one mutex, JSON parameters
// in, JSON rows out. The shell knows nothing of the schema.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/request.hpp"
#include "lib/result.hpp"

struct sqlite3;

namespace varnoke {

struct ExecResult {
  std::uint64_t changes = 0;
  std::int64_t last_id = 0;
};

// {"changes":…,"lastId":…} in that order.
Json to_json(const ExecResult& r);

struct Statement {
  std::string sql;
  Json params = Json::array();
};

// Reads a batch element: an object with `sql` and optional `params`, or an
// array of the text and optional parameters. The parameters are moved out
// of `j`.
Result<Statement> statement_from_json(Json&& j);

// Bounds on one call, so that a runaway statement fails with a text
// instead of holding the connection for ever or filling the memory.
struct DbLimits {
  // A call still running after this long is interrupted.
  std::chrono::milliseconds time{std::chrono::minutes(2)};
  // The largest result of a query, counted as its JSON text.
  std::size_t result_bytes = std::size_t{256} << 20;
  // How long a read may run on the caller's thread (query_now) before it
  // is stopped and left to the database thread.
  std::chrono::microseconds now_time{500};
};

class Db {
 public:
  // Opens or creates the database and sets WAL, synchronous=NORMAL and
  // foreign keys. The connection is defensive: the schema cannot be written
  // directly, and the journal mode and SQLite's own folders cannot be
  // changed by the SQL it runs.
  static Result<std::shared_ptr<Db>> open(const std::string& path, DbLimits limits = {});

  // Runs `task` on the database's own thread, after the tasks posted before
  // it. The commands run there, so that calls waiting for the connection
  // never hold the threads of the other commands.
  void post(std::function<void()> task);
  // When the task now running on the database thread began; unset on any
  // other thread. For tracing where a call's time goes.
  static std::chrono::steady_clock::time_point task_began();
  // Ends the database's thread once the calls queued on it have run; the
  // one running, and any queued one that runs long, is interrupted. Calls
  // made directly still work afterwards.
  void stop();

  Result<ExecResult> exec(const std::string& sql, const Json& params);
  Result<Json> query(const std::string& sql, const Json& params);
  // The same rows as the JSON text of the answer, written straight from the
  // statement: what `db_query` sends.
  Result<std::string> query_text(const std::string& sql, const Json& params);
  Result<std::vector<ExecResult>> batch(const std::vector<Statement>& statements);

  // The answer of query_text, given at once on the calling thread, for a
  // read (a statement that yields rows and writes nothing) when no task is
  // queued on or running on the database thread and the read ends within
  // DbLimits::now_time. Nothing otherwise: the caller then posts the query,
  // which runs as if this had not been tried (a stopped read changed
  // nothing). A text that writes is not tried here again; one that ran too
  // long is left to the database thread for its next 64 calls.
  // Calls posted before this one have all ended when it answers, so a read
  // sees every write the same thread asked for before it.
  std::optional<Result<std::string>> query_now(const std::string& sql, const Json& params);

  // Runs before every call that may write (exec and batch before they
  // begin, a query whose statement writes before its first step); its
  // failure fails the call with its text before anything is written. The
  // shell makes the message files durable here, so that no row naming a
  // file commits before the file is on the disk. Set once, before the
  // commands run.
  void set_write_barrier(std::function<Status()> barrier);

  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

 private:
  struct Key {
    explicit Key() = default;
  };
  struct Impl;

 public:
  // Only `open` can make the key, so only it builds a Db.
  Db(Key, std::unique_ptr<Impl> impl);

 private:
  std::mutex mutex_;
  // Tasks posted and not yet ended.
  std::atomic<std::size_t> queued_{0};
  std::unique_ptr<Impl> impl_;
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace varnoke
