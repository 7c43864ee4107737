// Reading a request: header decoding, the raw body rule and the two
// argument-error texts.
#include <gtest/gtest.h>

#include "lib/request.hpp"

namespace varnoke {
namespace {

Request with_header(std::string name, std::string value) {
  Request req;
  req.command = "file_put";
  req.raw = true;
  req.headers = {{std::move(name), std::move(value)}};
  return req;
}

TEST(RequestHeader, PercentDecodesPrintableValuesAsUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string value;
    std::string decoded;  // empty: the header counts as missing
  };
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
      EXPECT_EQ(got.error(), "missing " + c.asked);
    }
  }
}

TEST(RequestBody, RawBytesOrNullOnly) {
  struct Case {
    bool raw;
    Bytes bytes;
    std::string json;
    bool ok;
    Bytes body;
  };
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
    std::function<std::string(const Args&)> read;  // the error, or "ok"
    std::string expected;
  };
  auto err = [](const auto& r) { return r ? std::string("ok") : r.error(); };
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
  auto host = Args(raw).string("host");
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error(), missing + "host");
}

}  // namespace
}  // namespace varnoke
