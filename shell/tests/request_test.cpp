// Reading a request: header decoding, the raw body rule and the two
// argument-error texts.
#include <gtest/gtest.h>

#include "lib/channel.hpp"
#include "lib/request.hpp"

namespace varnoke {
namespace {

// Checks how a command's request is taken apart, without any window or page: some tests fill a
// Request by hand, others pass bytes through build_request. The header tests look up one header of
// a raw request, and the body tests decide when bytes may stand in for arguments. The JSON tests
// probe the limits of the payload reader, and the last test pins the exact error texts for named
// arguments. Most are tables in which a field of the case says whether success or a given error is
// expected.
Request with_header(std::string name, std::string value) {
  Request req;
  req.command = "file_put";
  req.raw = true;
  req.headers = {{std::move(name), std::move(value)}};
  return req;
}

TEST(RequestHeader, PercentDecodesPrintableValuesAsUtf8) {
  // The UTF-8 form of U+FFFD, the character that replaces bytes which are not valid UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string value;
    std::string decoded;  // empty: the header counts as missing
  };
  // A percent sign without two hex digits after it stays as it is, so in "%%41" the first one is
  // kept and "%41" becomes "A". In "%C3A" the byte C3 needs a continuation byte and "A" is none,
  // so C3 is replaced and "A" survives. Raw control characters other than tab make the header
  // unreadable, yet "%00" decodes to a NUL. The literal "a\x01" "b" is split because the hex
  // escape would otherwise swallow the b.
  const Case cases[] = {
      {"INBOX/cur/1.eml", "INBOX/cur/1.eml"},
      {"a%20b%2Fc", "a b/c"},
      {"%41", "A"},
      {"%4a%4A", "JJ"},
      {"100%", "100%"},
      {"x%4", "x%4"},
      {"%zz", "%zz"},
      {"%4g", "%4g"},
      {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once
      {"a\tb", "a\tb"},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"%FF", fffd},
      {"%E2%82", fffd},  // a broken sequence is one replacement
      {"%C3A", fffd + "A"},
      {"%00", std::string(1, '\0')},
      {"a\x01" "b", ""},
      {"a\x7F", ""},
      {"caf\xC3\xA9", ""},  // raw bytes outside ASCII are not readable
      {"line\r\n", ""},
  };
  for (const Case& c : cases) {
    auto got = header(with_header("x-path", c.value), "x-path");
    if (c.decoded.empty()) {
      // An unreadable value gives the same error as an absent header, so a caller cannot tell the
      // two apart.
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error(), "missing x-path");
    } else {
      ASSERT_TRUE(got) << c.value << ": " << got.error();
      EXPECT_EQ(*got, c.decoded) << c.value;
    }
  }
  // An empty value is present, and empty.
  auto empty = header(with_header("x-path", ""), "x-path");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST(RequestHeader, NamesMatchInAnyCase) {
  struct Case {
    std::string stored;
    std::string asked;
    bool found;
  };
  // The whole name has to match apart from case: one letter more or less is a different header.
  const Case cases[] = {
      {"x-path", "x-path", true},
      {"X-Path", "x-path", true},
      {"x-path", "X-PATH", true},
      {"x-paths", "x-path", false},
      {"x-pat", "x-path", false},
      {"x-id", "x-path", false},
  };
  for (const Case& c : cases) {
    auto got = header(with_header(c.stored, "v"), c.asked);
    EXPECT_EQ(got.has_value(), c.found) << c.stored << " / " << c.asked;
    if (!got) {
      // The message carries the name that was asked for, not the one stored in the request.
      EXPECT_EQ(got.error(), "missing " + c.asked);
    }
  }
}

// Wraps a value in arrays: nested(2) gives [[1]].
std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The same with objects: objects(2) gives {"a":{"a":1}}. Each key sits in an object of its own, so
// the rule on repeated keys is not touched.
std::string objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += R"({"a":)";
  return out + "1" + std::string(depth, '}');
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The JSON payload of a command is checked whole while it is read, in the
// part of the channel every platform shares.
TEST(RequestJson, RefusesDeepNestingRepeatedKeysAndTrailingBytes) {
  const std::string deep = "the request body nests deeper than 64 levels";
  const std::string invalid = "the request body is not valid JSON";
  struct Case {
    std::string what;
    std::string body;
    std::string error;  // empty when the payload is read
  };
  // The outer object counts as a level: nested(63) inside it makes 64, which is allowed, and
  // nested(64) makes 65. The million open brackets are never closed, yet the error is the one for
  // depth, so the reader has to stop at the limit before it finds the text incomplete. A key
  // counts as repeated within one object, however deep that lies; two objects side by side may use
  // the same one.
  const Case cases[] = {
      {"64 levels", R"({"sql":"SELECT ?","params":)" + nested(63) + "}", ""},
      {"65 levels", R"({"sql":"SELECT ?","params":)" + nested(64) + "}", deep},
      {"objects 65 levels deep", objects(65), deep},
      {"objects 64 levels deep", objects(64), ""},
      {"100,000 levels", R"({"sql":"SELECT 1","params":)" + nested(100000) + "}", deep},
      {"1,000,000 levels, unclosed", std::string(1000000, '['), deep},
      {"a repeated key", R"({"sql":"SELECT 1","sql":"DROP TABLE t"})", R"(the request body repeats the key "sql")"},
      {"a repeated key in a statement",
       R"({"statements":[{"sql":"SELECT 1","params":[],"sql":"DELETE FROM t"}]})",
       R"(the request body repeats the key "sql")"},
      {"the same key in two objects", R"({"statements":[{"sql":"a"},{"sql":"b"}]})", ""},
      {"white space after the value", "{\"sql\":\"x\"} \r\n\t", ""},
      {"bytes after the value", R"({"sql":"x"} {"sql":"y"})", invalid},
      {"a NUL byte and garbage after the value", std::string("{\"sql\":\"x\"}\0garbage", 20), invalid},
      {"a NUL byte inside a string", std::string("{\"sql\":\"x\0y\"}", 14), invalid},
      {"text that is not UTF-8", "{\"sql\":\"\xff\"}", invalid},
  };
  for (const Case& c : cases) {
    auto req = build_request("db_query", {{"Content-Type", "application/json"}}, bytes_of(c.body));
    if (c.error.empty()) {
      EXPECT_TRUE(req) << c.what << ": " << req.error();
    } else {
      ASSERT_FALSE(req) << c.what;
      EXPECT_EQ(req.error(), c.error) << c.what;
    }
  }
  // What is read is the value as sent.
  auto req = build_request("db_query", {}, bytes_of(R"({"sql":"SELECT ?","params":[[1,{"a":[]}]]})"));
  ASSERT_TRUE(req) << req.error();
  // The keys come out sorted, "params" before "sql", because the JSON object orders them by name.
  // The nested values are unchanged.
  EXPECT_EQ(req->args.dump(), R"({"params":[[1,{"a":[]}]],"sql":"SELECT ?"})");
}

TEST(RequestBody, RawBytesOrNullOnly) {
  struct Case {
    bool raw;
    Bytes bytes;
    std::string json;
    bool ok;
    Bytes body;
  };
  // With raw set, the bytes are the body, even when there are none. Without it, null arguments
  // stand for an empty body, and any other JSON value is refused, including a string or an array
  // of numbers that could be mistaken for bytes.
  const Case cases[] = {
      {true, {1, 2, 0, 255}, "null", true, {1, 2, 0, 255}},
      {true, {}, "null", true, {}},
      {false, {}, "null", true, {}},
      {false, {}, R"({"path":"a"})", false, {}},
      {false, {}, R"("bytes")", false, {}},
      {false, {}, "[1,2]", false, {}},
      {false, {}, "0", false, {}},
  };
  for (const Case& c : cases) {
    Request req;
    req.command = "file_put";
    req.raw = c.raw;
    req.bytes = c.bytes;
    req.args = Json::parse(c.json);
    auto got = body(req);
    if (c.ok) {
      ASSERT_TRUE(got) << c.json;
      EXPECT_EQ(*got, c.body);
    } else {
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error(), "expected raw bytes");
    }
  }
}

TEST(RequestArgs, MissingAndInvalidTexts) {
  auto args_of = [](const std::string& json) {
    Request req;
    req.command = "net_connect";
    req.args = Json::parse(json);
    return req;
  };
  const std::string missing = "command net_connect missing required key ";
  const std::string invalid = "invalid args `";
  struct Case {
    std::string json;
    // Each case brings its own accessor call, since the accessors return different result types
    // and the table needs one signature.
    std::function<std::string(const Args&)> read;  // the error, or "ok"
    std::string expected;
  };
  // Generic for the same reason: it reduces any result to "ok" or its error text.
  auto err = [](const auto& r) { return r ? std::string("ok") : r.error(); };
  // A key that is absent, or arguments that are null as a whole, count as missing. A key holding
  // null is a wrong type for a required string but fine for an optional one. For u16, 70000 and -1
  // are integers out of range and give "invalid value", while 1.5 is not an integer and gives
  // "invalid type". Scalars are quoted in the message; arrays and objects are just called sequence
  // and map.
  const Case cases[] = {
      {R"({})", [&](const Args& a) { return err(a.string("host")); }, missing + "host"},
      {"null", [&](const Args& a) { return err(a.string("host")); }, missing + "host"},
      {R"({"host":5})", [&](const Args& a) { return err(a.string("host")); },
       invalid + "host` for command `net_connect`: invalid type: integer `5`, expected a string"},
      {R"({"host":null})", [&](const Args& a) { return err(a.string("host")); },
       invalid + "host` for command `net_connect`: invalid type: null, expected a string"},
      {R"({"host":null})", [&](const Args& a) { return err(a.optional_string("host")); }, "ok"},
      {R"({"tls":"yes"})", [&](const Args& a) { return err(a.boolean("tls")); },
       invalid + "tls` for command `net_connect`: invalid type: string \"yes\", expected a boolean"},
      {R"({"port":70000})", [&](const Args& a) { return err(a.u16("port")); },
       invalid + "port` for command `net_connect`: invalid value: integer `70000`, expected u16"},
      {R"({"port":-1})", [&](const Args& a) { return err(a.u16("port")); },
       invalid + "port` for command `net_connect`: invalid value: integer `-1`, expected u16"},
      {R"({"port":1.5})", [&](const Args& a) { return err(a.u16("port")); },
       invalid + "port` for command `net_connect`: invalid type: floating point `1.5`, expected u16"},
      {R"({"port":65535})", [&](const Args& a) { return err(a.u16("port")); }, "ok"},
      {R"({"id":[1]})", [&](const Args& a) { return err(a.u64("id")); },
       invalid + "id` for command `net_connect`: invalid type: sequence, expected u64"},
      {R"({"id":{}})", [&](const Args& a) { return err(a.optional_u64("id")); },
       invalid + "id` for command `net_connect`: invalid type: map, expected u64"},
      {R"({"list":true})", [&](const Args& a) { return err(a.optional_array("list")); },
       invalid + "list` for command `net_connect`: invalid type: boolean `true`, expected a sequence"},
  };
  for (const Case& c : cases) {
    Request req = args_of(c.json);
    EXPECT_EQ(c.read(Args(req)), c.expected) << c.json;
  }
  // A raw request has no named arguments.
  Request raw;
  raw.command = "net_connect";
  raw.raw = true;
  // The error is the ordinary one for a missing key, so callers need no separate path for raw
  // requests.
  auto host = Args(raw).string("host");
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error(), missing + "host");
}

}  // namespace
}  // namespace varnoke
