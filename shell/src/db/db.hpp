// The SQL executor: one SQLite connection behind one mutex, JSON parameters
// in, JSON rows out. The shell knows nothing of the schema.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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
// array of the text and optional parameters.
Result<Statement> statement_from_json(const Json& j);

class Db {
 public:
  // Opens or creates the database and sets WAL, synchronous=NORMAL and
  // foreign keys.
  static Result<std::shared_ptr<Db>> open(const std::string& path);

  Result<ExecResult> exec(const std::string& sql, const Json& params);
  Result<Json> query(const std::string& sql, const Json& params);
  Result<std::vector<ExecResult>> batch(const std::vector<Statement>& statements);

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
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnoke
