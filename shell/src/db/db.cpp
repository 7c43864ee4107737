#include "db/db.hpp"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <list>
#include <unordered_map>
#include <utility>

#include <algorithm>
#include <charconv>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <sqlite3.h>

#include "files/utf8.hpp"

namespace varnoke {

namespace {

constexpr std::size_t kCacheSize = 16;

constexpr std::string_view kMultiple = "Multiple statements provided";
constexpr std::string_view kReturnedResults = "Execute returned results - did you mean to call query?";

struct StmtClose {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtClose>;

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbClose>;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Appends `text` (valid UTF-8) as a JSON string, escaped exactly as the JSON
// library writes it: the two-letter escapes, other control characters as
// \u00xx, everything else as it is.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
  }
  out.append(text, plain, text.size() - plain);
  out.push_back('"');
}

// True when `s` is well-formed UTF-8 (the rule to_valid_utf8 applies), read
// eight ASCII bytes at a time.
bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const utf8::Lead l = utf8::lead(c);
    if (!l.valid) return false;
    const std::size_t need = l.continuation;
    const unsigned char lo = l.lo, hi = l.hi;
    if (i + need >= n) return false;
    for (std::size_t j = 1; j <= need; ++j) {
      const unsigned char d = p[i + j];
      if (d < (j == 1 ? lo : 0x80) || d > (j == 1 ? hi : 0xBF)) return false;
    }
    i += need + 1;
  }
  return true;
}

std::string message_of(sqlite3* db) { return to_valid_utf8(sqlite3_errmsg(db)); }

// The error of a failed prepare: SQLite's message, with the place in the
// text when SQLite names one. `base` is where the prepared part starts.
std::string prepare_error(sqlite3* db, std::string_view sql, std::size_t base) {
  std::string msg = message_of(db);
  int offset = sqlite3_error_offset(db);
  if (offset < 0) return msg;
  return msg + " in " + to_valid_utf8(sql) + " at offset " + std::to_string(base + static_cast<std::size_t>(offset));
}

bool same_word(const char* a, std::string_view b) {
  if (!a) return false;
  std::string_view s(a);
  if (s.size() != b.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Pragmas whose setting the page may not change: the journal mode keeps the
// database crash-safe, SQLite's folders are the system's, and the schema is
// written only through CREATE, ALTER and DROP.
constexpr std::string_view kFixedPragmas[] = {"journal_mode", "temp_store_directory", "data_store_directory",
                                              "writable_schema", "trusted_schema"};

constexpr std::string_view kInBatch =
    " cannot run inside db_batch: a batch is one transaction, begun and ended by the app";

std::string limit_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

std::string time_text(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) return std::to_string(t.count() / 1000) + " seconds";
  return std::to_string(t.count()) + " ms";
}

// SQLite stops reading a text at a NUL byte, so whatever follows one would
// be dropped without a word.
Status no_nul(std::string_view sql) {
  auto at = sql.find('\0');
  if (at == std::string_view::npos) return {};
  return fail("the SQL text holds a NUL byte at offset " + std::to_string(at));
}

}  // namespace

Json to_json(const ExecResult& r) {
  // nlohmann::json keeps keys sorted, which is also the wire order here.
  return Json{{"changes", r.changes}, {"lastId", r.last_id}};
}

Result<Statement> statement_from_json(Json&& j) {
  Statement st;
  if (j.is_object()) {
    auto sql = j.find("sql");
    if (sql == j.end()) return fail("missing field `sql`");
    if (!sql->is_string()) return fail(invalid_type(*sql, "a string"));
    st.sql = sql->get<std::string>();
    auto params = j.find("params");
    if (params != j.end() && !params->is_null()) {
      if (!params->is_array()) return fail(invalid_type(*params, "a sequence"));
      st.params = std::move(*params);
    }
    return st;
  }
  if (j.is_array()) {
    if (j.empty() || j.size() > 2) {
      return fail("invalid length " + std::to_string(j.size()) + ", expected 1 or 2 elements");
    }
    if (!j[0].is_string()) return fail(invalid_type(j[0], "a string"));
    st.sql = j[0].get<std::string>();
    if (j.size() == 2 && !j[1].is_null()) {
      if (!j[1].is_array()) return fail(invalid_type(j[1], "a sequence"));
      st.params = std::move(j[1]);
    }
    return st;
  }
  return fail(invalid_type(j, "struct Statement"));
}

struct Db::Impl {
  DbPtr db;
  DbLimits limits;
  struct Cached {
    std::string key;
    StmtPtr stmt;
    // The statement begins, ends or marks a transaction.
    bool transaction = false;
  };
  // Most recently used at the back.
  std::list<Cached> cache;

  // Set while the statements of a batch are prepared and run.
  bool in_batch = false;
  // What the authorizer saw or refused during the latest prepare.
  bool saw_transaction = false;
  std::string refusal;
  // The end of the running call's time, and whether it was reached.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool timed_out = false;
  std::atomic<bool> closing{false};
  std::function<Status()> barrier;

  // Set while query_now runs a read on the caller's thread: a statement
  // that is no plain read is declined before it runs.
  bool now_only = false;
  bool declined = false;
  // Texts (hashes of the trimmed text) that query_now leaves to the
  // database thread, with how many more calls to leave there: for ever for
  // a statement that is no read, a while for a read that ran too long (a
  // fast read stopped once by a busy machine is tried again later). A
  // collision only sends a read to the database thread.
  std::unordered_map<std::size_t, std::uint32_t> not_now;
  static constexpr std::size_t kNotNowLimit = 4096;
  static constexpr std::uint32_t kForEver = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kSlowCalls = 64;

  Status before_write() const { return barrier ? barrier() : Status{}; }

  // Denies attaching and detaching other database files, changing the
  // fixed pragmas, and ending a batch's transaction from inside it.
  static int authorize(void* data, int action, const char* arg1, const char* arg2, const char*, const char*) {
    auto& self = *static_cast<Impl*>(data);
    switch (action) {
      case SQLITE_ATTACH:
      case SQLITE_DETACH:
        return SQLITE_DENY;
      case SQLITE_PRAGMA:
        if (!arg2) return SQLITE_OK;
        for (std::string_view name : kFixedPragmas) {
          if (same_word(arg1, name)) {
            self.refusal = "PRAGMA " + std::string(name) + " is fixed by the app and cannot be changed";
            return SQLITE_DENY;
          }
        }
        return SQLITE_OK;
      case SQLITE_TRANSACTION:
      case SQLITE_SAVEPOINT:
        self.saw_transaction = true;
        if (self.in_batch) {
          self.refusal = std::string(action == SQLITE_SAVEPOINT ? "SAVEPOINT or RELEASE" : arg1 ? arg1 : "BEGIN") +
                         std::string(kInBatch);
          return SQLITE_DENY;
        }
        return SQLITE_OK;
      default:
        return SQLITE_OK;
    }
  }

  // Interrupts a call that passed its time, and every call once the
  // database closes.
  static int progress(void* data) {
    auto& self = *static_cast<Impl*>(data);
    if (self.closing.load(std::memory_order_relaxed)) return 1;
    if (std::chrono::steady_clock::now() < self.deadline) return 0;
    self.timed_out = true;
    return 1;
  }

  // Bounds the time of one call while it lives.
  class Timed {
   public:
    explicit Timed(Impl& impl) : impl_(impl) {
      impl_.timed_out = false;
      impl_.deadline = std::chrono::steady_clock::now() + impl_.limits.time;
    }
    ~Timed() { impl_.deadline = std::chrono::steady_clock::time_point::max(); }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

   private:
    Impl& impl_;
  };

  // The text of a failure that SQLite reports for the connection: ours when
  // the call was stopped or a statement refused, else SQLite's.
  std::string error_text() {
    if (timed_out) return "the database call ran longer than " + time_text(limits.time) + " and was stopped";
    if (closing) return "the database is closing";
    return message_of(db.get());
  }
  std::string prepare_failure(std::string_view sql, std::size_t base) {
    if (!refusal.empty()) return refusal;
    if (timed_out || closing) return error_text();
    return prepare_error(db.get(), sql, base);
  }
  void before_prepare() {
    refusal.clear();
    saw_transaction = false;
  }

  // A statement taken from the cache for one use; put back, reset and
  // without bindings, when the lease ends.
  class Lease {
   public:
    Lease(Impl& impl, std::string key, StmtPtr stmt, bool transaction)
        : impl_(impl), key_(std::move(key)), stmt_(std::move(stmt)), transaction_(transaction) {}
    Lease(Lease&& o) noexcept
        : impl_(o.impl_), key_(std::move(o.key_)), stmt_(std::move(o.stmt_)), transaction_(o.transaction_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (!stmt_) return;
      sqlite3_reset(stmt_.get());
      sqlite3_clear_bindings(stmt_.get());
      impl_.put(Cached{std::move(key_), std::move(stmt_), transaction_});
    }
    // Null for a text of nothing but white space and comments.
    sqlite3_stmt* get() const { return stmt_.get(); }
    bool transaction() const { return transaction_; }

   private:
    Impl& impl_;
    std::string key_;
    StmtPtr stmt_;
    bool transaction_;
  };

  void put(Cached entry) {
    cache.push_back(std::move(entry));
    while (cache.size() > kCacheSize) cache.pop_front();
  }

  // Prepares one statement, reusing a cached one for the same trimmed text.
  // Anything but white space and comments after the first statement fails.
  Result<Lease> prepare(std::string_view text) {
    std::string key(utf8::trim(text));
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->key == key) {
        Cached entry = std::move(*it);
        cache.erase(it);
        // A cached statement was prepared, and authorized, outside the
        // batch that now asks for it.
        if (in_batch && entry.transaction) {
          put(std::move(entry));
          return fail(transaction_refusal(key));
        }
        return Lease(*this, std::move(key), std::move(entry.stmt), entry.transaction);
      }
    }
    before_prepare();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db.get(), key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                                &tail);
    StmtPtr stmt(raw);
    if (rc != SQLITE_OK) return fail(prepare_failure(key, 0));
    const bool transaction = saw_transaction;
    const char* end = key.data() + key.size();
    while (tail && tail < end) {
      sqlite3_stmt* more = nullptr;
      const char* next = nullptr;
      rc = sqlite3_prepare_v2(db.get(), tail, static_cast<int>(end - tail), &more, &next);
      StmtPtr extra(more);
      if (rc != SQLITE_OK || extra) return fail(std::string(kMultiple));
      if (next == tail) break;
      tail = next;
    }
    if (!stmt) return Lease(*this, std::move(key), nullptr, false);
    return Lease(*this, std::move(key), std::move(stmt), transaction);
  }

  // The refusal of a transaction statement in a batch, named by its first
  // word.
  static std::string transaction_refusal(std::string_view sql) {
    std::string word;
    for (char c : sql) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) break;
      word.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    if (word == "SAVEPOINT" || word == "RELEASE") word = "SAVEPOINT or RELEASE";
    if (word == "END") word = "COMMIT";
    return (word.empty() ? std::string("BEGIN") : word) + std::string(kInBatch);
  }

  // Binds each parameter by position as its SQL value.
  Status bind(sqlite3_stmt* stmt, const Json& params) {
    const std::size_t got = params.is_array() ? params.size() : 0;
    const std::size_t needed = stmt ? static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt)) : 0;
    if (got != needed) {
      std::size_t shown = got < needed ? got : needed + 1;
      return fail("Wrong number of parameters passed to query. Got " + std::to_string(shown) + ", needed " +
                  std::to_string(needed));
    }
    for (std::size_t i = 0; i < got; ++i) {
      int rc = bind_one(stmt, static_cast<int>(i + 1), params[i]);
      if (rc != SQLITE_OK) return fail(message_of(db.get()));
    }
    return {};
  }

  static int bind_text(sqlite3_stmt* stmt, int at, const std::string& s) {
    return sqlite3_bind_text64(stmt, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }

  static int bind_one(sqlite3_stmt* stmt, int at, const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        return sqlite3_bind_null(stmt, at);
      case Json::value_t::boolean:
        return sqlite3_bind_int64(stmt, at, v.get<bool>() ? 1 : 0);
      case Json::value_t::number_integer:
        return sqlite3_bind_int64(stmt, at, v.get<std::int64_t>());
      case Json::value_t::number_unsigned: {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return sqlite3_bind_int64(stmt, at, static_cast<std::int64_t>(u));
        }
        return sqlite3_bind_double(stmt, at, static_cast<double>(u));
      }
      case Json::value_t::number_float:
        return sqlite3_bind_double(stmt, at, v.get<double>());
      case Json::value_t::string:
        return bind_text(stmt, at, v.get_ref<const std::string&>());
      default:
        return bind_text(stmt, at, dump(v));
    }
  }

  ExecResult counts() const {
    return ExecResult{static_cast<std::uint64_t>(sqlite3_changes64(db.get())), sqlite3_last_insert_rowid(db.get())};
  }

  // Runs a text of several statements as sent, each stepped once.
  Status run_script(std::string_view sql) {
    const char* start = sql.data();
    const char* p = start;
    const char* end = start + sql.size();
    while (p < end) {
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      before_prepare();
      int rc = sqlite3_prepare_v2(db.get(), p, static_cast<int>(end - p), &raw, &tail);
      StmtPtr stmt(raw);
      if (rc != SQLITE_OK) return fail(prepare_failure(sql, static_cast<std::size_t>(p - start)));
      if (stmt) {
        rc = sqlite3_step(stmt.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(error_text());
      }
      if (!tail || tail <= p) break;
      p = tail;
    }
    return {};
  }

  // One SQL text of db_exec or of a batch.
  Result<ExecResult> exec_on(std::string_view sql, const Json& params) {
    if (auto ok = no_nul(sql); !ok) return fail(ok.error());
    const bool no_params = !params.is_array() || params.empty();
    if (no_params) {
      std::string_view body = utf8::trim_end(sql);
      while (!body.empty() && body.back() == ';') body.remove_suffix(1);
      if (body.find(';') != std::string_view::npos) {
        if (auto ok = run_script(sql); !ok) return fail(ok.error());
        return counts();
      }
    }
    auto lease = prepare(sql);
    if (!lease) return fail(lease.error());
    sqlite3_stmt* stmt = lease->get();
    if (auto ok = bind(stmt, params); !ok) return fail(ok.error());
    if (!stmt) return counts();
    // A writing statement with RETURNING would apply its change before its
    // first row could be refused: refuse it before it runs.
    if (!sqlite3_stmt_readonly(stmt) && sqlite3_column_count(stmt) > 0) return fail(std::string(kReturnedResults));
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return fail(std::string(kReturnedResults));
    if (rc != SQLITE_DONE) return fail(error_text());
    if (sqlite3_reset(stmt) != SQLITE_OK) return fail(error_text());
    return counts();
  }

  static Json column_value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
      case SQLITE_FLOAT: {
        double d = sqlite3_column_double(stmt, i);
        return std::isfinite(d) ? Json(d) : Json(nullptr);
      }
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        int n = sqlite3_column_bytes(stmt, i);
        if (!text) return Json("");
        return Json(to_valid_utf8(std::string_view(text, static_cast<std::size_t>(n))));
      }
      default:
        return Json(nullptr);
    }
  }

  // Appends one column of the current row as JSON, as column_value would give it.
  static void append_column(std::string& out, sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER: {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(sqlite3_column_int64(stmt, i))).ptr;
        out.append(digits, end);
        return;
      }
      case SQLITE_FLOAT:
        out += dump(column_value(stmt, i));
        return;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        const int n = sqlite3_column_bytes(stmt, i);
        const std::string_view value = text ? std::string_view(text, static_cast<std::size_t>(n)) : std::string_view();
        // Valid text (nearly all) is written as it stands; only broken text is copied to be mended.
        if (is_valid_utf8(value)) {
          append_json_string(out, value);
        } else {
          append_json_string(out, to_valid_utf8(value));
        }
        return;
      }
      default:
        out += "null";
    }
  }

  // The rows as the JSON text of an array of row objects, written as the
  // rows come (no tree of values in between).
  Result<std::string> query(std::string_view sql, const Json& params) {
    if (auto ok = no_nul(sql); !ok) return fail(ok.error());
    auto lease = prepare(sql);
    if (!lease) return fail(lease.error());
    sqlite3_stmt* stmt = lease->get();
    if (auto ok = bind(stmt, params); !ok) return fail(ok.error());
    if (!stmt) return std::string("[]");
    if (now_only && (!sqlite3_stmt_readonly(stmt) || sqlite3_column_count(stmt) == 0)) {
      declined = true;
      return fail(std::string());
    }
    if (!sqlite3_stmt_readonly(stmt)) {
      if (auto ok = before_write(); !ok) return fail(ok.error());
    }
    // Column names are read after the first step: a cached statement that
    // SQLite re-prepared for a changed schema may have other columns.
    std::vector<std::string> names;
    // The columns in the order of their keys (by bytes; a later column of
    // the same name wins), each with its key already written.
    std::vector<std::pair<std::string, int>> layout;
    bool named = false;
    // The size of the answer's JSON text, counted as the rows come (by the
    // same reckoning as ever): a query that yields rows without end fails at
    // the cap instead of taking all memory.
    std::size_t size = 2;
    std::string out = "[";
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail(error_text());
      if (!named) {
        const int n = sqlite3_column_count(stmt);
        names.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
          const char* name = sqlite3_column_name(stmt, i);
          names.push_back(name ? to_valid_utf8(name) : std::string());
        }
        std::vector<int> order(names.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return names[a] < names[b]; });
        for (std::size_t k = 0; k < order.size(); ++k) {
          if (k + 1 < order.size() && names[order[k]] == names[order[k + 1]]) continue;
          std::string key;
          append_json_string(key, names[order[k]]);
          key.push_back(':');
          layout.emplace_back(std::move(key), order[k]);
        }
        named = true;
      }
      size += 3;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const int at = static_cast<int>(i);
        size += names[i].size() + 4 +
                (sqlite3_column_type(stmt, at) == SQLITE_TEXT ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, at)) + 2
                                                              : 8);
      }
      if (size > limits.result_bytes) {
        return fail("the query's result is larger than " + limit_text(limits.result_bytes) +
                    " and was refused: ask for fewer rows or columns");
      }
      if (out.size() > 1) out.push_back(',');
      out.push_back('{');
      for (std::size_t k = 0; k < layout.size(); ++k) {
        if (k > 0) out.push_back(',');
        out += layout[k].first;
        append_column(out, stmt, layout[k].second);
      }
      out.push_back('}');
    }
    if (sqlite3_reset(stmt) != SQLITE_OK) return fail(error_text());
    out.push_back(']');
    return out;
  }

  Status plain(const char* sql) {
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(message_of(db.get()));
    return {};
  }

  bool in_transaction() const { return sqlite3_get_autocommit(db.get()) == 0; }

  Result<std::vector<ExecResult>> batch(const std::vector<Statement>& statements) {
    if (auto ok = plain("BEGIN DEFERRED"); !ok) return fail(ok.error());
    std::vector<ExecResult> results;
    results.reserve(statements.size());
    {
      Timed timed(*this);
      in_batch = true;
      for (const Statement& st : statements) {
        auto r = exec_on(st.sql, st.params);
        if (!r) {
          in_batch = false;
          deadline = std::chrono::steady_clock::time_point::max();
          if (in_transaction()) (void)plain("ROLLBACK");
          return fail(r.error());
        }
        results.push_back(*r);
      }
      in_batch = false;
    }
    auto committed = plain("COMMIT");
    if (in_transaction()) (void)plain("ROLLBACK");
    if (!committed) return fail(committed.error());
    return results;
  }
};

struct Db::Worker {
  asio::thread_pool thread{1};
};

Db::Db(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)), worker_(std::make_unique<Worker>()) {}

Db::~Db() { stop(); }

void Db::stop() {
  impl_->closing = true;
  worker_->thread.join();
  impl_->closing = false;
}

namespace {
thread_local std::chrono::steady_clock::time_point current_task_began{};
}  // namespace

std::chrono::steady_clock::time_point Db::task_began() { return current_task_began; }

void Db::post(std::function<void()> task) {
  queued_.fetch_add(1, std::memory_order_relaxed);
  asio::post(worker_->thread, [this, task = std::move(task)] {
    current_task_began = std::chrono::steady_clock::now();
    task();
    current_task_began = {};
    queued_.fetch_sub(1, std::memory_order_release);
  });
}

Result<std::shared_ptr<Db>> Db::open(const std::string& path, DbLimits limits) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  DbPtr db(raw);
  if (rc != SQLITE_OK) {
    if (!db) return fail(sqlite3_errstr(rc));
    return fail(message_of(db.get()));
  }
  sqlite3_extended_result_codes(db.get(), 0);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // No SQL may write the schema tables or the pages directly, and functions
  // named in the schema run only when they are harmless.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  auto impl = std::make_unique<Impl>();
  impl->db = std::move(db);
  impl->limits = limits;
  if (auto ok = impl->plain("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"); !ok) {
    return fail(ok.error());
  }
  // From here on every statement is the page's.
  sqlite3_set_authorizer(impl->db.get(), Impl::authorize, impl.get());
  sqlite3_progress_handler(impl->db.get(), 1000, Impl::progress, impl.get());
  return std::make_shared<Db>(Key{}, std::move(impl));
}

void Db::set_write_barrier(std::function<Status()> barrier) { impl_->barrier = std::move(barrier); }

Result<ExecResult> Db::exec(const std::string& sql, const Json& params) {
  if (auto ok = impl_->before_write(); !ok) return fail(ok.error());
  std::lock_guard lock(mutex_);
  Impl::Timed timed(*impl_);
  return impl_->exec_on(sql, params);
}

Result<std::string> Db::query_text(const std::string& sql, const Json& params) {
  std::lock_guard lock(mutex_);
  Impl::Timed timed(*impl_);
  return impl_->query(sql, params);
}

std::optional<Result<std::string>> Db::query_now(const std::string& sql, const Json& params) {
  if (queued_.load(std::memory_order_acquire) != 0) return std::nullopt;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return std::nullopt;
  Impl& impl = *impl_;
  const std::size_t key = std::hash<std::string_view>{}(utf8::trim(sql));
  if (auto known = impl.not_now.find(key); known != impl.not_now.end()) {
    if (known->second == Impl::kForEver) return std::nullopt;
    if (known->second > 0) {
      --known->second;
      return std::nullopt;
    }
    impl.not_now.erase(known);
  }
  impl.now_only = true;
  impl.declined = false;
  impl.timed_out = false;
  impl.deadline = std::chrono::steady_clock::now() + impl.limits.now_time;
  auto rows = impl.query(sql, params);
  impl.now_only = false;
  impl.deadline = std::chrono::steady_clock::time_point::max();
  if (impl.declined || (!rows && impl.timed_out)) {
    impl.timed_out = false;
    if (impl.not_now.size() >= Impl::kNotNowLimit) impl.not_now.clear();
    impl.not_now[key] = impl.declined ? Impl::kForEver : Impl::kSlowCalls;
    return std::nullopt;
  }
  return rows;
}

Result<Json> Db::query(const std::string& sql, const Json& params) {
  auto text = query_text(sql, params);
  if (!text) return fail(std::move(text.error()));
  return Json::parse(*text);
}

Result<std::vector<ExecResult>> Db::batch(const std::vector<Statement>& statements) {
  if (auto ok = impl_->before_write(); !ok) return fail(ok.error());
  std::lock_guard lock(mutex_);
  return impl_->batch(statements);
}

}  // namespace varnoke
