// The SQL executor over a real database file: the script rule, the fixed
// error texts, parameter and column mapping, batches and the commands'
// argument errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <future>
#include <limits>
#include <thread>

#include <asio/thread_pool.hpp>

#include "db/db.hpp"
#include "db/db_commands.hpp"
#include "files/mail_files.hpp"
#include "lib/context.hpp"
#include "lib/dispatch.hpp"
#include "lib/setup.hpp"

namespace varnoke {
namespace {

namespace fs = std::filesystem;

const std::string kReturned = "Execute returned results - did you mean to call query?";
const std::string kMultiple = "Multiple statements provided";

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "varnoke-db-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto opened = Db::open((dir_ / "index.sqlite").string());
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
  }
  void TearDown() override {
    db_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void exec_ok(const std::string& sql, const Json& params = Json::array()) {
    auto r = db_->exec(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }
  Json rows(const std::string& sql, const Json& params = Json::array()) {
    auto r = db_->query(sql, params);
    EXPECT_TRUE(r) << sql << ": " << r.error();
    return r ? *r : Json();
  }
  std::vector<std::string> tables() {
    std::vector<std::string> names;
    for (const Json& row : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      names.push_back(row["name"].get<std::string>());
    }
    return names;
  }

  fs::path dir_;
  std::shared_ptr<Db> db_;
};

TEST_F(DbTest, OpenSetsWriteAheadLogAndForeignKeys) {
  EXPECT_EQ(rows("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
  EXPECT_EQ(rows("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
  EXPECT_EQ(rows("PRAGMA synchronous"), Json::parse(R"([{"synchronous":1}])"));
}

TEST_F(DbTest, ScriptWithoutParametersRunsEveryStatement) {
  exec_ok("CREATE TABLE a (x); CREATE TABLE b (y)");
  EXPECT_EQ(tables(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DbTest, SeveralStatementsWithParametersAreRefusedBeforeAnyRuns) {
  auto r = db_->exec("CREATE TABLE a (x); CREATE TABLE b (y)", Json::array({1}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kMultiple);
  EXPECT_TRUE(tables().empty());
}

TEST_F(DbTest, QueryRefusesASecondStatementEvenWithoutParameters) {
  auto r = db_->query("SELECT 1; SELECT 2", Json::array());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kMultiple);
  // Trailing comments and white space are not a statement.
  EXPECT_EQ(rows("SELECT 1 AS n; -- done\n  /* end */ "), Json::parse(R"([{"n":1}])"));
}

TEST_F(DbTest, TrailingSemicolonsDoNotMakeAScript) {
  exec_ok("CREATE TABLE t (x)");
  exec_ok("INSERT INTO t VALUES (1), (2)");
  // A single statement is stepped as one: a SELECT still fails, which a
  // script (whose rows are ignored) would not.
  for (std::string sql : {"SELECT x FROM t;", "SELECT x FROM t ;; \n", "SELECT x FROM t;\u3000"}) {
    auto r = db_->exec(sql, Json::array());
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error(), kReturned) << sql;
  }
  auto del = db_->exec("DELETE FROM t WHERE x = 1;", Json::array());
  ASSERT_TRUE(del) << del.error();
  EXPECT_EQ(del->changes, 1u);
  // A script ignores the rows of its statements.
  exec_ok("SELECT x FROM t; SELECT 2");
}

TEST_F(DbTest, ExecRefusesRowsAndRefusesReturningBeforeItWrites) {
  exec_ok("CREATE TABLE t (x)");
  struct Case {
    std::string sql;
    Json params;
  };
  const Case cases[] = {
      {"SELECT 1", Json::array()},
      {"INSERT INTO t VALUES (1) RETURNING x", Json::array()},
      {"INSERT INTO t VALUES (?) RETURNING rowid", Json::array({2})},
  };
  for (const Case& c : cases) {
    auto r = db_->exec(c.sql, c.params);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error(), kReturned) << c.sql;
  }
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
  // A SELECT without rows is fine, and query runs RETURNING.
  exec_ok("SELECT 1 WHERE 0");
  EXPECT_EQ(rows("INSERT INTO t VALUES (7) RETURNING x"), Json::parse(R"([{"x":7}])"));
}

TEST_F(DbTest, ExecResultCountsAndItsWireForm) {
  exec_ok("CREATE TABLE t (id INTEGER PRIMARY KEY, x)");
  auto r = db_->exec("INSERT INTO t (id, x) VALUES (41, 'a'), (42, 'b')", Json::array());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_json(*r).dump(), R"({"changes":2,"lastId":42})");
  // A statement that changes no rows leaves the previous count.
  auto created = db_->exec("CREATE TABLE u (y)", Json::array());
  ASSERT_TRUE(created);
  EXPECT_EQ(to_json(*created).dump(), R"({"changes":2,"lastId":42})");
}

TEST_F(DbTest, ParametersBindByJsonKind) {
  struct Case {
    Json param;
    std::string type;
    Json value;
  };
  const Case cases[] = {
      {nullptr, "null", nullptr},
      {true, "integer", 1},
      {false, "integer", 0},
      {-5, "integer", -5},
      {std::numeric_limits<std::int64_t>::max(), "integer", std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<std::int64_t>::min(), "integer", std::numeric_limits<std::int64_t>::min()},
      {Json(9223372036854775808ull), "real", 9223372036854775808.0},
      {1.5, "real", 1.5},
      {Json::parse("1e3"), "real", 1000.0},
      {"text", "text", "text"},
      {Json::parse(R"([1,"a"])"), "text", R"([1,"a"])"},
      {Json::parse(R"({"k": 2, "a": null})"), "text", R"({"a":null,"k":2})"},
  };
  for (const Case& c : cases) {
    Json got = rows("SELECT typeof(?1) AS t, ?1 AS v", Json::array({c.param}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["t"], c.type) << c.param.dump();
    EXPECT_EQ(got[0]["v"], c.value) << c.param.dump();
  }
  // SQLite's JSON functions read an object parameter.
  EXPECT_EQ(rows("SELECT json_extract(?, '$.k') AS k", Json::array({Json{{"k", 3}}})),
            Json::parse(R"([{"k":3}])"));
}

TEST_F(DbTest, WrongParameterCountNamesNeededPlusOneWhenTooMany) {
  struct Case {
    std::string sql;
    Json params;
    std::string error;
  };
  const std::string prefix = "Wrong number of parameters passed to query. ";
  const Case cases[] = {
      {"SELECT ?, ?", Json::array({1}), prefix + "Got 1, needed 2"},
      {"SELECT ?, ?", Json::array({1, 2, 3}), prefix + "Got 3, needed 2"},
      {"SELECT ?, ?", Json::array({1, 2, 3, 4, 5}), prefix + "Got 3, needed 2"},
      {"SELECT 1", Json::array({1, 2}), prefix + "Got 1, needed 0"},
      {"SELECT ?", Json::array(), prefix + "Got 0, needed 1"},
  };
  for (const Case& c : cases) {
    auto q = db_->query(c.sql, c.params);
    ASSERT_FALSE(q) << c.sql;
    EXPECT_EQ(q.error(), c.error) << c.sql << " " << c.params.dump();
  }
  auto e = db_->exec("SELECT ?, ?", Json::array({1}));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), prefix + "Got 1, needed 2");
}

TEST_F(DbTest, RowKeysInByteOrderAndLaterDuplicateWins) {
  EXPECT_EQ(rows("SELECT 2 AS b, 1 AS a").dump(), R"([{"a":1,"b":2}])");
  EXPECT_EQ(rows("SELECT 1 AS x, 2 AS x").dump(), R"([{"x":2}])");
  EXPECT_EQ(rows("SELECT 1 AS \"é\", 2 AS a, 3 AS B").dump(), "[{\"B\":3,\"a\":2,\"é\":1}]");
  exec_ok("CREATE TABLE t (name, id)");
  exec_ok("INSERT INTO t VALUES ('n', 1)");
  // Without an alias the key is the column's name.
  EXPECT_EQ(rows("SELECT name, id FROM t").dump(), R"([{"id":1,"name":"n"}])");
  EXPECT_EQ(rows("SELECT * FROM t WHERE 0"), Json::array());
}

TEST_F(DbTest, ColumnValuesByStorageClass) {
  struct Case {
    std::string expr;
    Json value;
  };
  const Case cases[] = {
      {"NULL", nullptr},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"2.5", 2.5},
      {"9e999", nullptr},
      {"-9e999", nullptr},
      {"x'00ff'", nullptr},
      {"'plain'", "plain"},
      {"CAST(x'61ff62' AS TEXT)", "a\xEF\xBF\xBD" "b"},
      {"CAST(x'e282' AS TEXT)", "\xEF\xBF\xBD"},
      {"'a\"b\\c/é€😀'", "a\"b\\c/é€😀"},
      {"char(1, 8, 9, 10, 12, 13, 31, 32, 127)", "\x01\b\t\n\f\r\x1f \x7f"},
      {"''", ""},
      {"1.0", 1.0},
      {"1e300", 1e300},
  };
  for (const Case& c : cases) {
    Json got = rows("SELECT " + c.expr + " AS v");
    ASSERT_EQ(got.size(), 1u) << c.expr;
    EXPECT_EQ(got[0]["v"], c.value) << c.expr;
    // The answer's text is written as the rows come; it is what the JSON library writes for them.
    auto text = db_->query_text("SELECT " + c.expr + " AS v, 1 AS w", Json::array());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, Json::array({{{"v", c.value}, {"w", 1}}}).dump(-1, ' ', false, Json::error_handler_t::replace)) << c.expr;
  }
}

TEST_F(DbTest, TextIsMendedTheSameWhereverItsBrokenBytesStand) {
  // Broken sequences before, across and after whole words of eight ASCII bytes, and valid ones
  // of every length: what the answer holds is what the mending rule makes of the bytes.
  const std::string ascii = "0123456789abcdefghij";
  const std::string pieces[] = {"ff",     "c080",       "e08080", "eda080", "f4908080", "f09f98",  "e282",
                                "c3a9",   "e282ac",     "f09f9880", "80",   "c2",       "eda0",    "f0908080"};
  const auto hex = [](std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
  };
  const auto to_hex = [](std::string_view b) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) { out.push_back(kHex[c >> 4]); out.push_back(kHex[c & 15]); }
    return out;
  };
  for (const std::string& piece : pieces) {
    for (std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{7}, std::size_t{8}, std::size_t{15}, ascii.size()}) {
      const std::string bytes = ascii.substr(0, at) + hex(piece) + ascii.substr(at);
      auto text = db_->query_text("SELECT CAST(x'" + to_hex(bytes) + "' AS TEXT) AS v", Json::array());
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, Json::array({{{"v", to_valid_utf8(bytes)}}}).dump()) << piece << " at " << at;
    }
  }
}

TEST_F(DbTest, SqliteErrorTextsWithAndWithoutPlace) {
  exec_ok("CREATE TABLE t (x UNIQUE)");
  exec_ok("INSERT INTO t VALUES (1)");
  struct Case {
    std::string sql;
    std::string error;
  };
  const Case cases[] = {
      {"SELEC 1", "near \"SELEC\": syntax error in SELEC 1 at offset 0"},
      {"SELECT * FROM nope", "no such table: nope"},
      {"INSERT INTO t VALUES (1)", "UNIQUE constraint failed: t.x"},
      // In a script the offset counts from the start of the whole text.
      {"INSERT INTO t VALUES (5); SELEC 1", "near \"SELEC\": syntax error in INSERT INTO t VALUES (5); SELEC 1 at offset 26"},
  };
  for (const Case& c : cases) {
    auto r = db_->exec(c.sql, Json::array());
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error(), c.error);
  }
  // The statement of the script before the failing one stays applied.
  EXPECT_EQ(rows("SELECT x FROM t ORDER BY x").dump(), R"([{"x":1},{"x":5}])");
  auto dup = db_->exec("ALTER TABLE t ADD COLUMN x", Json::array());
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("duplicate column"), std::string::npos) << dup.error();
}

TEST_F(DbTest, TextWithANulByteIsRefusedWhole) {
  exec_ok("CREATE TABLE a (x); CREATE TABLE b (x)");
  exec_ok("INSERT INTO a VALUES (1); INSERT INTO b VALUES (1)");
  const std::string script("DELETE FROM a;\0 DELETE FROM b", 29);
  const std::string single("DELETE FROM a\0 WHERE x = 2", 26);
  for (const std::string& sql : {script, single}) {
    auto r = db_->exec(sql, Json::array());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the SQL text holds a NUL byte at offset " + std::to_string(sql.find('\0')));
  }
  auto q = db_->query(single, Json::array());
  ASSERT_FALSE(q);
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM a) AS a, (SELECT count(*) FROM b) AS b").dump(), R"([{"a":1,"b":1}])");
}

TEST_F(DbTest, OtherDatabaseFilesAndExtensionsAreOutOfReach) {
  const fs::path other = dir_ / "other.sqlite";
  for (const std::string& sql : std::vector<std::string>{"ATTACH '" + other.string() + "' AS o", "ATTACH DATABASE ? AS o"}) {
    auto r = sql.find('?') == std::string::npos ? db_->exec(sql, Json::array())
                                                : db_->exec(sql, Json::array({other.string()}));
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error(), "not authorized");
  }
  EXPECT_FALSE(fs::exists(other));
  auto detach = db_->exec("DETACH main", Json::array());
  ASSERT_FALSE(detach);
  EXPECT_EQ(detach.error(), "not authorized");
  auto load = db_->query("SELECT load_extension('/tmp/x.so') AS v", Json::array());
  ASSERT_FALSE(load);
  EXPECT_NE(load.error().find("load_extension"), std::string::npos) << load.error();
}

TEST_F(DbTest, CachedStatementsStayCorrectPastTheCacheSize) {
  exec_ok("CREATE TABLE t (k INTEGER PRIMARY KEY, v)");
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 20; ++k) {
      // Twenty distinct texts, each seen again with other white space.
      std::string sql = "INSERT OR REPLACE INTO t VALUES (" + std::to_string(k) + ", ?)";
      exec_ok(round % 2 ? "  " + sql + "\n" : sql, Json::array({round}));
    }
  }
  EXPECT_EQ(rows("SELECT count(*) AS n, min(v) AS lo, max(v) AS hi FROM t").dump(), R"([{"hi":2,"lo":2,"n":20}])");
  // A cached query after a schema change sees the new schema.
  EXPECT_EQ(rows("SELECT * FROM t WHERE k = ?", Json::array({0})).dump(), R"([{"k":0,"v":2}])");
  exec_ok("ALTER TABLE t ADD COLUMN w DEFAULT 'd'");
  EXPECT_EQ(rows("SELECT * FROM t WHERE k = ?", Json::array({0})).dump(), R"([{"k":0,"v":2,"w":"d"}])");
}

TEST_F(DbTest, BatchIsAllOrNothing) {
  exec_ok("CREATE TABLE t (k UNIQUE)");
  exec_ok("INSERT INTO t VALUES ('taken')");
  auto r = db_->batch({{"INSERT INTO t VALUES (?)", Json::array({"new"})},
                       {"INSERT INTO t VALUES (?)", Json::array({"taken"})}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: t.k");
  EXPECT_EQ(rows("SELECT k FROM t").dump(), R"([{"k":"taken"}])");
  // A refused statement also undoes the batch.
  auto refused = db_->batch({{"INSERT INTO t VALUES ('x')", Json::array()}, {"SELECT 1", Json::array()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kReturned);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), R"([{"n":1}])");
  // The connection is usable, outside any transaction, afterwards.
  exec_ok("INSERT INTO t VALUES ('after')");
  auto empty = db_->batch({});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

// A statement that ends, begins or marks a transaction would let a batch
// that fails later keep its first rows; each is refused, as a statement of
// its own or inside a script, also when the same text was prepared (and
// cached) outside a batch before.
TEST_F(DbTest, BatchRefusesTransactionStatementsSoItStaysAllOrNothing) {
  exec_ok("CREATE TABLE t (k UNIQUE)");
  exec_ok("INSERT INTO t VALUES (0)");
  const std::string tail = " cannot run inside db_batch: a batch is one transaction, begun and ended by the app";
  struct Case {
    std::vector<std::string> sql;
    std::string error;
  };
  const Case cases[] = {
      {{"ROLLBACK", "INSERT INTO t VALUES (5)"}, "ROLLBACK" + tail},
      {{"INSERT INTO t VALUES (6)", "COMMIT", "INSERT INTO t VALUES (6)"}, "COMMIT" + tail},
      {{"INSERT INTO t VALUES (7)", "END TRANSACTION"}, "COMMIT" + tail},
      {{"INSERT INTO t VALUES (8)", "INSERT INTO t VALUES (9); COMMIT; INSERT INTO t VALUES (0)"}, "COMMIT" + tail},
      {{"INSERT INTO t VALUES (10)", "ROLLBACK; INSERT INTO t VALUES (11)"}, "ROLLBACK" + tail},
      {{"INSERT INTO t VALUES (12)", "BEGIN"}, "BEGIN" + tail},
      {{"SAVEPOINT s", "INSERT INTO t VALUES (13)", "RELEASE s", "INSERT INTO t VALUES (0)"},
       "SAVEPOINT or RELEASE" + tail},
      {{"INSERT INTO t VALUES (14)", "ROLLBACK TO s"}, "SAVEPOINT or RELEASE" + tail},
  };
  // The same texts, prepared once outside a batch, sit in the statement cache.
  for (const char* sql : {"BEGIN", "ROLLBACK", "BEGIN", "COMMIT"}) exec_ok(sql);
  for (const Case& c : cases) {
    std::vector<Statement> batch;
    for (const std::string& sql : c.sql) batch.push_back({sql, Json::array()});
    auto r = db_->batch(batch);
    ASSERT_FALSE(r) << c.sql.front();
    EXPECT_EQ(r.error(), c.error) << c.sql.front();
    EXPECT_EQ(rows("SELECT k FROM t").dump(), R"([{"k":0}])") << c.sql.front();
  }
  // Outside a batch they work as ever.
  exec_ok("BEGIN");
  exec_ok("INSERT INTO t VALUES (1)");
  exec_ok("ROLLBACK");
  EXPECT_EQ(rows("SELECT k FROM t").dump(), R"([{"k":0}])");
}

// The page cannot leave a database the app cannot open again, nor one
// without its journal. After every attempt the database opens as at start.
TEST_F(DbTest, ThePageCannotBrickTheDatabaseOrItsJournal) {
  exec_ok("CREATE TABLE t (x)");
  exec_ok("INSERT INTO t VALUES (1)");
  struct Case {
    std::string sql;
    std::string error;  // a part of the error text
  };
  const Case cases[] = {
      {"PRAGMA writable_schema=ON", "PRAGMA writable_schema is fixed by the app"},
      {"PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = 'garbage' WHERE name = 't'",
       "PRAGMA writable_schema is fixed by the app"},
      {"UPDATE sqlite_schema SET sql = 'garbage' WHERE name = 't'", "may not be modified"},
      {"PRAGMA journal_mode=OFF", "PRAGMA journal_mode is fixed by the app"},
      {"PRAGMA journal_mode=DELETE", "PRAGMA journal_mode is fixed by the app"},
      {"PRAGMA main.journal_mode = MEMORY", "PRAGMA journal_mode is fixed by the app"},
      {"PRAGMA temp_store_directory = '/tmp'", "PRAGMA temp_store_directory is fixed by the app"},
      {"PRAGMA trusted_schema=ON", "PRAGMA trusted_schema is fixed by the app"},
  };
  for (const Case& c : cases) {
    auto r = db_->exec(c.sql, Json::array());
    ASSERT_FALSE(r) << c.sql;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.sql << ": " << r.error();
    db_.reset();
    auto reopened = Db::open((dir_ / "index.sqlite").string());
    ASSERT_TRUE(reopened) << c.sql << ": " << reopened.error();
    db_ = *reopened;
    EXPECT_EQ(rows("SELECT x FROM t").dump(), R"([{"x":1}])") << c.sql;
    EXPECT_EQ(rows("PRAGMA journal_mode").dump(), R"([{"journal_mode":"wal"}])") << c.sql;
  }
  // Reading the fixed pragmas is fine.
  EXPECT_EQ(rows("PRAGMA trusted_schema").dump(), R"([{"trusted_schema":0}])");
}

// A query that yields rows without end fails at the result cap, naming it;
// one below the cap is answered whole.
TEST_F(DbTest, AResultLargerThanTheCapFailsNamingIt) {
  db_.reset();
  auto capped = Db::open((dir_ / "index.sqlite").string(), DbLimits{std::chrono::seconds(60), 1u << 20});
  ASSERT_TRUE(capped) << capped.error();
  db_ = *capped;
  auto endless = db_->query(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x, printf('%.100c', 'x') AS pad FROM c",
      Json::array());
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "the query's result is larger than 1 MiB and was refused: ask for fewer rows or columns");
  auto fits = db_->query(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 5000) SELECT x, printf('%.100c', 'x') AS pad "
      "FROM c",
      Json::array());
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->size(), 5000u);
}

TEST_F(DbTest, BatchStatementsSeeTheRowInsertedBeforeThem) {
  exec_ok("CREATE TABLE messages (id INTEGER PRIMARY KEY, subject TEXT)");
  exec_ok("CREATE VIRTUAL TABLE messages_fts USING fts5(subject)");
  exec_ok("INSERT INTO messages (id, subject) VALUES (10, 'old')");
  auto r = db_->batch({{"INSERT INTO messages (subject) VALUES (?)", Json::array({"hello world"})},
                       {"INSERT INTO messages_fts (rowid, subject) VALUES (last_insert_rowid(), ?)",
                        Json::array({"hello world"})}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].last_id, 11);
  EXPECT_EQ((*r)[0].changes, 1u);
  EXPECT_EQ(rows("SELECT m.id AS id FROM messages_fts f JOIN messages m ON m.id = f.rowid "
                 "WHERE messages_fts MATCH 'hello'")
                .dump(),
            R"([{"id":11}])");
}

TEST_F(DbTest, CallsFromManyThreadsRunOneAtATime) {
  exec_ok("CREATE TABLE t (thread INTEGER, n INTEGER)");
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto one = db_->exec("INSERT INTO t VALUES (?, ?)", Json::array({t, i}));
        // Each batch puts in two rows whose second refers to the first.
        auto two = db_->batch({{"INSERT INTO t VALUES (?, ?)", Json::array({t, -1})},
                               {"INSERT INTO t SELECT thread, rowid FROM t WHERE rowid = last_insert_rowid()",
                                Json::array()}});
        auto seen = db_->query("SELECT count(*) AS n FROM t WHERE thread = ?", Json::array({t}));
        if (!one || !two || !seen) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), "[{\"n\":" + std::to_string(kThreads * kRounds * 3) + "}]");
  // Every second row of a batch names the row just before it, of its own thread.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t AS b JOIN t AS a ON a.rowid = b.n AND b.n > 0 "
                 "WHERE a.n = -1 AND a.thread = b.thread AND b.rowid = a.rowid + 1")
                .dump(),
            "[{\"n\":" + std::to_string(kThreads * kRounds) + "}]");
}

TEST(DbStatement, ReadsObjectAndArrayForms) {
  struct Case {
    std::string json;
    std::string sql;  // empty when the element is refused
    Json params;
    std::string error;
  };
  const Case cases[] = {
      {R"({"sql":"SELECT ?","params":[1],"other":true})", "SELECT ?", Json::array({1}), ""},
      {R"({"sql":"SELECT 1"})", "SELECT 1", Json::array(), ""},
      {R"({"sql":"SELECT 1","params":null})", "SELECT 1", Json::array(), ""},
      {R"(["SELECT ?",[2]])", "SELECT ?", Json::array({2}), ""},
      {R"(["SELECT 1"])", "SELECT 1", Json::array(), ""},
      {R"({"params":[]})", "", nullptr, "missing field `sql`"},
      {R"({"sql":1})", "", nullptr, "invalid type: integer `1`, expected a string"},
      {R"({"sql":"x","params":"y"})", "", nullptr, "invalid type: string \"y\", expected a sequence"},
      {R"([])", "", nullptr, "invalid length 0, expected 1 or 2 elements"},
      {R"(["a",[],[]])", "", nullptr, "invalid length 3, expected 1 or 2 elements"},
      {R"("SELECT 1")", "", nullptr, "invalid type: string \"SELECT 1\", expected struct Statement"},
  };
  for (const Case& c : cases) {
    auto st = statement_from_json(Json::parse(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(st) << c.json << ": " << st.error();
      EXPECT_EQ(st->sql, c.sql);
      EXPECT_EQ(st->params, c.params);
    } else {
      ASSERT_FALSE(st) << c.json;
      EXPECT_EQ(st.error(), c.error);
    }
  }
}

// The commands never touch the platform.
class NoPlatform : public Platform {
 public:
  void post_main(std::function<void()> fn) override { fn(); }
  void eval_script(const std::string&) override {}
  void exit(int) override {}
};

// Sends a JSON command through the dispatcher; the future holds its answer.
std::future<Reply> dispatch_json(Context& ctx, std::string command, Json args) {
  auto answer = std::make_shared<std::promise<Reply>>();
  Request req;
  req.command = std::move(command);
  req.args = std::move(args);
  dispatch_command(ctx, std::move(req), [answer](Reply r) { answer->set_value(std::move(r)); });
  return answer->get_future();
}

class DbCommandTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    states_.db = db_;
  }
  Reply call(Reply (*command)(Context&, Request&), const std::string& name, const std::string& args) {
    Context ctx{states_, platform_, pool_};
    Request req;
    req.command = name;
    req.args = Json::parse(args);
    return command(ctx, req);
  }

  States states_;
  NoPlatform platform_;
  asio::thread_pool pool_{1};
};

TEST_F(DbCommandTest, ArgumentErrorsAndResults) {
  struct Case {
    Reply (*command)(Context&, Request&);
    std::string name;
    std::string args;
    std::string result;  // the JSON result, or the error text
    bool ok;
  };
  const Case cases[] = {
      {db_exec, "db_exec", R"j({"sql":"CREATE TABLE t (x)"})j", R"j({"changes":0,"lastId":0})j", true},
      {db_exec, "db_exec", R"j({"sql":"INSERT INTO t VALUES (?)","params":[1]})j", R"j({"changes":1,"lastId":1})j", true},
      {db_query, "db_query", R"j({"sql":"SELECT x FROM t","params":null})j", R"j([{"x":1}])j", true},
      {db_batch, "db_batch", R"j({"statements":[["INSERT INTO t VALUES (2)"],{"sql":"DELETE FROM t"}]})j",
       R"j([{"changes":1,"lastId":2},{"changes":2,"lastId":2}])j", true},
      {db_exec, "db_exec", R"j({})j", "command db_exec missing required key sql", false},
      {db_query, "db_query", R"j(null)j", "command db_query missing required key sql", false},
      {db_exec, "db_exec", R"j({"sql":"SELECT 1","params":"x"})j",
       "invalid args `params` for command `db_exec`: invalid type: string \"x\", expected a sequence", false},
      {db_query, "db_query", R"j({"sql":true})j",
       "invalid args `sql` for command `db_query`: invalid type: boolean `true`, expected a string", false},
      {db_batch, "db_batch", R"j({})j", "command db_batch missing required key statements", false},
      {db_batch, "db_batch", R"j({"statements":{}})j",
       "invalid args `statements` for command `db_batch`: invalid type: map, expected a sequence", false},
      {db_batch, "db_batch", R"j({"statements":[{"params":[]}]})j",
       "invalid args `statements` for command `db_batch`: missing field `sql`", false},
  };
  for (const Case& c : cases) {
    Reply r = call(c.command, c.name, c.args);
    if (c.ok) {
      ASSERT_EQ(r.kind, Reply::Kind::Json) << c.args << ": " << r.error;
      EXPECT_EQ(r.json_text.empty() ? r.value.dump() : r.json_text, c.result) << c.args;
    } else {
      ASSERT_EQ(r.kind, Reply::Kind::Error) << c.args;
      EXPECT_EQ(r.error, c.result);
    }
  }
}

// A read answered on the caller's thread gives what the database thread
// would have given; anything that writes, and a read that runs past its
// short time, is left to the database thread untouched (a slow read for a
// while, then it is tried again).
TEST_F(DbTest, ReadsAnsweredAtOnceAreTheSameAndNothingElseRunsThere) {
  // A time for a read at once that a busy machine cannot pass by chance.
  auto opened = Db::open((dir_ / "now.sqlite").string(),
                         DbLimits{std::chrono::minutes(2), std::size_t{256} << 20, std::chrono::milliseconds(200)});
  ASSERT_TRUE(opened) << opened.error();
  db_ = *opened;
  exec_ok("CREATE TABLE t (x INTEGER)");
  exec_ok("INSERT INTO t VALUES (1), (2)");
  const std::string count = "WITH RECURSIVE c(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM c WHERE v < ?) "
                            "SELECT count(*) AS n FROM c";
  struct Case {
    std::string sql;
    Json params;
    bool now;  // answered at once
  };
  const Case cases[] = {
      {"SELECT x FROM t WHERE x = ?", Json::array({2}), true},
      {"  SELECT x, x AS y FROM t ORDER BY x DESC ", Json::array(), true},
      {"SELECT nothing FROM t", Json::array(), true},  // its error, at once
      {"SELECT x FROM t WHERE x = ?", Json::array(), true},
      {"INSERT INTO t VALUES (?) RETURNING x", Json::array({3}), false},
      {"DELETE FROM t WHERE x = ?", Json::array({1}), false},
      {count, Json::array({1000000000}), false},
      {count, Json::array({1}), false},  // the same text, known to run long
  };
  for (const Case& c : cases) {
    auto now = db_->query_now(c.sql, c.params);
    ASSERT_EQ(now.has_value(), c.now) << c.sql;
    EXPECT_EQ(rows("SELECT x FROM t ORDER BY x").dump(), R"([{"x":1},{"x":2}])") << c.sql << " wrote";
    if (!now) continue;
    auto later = db_->query_text(c.sql, c.params);
    ASSERT_EQ(now->has_value(), later.has_value()) << c.sql;
    EXPECT_EQ(*now ? **now : now->error(), later ? *later : later.error()) << c.sql;
  }
  // The query that was stopped still runs whole on the database thread.
  auto whole = db_->query_text(count, Json::array({2000000}));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, R"([{"n":2000000}])");
  // A slow text is tried again after a while; a writing one never.
  int waited = 0;
  while (!db_->query_now(count, Json::array({1})) && waited < 1000) ++waited;
  EXPECT_EQ(waited, 63);
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(db_->query_now("DELETE FROM t WHERE x = ?", Json::array({1})));
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t").dump(), R"([{"n":2}])");
}

// A read asked for while earlier calls wait for the database thread waits
// behind them, so it sees the write the page asked for before it.
TEST_F(DbCommandTest, AReadAfterAQueuedWriteSeesIt) {
  exec_ok("CREATE TABLE t (x INTEGER)");
  Context ctx{states_, platform_, pool_};
  std::promise<void> release;
  db_->post([held = release.get_future().share()] { held.wait(); });
  auto send = [&](std::string command, Json args) { return dispatch_json(ctx, std::move(command), std::move(args)); };
  auto wrote = send("db_exec", {{"sql", "INSERT INTO t VALUES (7)"}});
  auto read = send("db_query", {{"sql", "SELECT count(*) AS n FROM t"}});
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(wrote.get().kind, Reply::Kind::Json);
  EXPECT_EQ(read.get().json_text, R"([{"n":1}])");
  // Once the database thread is idle, the same read is answered within the
  // dispatch (the thread counts a task as ended just after its answer).
  bool at_once = false;
  for (int i = 0; i < 200 && !at_once; ++i) {
    auto again = send("db_query", {{"sql", "SELECT count(*) AS n FROM t"}});
    at_once = again.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_EQ(again.get().json_text, R"([{"n":1}])");
    if (!at_once) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(at_once);
}

// The database has a thread of its own: while a runaway query holds the
// connection and other database calls wait for it, file commands still
// answer on a pool as small as one thread; the query is stopped at its time
// bound with a clear text, and the calls that waited run after it.
TEST(DbExecutor, FileCommandsAnswerWhileAQueryRunsAndARunawayQueryIsStopped) {
  std::string tmpl = (fs::temp_directory_path() / "varnoke-dbx-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  {
    auto db = Db::open((dir / "index.sqlite").string(), DbLimits{std::chrono::seconds(2), std::size_t{1} << 30});
    ASSERT_TRUE(db) << db.error();
    States states;
    states.db = *db;
    fs::create_directories(dir / "mail");
    states.files = std::make_shared<MailFiles>(MailFiles{dir / "mail"});
    NoPlatform platform;
    asio::thread_pool pool{1};
    Context ctx{states, platform, pool};

    auto send = [&](std::string command, Json args) { return dispatch_json(ctx, std::move(command), std::move(args)); };
    auto endless = send("db_query", {{"sql",
                                      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                      "SELECT count(*) AS n FROM c"}});
    std::vector<std::future<Reply>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(send("db_query", {{"sql", "SELECT 1 AS one"}}));

    for (const char* command : {"file_usage", "file_get"}) {
      auto file = send(command, {{"path", "missing.eml"}});
      ASSERT_EQ(file.wait_for(std::chrono::seconds(30)), std::future_status::ready) << command;
      EXPECT_NE(endless.wait_for(std::chrono::seconds(0)), std::future_status::ready)
          << command << " answered only after the query ended";
    }

    ASSERT_EQ(endless.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Reply stopped = endless.get();
    ASSERT_EQ(stopped.kind, Reply::Kind::Error);
    EXPECT_EQ(stopped.error, "the database call ran longer than 2 seconds and was stopped");
    for (auto& w : waiting) {
      Reply r = w.get();
      ASSERT_EQ(r.kind, Reply::Kind::Json) << r.error;
      EXPECT_EQ(r.json_text, R"([{"one":1}])");
    }
    pool.join();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The shell's states as setup makes them: a database write (a batch, an
// exec, a query whose statement writes) first makes the message files
// written before it durable, and fails, writing nothing, when that fails;
// a reading query does not wait for the files.
TEST(DbExecutor, WritesWaitForTheMessageFilesWrittenBeforeThem) {
  std::string tmpl = (fs::temp_directory_path() / "varnoke-dbf-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  {
    States states;
    ASSERT_TRUE(setup_states(states, dir / "data"));
    struct Log {
      std::vector<std::string> synced;
      bool fail = false;
    } log;
    states.files->sync_with(
        [](int fd, void* context) {
          auto& l = *static_cast<Log*>(context);
          if (l.fail) {
            errno = EIO;
            return -1;
          }
          l.synced.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename().string());
          return 0;
        },
        &log);
    NoPlatform platform;
    asio::thread_pool pool{2};
    Context ctx{states, platform, pool};
    auto send = [&](Request req) {
      std::promise<Reply> answer;
      auto got = answer.get_future();
      dispatch_command(ctx, std::move(req), [&answer](Reply r) { answer.set_value(std::move(r)); });
      return got.get();
    };
    auto json = [](std::string command, Json args) {
      Request req;
      req.command = std::move(command);
      req.args = std::move(args);
      return req;
    };
    auto put = [&](const std::string& path) {
      Request req;
      req.command = "file_put";
      req.headers = {{"x-path", path}};
      req.raw = true;
      req.bytes = Bytes{'m'};
      return send(std::move(req));
    };
    auto names = [&] {
      Reply r = send(json("db_query", {{"sql", "SELECT file FROM m ORDER BY file"}}));
      std::vector<std::string> out;
      for (const Json& row : Json::parse(r.json_text)) out.push_back(row["file"].get<std::string>());
      return out;
    };
    ASSERT_EQ(send(json("db_exec", {{"sql", "CREATE TABLE m (file TEXT)"}})).kind, Reply::Kind::Json);

    ASSERT_EQ(put("x/cur/1").kind, Reply::Kind::Json);
    log.synced.clear();
    ASSERT_EQ(put("x/cur/2").kind, Reply::Kind::Json);
    Reply stored = send(json("db_batch", {{"statements", {{{"sql", "INSERT INTO m VALUES ('x/cur/2')"}}}}}));
    ASSERT_EQ(stored.kind, Reply::Kind::Json) << stored.error;
    // Both files (the first was not flushed yet) and the folders made for them.
    EXPECT_EQ(log.synced, (std::vector<std::string>{"1", "2", "mail", "x", "cur"}));

    log.synced.clear();
    EXPECT_EQ(names(), std::vector<std::string>{"x/cur/2"});
    ASSERT_EQ(put("x/cur/3").kind, Reply::Kind::Json);
    EXPECT_EQ(names(), std::vector<std::string>{"x/cur/2"});
    EXPECT_EQ(log.synced, std::vector<std::string>{}) << "a reading query waited for the files";

    log.fail = true;
    const std::pair<std::string, Json> writes[] = {
        {"db_batch", {{"statements", {{{"sql", "INSERT INTO m VALUES ('x/cur/3')"}}}}}},
        {"db_exec", {{"sql", "INSERT INTO m VALUES ('x/cur/3')"}}},
        {"db_query", {{"sql", "INSERT INTO m VALUES ('x/cur/3')"}}},
    };
    for (const auto& [command, args] : writes) {
      Reply refused = send(json(command, args));
      ASSERT_EQ(refused.kind, Reply::Kind::Error) << command;
      EXPECT_EQ(refused.error, "Input/output error (os error 5)") << command;
    }
    EXPECT_EQ(names(), std::vector<std::string>{"x/cur/2"});
    log.fail = false;
    ASSERT_EQ(send(json("db_exec", {{"sql", "INSERT INTO m VALUES ('x/cur/3')"}})).kind, Reply::Kind::Json);
    EXPECT_EQ(log.synced, (std::vector<std::string>{"3", "cur"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"x/cur/2", "x/cur/3"}));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace varnoke
