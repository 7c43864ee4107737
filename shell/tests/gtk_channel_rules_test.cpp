// The desktop channel's rules: which requests are the page's, where the
// web view may navigate, and how requests and replies cross the channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/gtk/channel_rules.hpp"

namespace varnoke::gtk {
namespace {

using Opt = std::optional<std::string_view>;

// When an Origin is present it decides alone; the Referer is consulted only if there is none, and
// a request with neither is refused.
TEST(GtkChannelOrigin, OnlyTheAppsOwnDocumentsMayCall) {
  struct Case {
    Opt origin;
    Opt referer;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, "varnoke://localhost/index.html", true},  // what WebKit sends for the page
      {"varnoke://localhost", std::nullopt, true},
      {"varnoke://localhost", "https://evil.example/", true},  // Origin decides when present
      {"null", "varnoke://localhost/index.html", false},       // an opaque-origin frame
      {"https://evil.example", "varnoke://localhost/index.html", false},
      {"varnoke://localhost.evil", std::nullopt, false},
      {std::nullopt, "varnoke://localhost.evil/index.html", false},
      {std::nullopt, "varnoke://localhost:8080/index.html", false},
      {std::nullopt, "varnoke://localhost", false},  // no path: not a document of the origin
      {std::nullopt, "http://localhost/index.html", false},
      {std::nullopt, "about:srcdoc", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_app_origin(c.origin, c.referer), c.allowed)
        << "origin=" << c.origin.value_or("(none)") << " referer=" << c.referer.value_or("(none)");
  }
}

TEST(GtkChannelNavigation, StaysOnTheAppsOrigin) {
  struct Case {
    std::string_view uri;
    bool allowed;
  };
  // A blob address is judged by the origin inside it, and about: pages by name: blank and srcdoc
  // pass, config does not.
  const Case cases[] = {
      {"varnoke://localhost/index.html", true},
      {"varnoke://localhost/index.html#mail", true},
      {"about:srcdoc", true},
      {"about:blank", true},
      {"data:text/html,<p>x", true},
      {"blob:varnoke://localhost/5c1f4e2a", true},
      {"https://example.org/", false},
      {"http://127.0.0.1:9/", false},
      {"file:///etc/passwd", false},
      {"mailto:a@b.example", false},
      {"javascript:alert(1)", false},
      {"varnoke://other/index.html", false},
      {"varnoke://localhost.evil/", false},
      {"blob:https://evil.example/1", false},
      {"about:config", false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_navigate(c.uri), c.allowed) << c.uri;
}

TEST(GtkChannelPath, CommandNamesComeFromIpcPaths) {
  // The name is the single segment after a leading "/ipc/". No value means the path is no command
  // at all; an empty string means a command with an empty name.
  EXPECT_EQ(ipc_command("/ipc/db_query"), "db_query");
  // Encoded by the page so that nothing is lost; decoded here and left to
  // the dispatcher to refuse.
  EXPECT_EQ(ipc_command("/ipc/db_query%20"), "db_query ");
  EXPECT_EQ(ipc_command("/ipc/Net_Read"), "Net_Read");
  // The split into segments comes before decoding: an encoded slash becomes part of the name,
  // while the plain one in "/ipc/db_query/x" makes the path no command.
  EXPECT_EQ(ipc_command("/ipc/a%2Fb"), "a/b");
  // The byte FF is not valid UTF-8, so it turns into U+FFFD, which takes three bytes in UTF-8.
  EXPECT_EQ(ipc_command("/ipc/%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(ipc_command("/ipc/"), "");
  EXPECT_EQ(ipc_command("/ipc/db_query/x"), std::nullopt);
  EXPECT_EQ(ipc_command("/index.html"), std::nullopt);
  EXPECT_EQ(ipc_command("/ipcx/db_query"), std::nullopt);
  EXPECT_EQ(ipc_command("/assets/ipc/db_query"), std::nullopt);
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(GtkChannelRequest, RawBodiesJsonBodiesAndHeaders) {
  const HeaderList raw_headers = {
      {"Content-Type", "Application/Octet-Stream"}, {"X-Path", "a%2Fb"}, {"Referer", "varnoke://localhost/"},
      {"x-mtime", "12"},
  };
  auto raw = build_request("file_put", raw_headers, Bytes{0, 0xff, 0x80});
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(raw->raw);
  EXPECT_EQ(raw->bytes, (Bytes{0, 0xff, 0x80}));
  ASSERT_EQ(raw->headers.size(), 2u);  // only the x- headers, names lower-cased
  // The value stays encoded as sent: "a%2Fb" is not decoded here, unlike a command name.
  EXPECT_EQ(raw->headers[0], (std::pair<std::string, std::string>{"x-path", "a%2Fb"}));
  EXPECT_EQ(raw->headers[1], (std::pair<std::string, std::string>{"x-mtime", "12"}));

  auto json = build_request("db_query", {{"Content-Type", "application/json"}}, bytes_of(R"({"sql":"é","params":[1]})"));
  ASSERT_TRUE(json.has_value());
  EXPECT_FALSE(json->raw);
  EXPECT_EQ(json->args, (Json{{"sql", "é"}, {"params", {1}}}));

  // A command without arguments can come with an empty body; that becomes JSON null rather than a
  // parse error.
  auto empty = build_request("app_version", {{"Content-Type", "application/json"}}, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->args.is_null());

  // A raw command given JSON stays a JSON request, for the command to refuse.
  auto wrong = build_request("file_put", {{"Content-Type", "application/json"}}, bytes_of("null"));
  ASSERT_TRUE(wrong.has_value());
  EXPECT_FALSE(wrong->raw);

  auto broken = build_request("db_query", {{"Content-Type", "application/json"}}, bytes_of("{\"sql\":"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "the request body is not valid JSON");
}

TEST(GtkChannelAnswer, StatusAndTypeFollowTheReply) {
  struct Case {
    Reply reply;
    int status;
    std::string_view type;
    std::string body;
  };
  // A null result is still a 200 whose body is the four letters null, and a failure's text becomes
  // the body as it is. A byte that is not valid UTF-8 is replaced, so the JSON text stays valid.
  const Case cases[] = {
      {Reply::json(Json{{"changes", 1}}), 200, "application/json", R"({"changes":1})"},
      {Reply::json(nullptr), 200, "application/json", "null"},
      {Reply::json(Json(std::string("a\xFF"))), 200, "application/json", "\"a\xEF\xBF\xBD\""},
      {Reply::not_found("Net_Read"), 404, kTextType, "Command Net_Read not found"},
      {Reply::failure("not a usable path: /etc"), 400, kTextType, "not a usable path: /etc"},
  };
  for (const Case& c : cases) {
    Answer a = answer_for(c.reply);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.content_type, c.type) << c.body;
    ASSERT_TRUE(std::holds_alternative<std::string>(a.body)) << c.body;
    EXPECT_EQ(std::get<std::string>(a.body), c.body);
  }
  Answer bytes = answer_for(Reply::raw(Bytes{1, 0, 255}));
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  ASSERT_TRUE(std::holds_alternative<Bytes>(bytes.body));
  EXPECT_EQ(std::get<Bytes>(bytes.body), (Bytes{1, 0, 255}));
}

// A message has three parts split by line feeds: the key, the command name and the body. The key
// must match whole, so both "k3yx" and the shorter "k3" are refused.
TEST(GtkChannelMessage, OnlyCallsWithTheKeyAreRead) {
  const std::string key = "k3y";
  struct Case {
    std::string text;
    std::optional<std::string> command;  // none: refused
    std::string body;
  };
  // In the third row E2 9C 89 decodes to U+2709 and the lone FF to U+FFFD; its body is empty but
  // the second line feed is there, so the call is read. Without that line feed, a text is refused.
  const Case cases[] = {
      {"k3y\ndb_query\n{\"sql\":\"SELECT 1\"}", "db_query", "{\"sql\":\"SELECT 1\"}"},
      {"k3y\ndb_query%20\nnull", "db_query ", "null"},  // decoded as a POST's path is
      {"k3y\nDb%E2%9C%89%FF\n", "Db\u2709\uFFFD", ""},
      {"k3y\n\n{}", "", "{}"},
      {"k3y\ndb_query\na\nb", "db_query", "a\nb"},  // only the first two line feeds split
      {"k3yx\ndb_query\n{}", std::nullopt, ""},     // a longer key
      {"k3\ndb_query\n{}", std::nullopt, ""},
      {"\ndb_query\n{}", std::nullopt, ""},
      {"k3y\ndb_query", std::nullopt, ""},  // no arguments line
      {"k3y", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto call = read_message_call(c.text, key);
    ASSERT_EQ(call.has_value(), c.command.has_value()) << c.text;
    if (!call) continue;
    EXPECT_EQ(call->command, *c.command) << c.text;
    EXPECT_EQ(call->body, c.body) << c.text;
  }
  EXPECT_FALSE(read_message_call("\ndb_query\n{}", ""));  // no key, no calls
}

TEST(GtkChannelMessage, ArgumentsAndAnswersMatchThePostRoad) {
  auto req = message_request(MessageCall{"db_query", R"({"sql":"SELECT ?","params":[1]})"});
  ASSERT_TRUE(req.has_value());
  EXPECT_FALSE(req->raw);
  EXPECT_EQ(req->args["params"], Json::array({1}));
  auto empty = message_request(MessageCall{"app_version", ""});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->args.is_null());
  auto broken = message_request(MessageCall{"db_query", "{\"sql\":"});
  ASSERT_FALSE(broken.has_value());
  // Compared with what build_request answers for the same broken body, so the two roads cannot
  // drift apart in wording.
  EXPECT_EQ(broken.error(), build_request("db_query", {{"content-type", "application/json"}},
                                          bytes_of("{\"sql\":")).error());

  struct Case {
    Reply reply;
    std::string text;
  };
  // The first character tells the kind: "=" for JSON, "!" for an error, "#" for base64 bytes.
  // Three bytes need no padding; 0 and 255 give the six-bit groups 0, 15 and 60, thus "AP8" and
  // one "="; a single byte takes two.
  const Case cases[] = {
      {Reply::json(Json{{"changes", 1}}), R"(={"changes":1})"},
      {Reply::json(nullptr), "=null"},
      {Reply::not_found("Net_Read"), "!Command Net_Read not found"},
      {Reply::failure("not a usable path: /etc"), "!not a usable path: /etc"},
      {Reply::raw(Bytes{}), "#"},
      {Reply::raw(Bytes{'M', 'a', 'n'}), "#TWFu"},
      {Reply::raw(Bytes{0, 255}), "#AP8="},
      {Reply::raw(Bytes{1}), "#AQ=="},
  };
  // Goes through answer_for first, so both roads start from the same answer; statuses 400 and 404
  // both end as "!".
  for (const Case& c : cases) EXPECT_EQ(message_answer(answer_for(c.reply)), c.text);
}

// A body is read in growing pieces up to one byte past the limit: a body of
// exactly the limit is taken whole, one byte more is refused, and no read
// ever makes the buffer larger than the limit plus one byte.
TEST(GtkChannelRequest, BodiesPastTheLimitAreRefusedWithoutHoldingThem) {
  constexpr std::size_t kLimit = 20u << 20;
  // Reads a body of `size` bytes the way the channel does; answers whether it was taken.
  auto read = [&](std::size_t size, std::size_t& largest) {
    std::size_t filled = 0;
    largest = 0;
    while (true) {
      auto step = next_body_read(filled, kLimit);
      if (!step) return false;
      // A step of zero would neither add bytes nor count as a short read, and the loop would not
      // end.
      EXPECT_GT(*step, 0u);
      largest = std::max(largest, filled + *step);
      // A short read marks the end of the body. With exactly kLimit bytes in, the next step can be
      // no more than 1; it gets 0 bytes, so the body is taken. One byte more fills that step, and
      // the following call refuses.
      const std::size_t n = std::min(*step, size - filled);
      filled += n;
      if (n < *step) return true;
    }
  };
  struct Case {
    std::size_t size;
    bool taken;
  };
  // The last size shows that refusing stops at one byte over the limit, with the rest unread.
  for (const Case c : {Case{0, true}, Case{1000, true}, Case{kLimit - 1, true}, Case{kLimit, true},
                       Case{kLimit + 1, false}, Case{3 * kLimit, false}}) {
    std::size_t largest = 0;
    EXPECT_EQ(read(c.size, largest), c.taken) << c.size;
    EXPECT_LE(largest, kLimit + 1) << c.size;
  }
  // Without a second argument the limit is kRequestBodyLimit; the first read asks for 256 KiB, and
  // a buffer filled to the limit leaves room for a single probing byte.
  EXPECT_EQ(next_body_read(0), std::optional<std::size_t>(256u << 10));
  EXPECT_EQ(next_body_read(kRequestBodyLimit), std::optional<std::size_t>(1));
  EXPECT_EQ(next_body_read(kRequestBodyLimit + 1), std::nullopt);
  EXPECT_EQ(body_too_large_text(), "the request is larger than 1 GiB and was refused");
  EXPECT_EQ(body_too_large_text(kLimit), "the request is larger than 20 MiB and was refused");
}

}  // namespace
}  // namespace varnoke::gtk
