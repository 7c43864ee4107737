/*
 * Answers requests for the app's own scheme: paths that ipc_command recognises run commands, the
 * others are looked up among the embedded assets. A command's body is read in asynchronous steps,
 * built into a request and dispatched, and its reply may come from another thread. Assets are
 * unpacked on ctx.pool. Both roads end in finish, which belongs to the main thread, so results
 * made elsewhere travel there through invoke_main. One Server, handed to the web context at
 * registration, is shared by all requests.
 */
#include "platform/gtk/scheme.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include <asio/post.hpp>
#include <libsoup/soup.h>

#include "db/db.hpp"
#include "lib/config.hpp"
#include "lib/dispatch.hpp"
#include "platform/gtk/channel_rules.hpp"
#include "platform/gtk/channel_trace.hpp"
#include "platform/gtk/main_thread.hpp"

namespace varnoke::gtk {

namespace {

struct Server {
  Context& ctx;
  GtkPlatform& platform;
  // Built once at registration. Answers carry a pointer to it across threads, so it must stay
  // unchanged while requests are running.
  std::string csp;
};

ChannelTrace& trace() {
  static ChannelTrace t("scheme");
  return t;
}

template <class T>
void free_holder(gpointer data) {
  std::unique_ptr<T>(static_cast<T*>(data));
}

// The answer's body as GBytes that own it, without a copy.
GBytes* body_bytes(std::variant<std::string, Bytes>&& body) {
  return std::visit(
      [](auto&& value) -> GBytes* {
        using T = std::decay_t<decltype(value)>;
        // The move comes before data() is read: a short string keeps its characters inside the
        // object itself, so a pointer taken from the old one would not follow it. The GBytes then
        // frees the holder through free_holder.
        auto holder = std::make_unique<T>(std::move(value));
        const void* data = holder->data();
        const std::size_t size = holder->size();
        return g_bytes_new_with_free_func(data, size, free_holder<T>, holder.release());
      },
      std::move(body));
}

// Finishes `request` with `answer`. Main thread only. The content type goes
// into the HTTP headers too: that is the only place the page reads it from.
void finish(WebKitURISchemeRequest* request, Answer answer, const std::string* csp = nullptr) {
  GBytes* bytes = body_bytes(std::move(answer.body));
  // The length is read while this function still holds its reference; after the unref below, only
  // the stream keeps the bytes alive.
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  Ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  const std::string type(answer.content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (csp) soup_message_headers_replace(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Brings an answer back to the main thread and finishes the request there.
void finish_on_main(MainRef<WebKitURISchemeRequest> request, Answer answer, const std::string* csp = nullptr) {
  // The request and the answer move into the closure, but csp stays a plain pointer, so its string
  // must still exist when the main loop gets to it.
  invoke_main([request = std::move(request), answer = std::move(answer), csp]() mutable {
    finish(request.get(), std::move(answer), csp);
  });
}

// The request of one command call, owned until its answer is handed over.
// The command's answer may come from any thread, exactly once; a call that
// ends without one is still answered, so the page's promise never hangs.
class PendingCall {
 public:
  PendingCall(MainRef<WebKitURISchemeRequest> request, ChannelTrace::Call stamps)
      : stamps(stamps), request_(request.release()) {}
  ~PendingCall() {
    // The exchange decides between this and take(): whoever gets the pointer owns the request, and
    // the other sees null. After a normal answer nothing is left here, so no second answer is
    // sent.
    if (auto* left = request_.exchange(nullptr)) {
      finish_on_main(MainRef<WebKitURISchemeRequest>(left),
                     text_answer(400, "the command ended without an answer"));
    }
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // Empty when the request was taken before; callers must check for that.
  MainRef<WebKitURISchemeRequest> take() { return MainRef<WebKitURISchemeRequest>(request_.exchange(nullptr)); }

  const ChannelTrace::Call stamps;  // of the trace switch

 private:
  std::atomic<WebKitURISchemeRequest*> request_;
};

// A command request whose body is being read.
struct Incoming {
  Server& server;
  MainRef<WebKitURISchemeRequest> request;
  std::string command;
  HeaderList headers;
  Ref<GInputStream> stream;
  Bytes body;
  // Bytes of body that hold data. During a read body is longer than this, and the difference is
  // the size of the step being waited for.
  std::size_t filled = 0;
  ChannelTrace::Call stamps{};
};

void run_command(std::unique_ptr<Incoming> in) {
  // Cuts off the part of the last step that was never filled, so the command sees only bytes that
  // arrived.
  in->body.resize(in->filled);
  auto req = build_request(std::move(in->command), in->headers, std::move(in->body));
  if (!req) {
    finish(in->request.get(), text_answer(400, req.error()));
    return;
  }
  if (trace().on()) in->stamps.read = ChannelTrace::Clock::now();
  // The callback shares ownership of the pending call. If it is destroyed without having been
  // called, the last owner's destructor sends the 400 answer.
  auto pending = std::make_shared<PendingCall>(std::move(in->request), in->stamps);
  dispatch_command(in->server.ctx, std::move(*req), [pending](Reply reply) {
    auto request = pending->take();
    if (!request) return;  // answered already
    // The answer is encoded here, on the thread that made it.
    if (!trace().on()) return finish_on_main(std::move(request), answer_for(std::move(reply)));
    // A copy, because the shared stamps are const; the later times are filled in on the copy that
    // travels with the answer.
    auto stamps = pending->stamps;
    stamps.started = Db::task_began();
    stamps.answered = ChannelTrace::Clock::now();
    stamps.at_once = on_main_thread();
    invoke_main([request = std::move(request), answer = answer_for(std::move(reply)), stamps]() mutable {
      stamps.resumed = ChannelTrace::Clock::now();
      finish(request.get(), std::move(answer));
      trace().add(stamps, ChannelTrace::Clock::now());
    });
  });
}

// The body is read straight into the request's bytes (next_body_read says
// how much at a time), and refused once it passes the channel's limit.
void read_body(std::unique_ptr<Incoming> in);

void body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that read_body released into the callback. From here each path either
  // finishes the request or passes the whole state on.
  std::unique_ptr<Incoming> in(static_cast<Incoming*>(data));
  gsize n = 0;
  GError* raw_error = nullptr;
  const bool ok = g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &n, &raw_error);
  ErrorPtr error(raw_error);
  if (!ok) {
    finish(in->request.get(),
           text_answer(400, std::string("could not read the request: ") + (error ? error->message : "unknown error")));
    return;
  }
  // A short read marks the end of the body. With a step of 100 and a body of 130 bytes, the first
  // read brings 100 and asks again, the second brings 30 and runs the command. A body of exactly
  // 100 needs a second read that brings 0.
  const std::size_t asked = in->body.size() - in->filled;
  in->filled += n;
  if (n < asked) {  // the end of the body
    in->stream.reset();
    run_command(std::move(in));
    return;
  }
  read_body(std::move(in));
}

void read_body(std::unique_ptr<Incoming> in) {
  const auto next = next_body_read(in->filled);
  // No step is given once the limit is passed. The request is then refused without reading on, and
  // the command is never built.
  if (!next) {
    in->stream.reset();
    finish(in->request.get(), text_answer(400, body_too_large_text()));
    return;
  }
  const std::size_t step = *next;
  in->body.resize(in->filled + step);
  // These pointers are taken before the call because in.release() is one of its arguments and the
  // order of evaluation is not fixed. They are also taken after the resize, which may move the
  // buffer; it must not be resized again until body_chunk runs.
  GInputStream* stream = in->stream.get();
  std::uint8_t* into = in->body.data() + in->filled;
  g_input_stream_read_all_async(stream, into, step, G_PRIORITY_DEFAULT, nullptr, body_chunk, in.release());
}

void collect_header(const char* name, const char* value, gpointer data) {
  static_cast<HeaderList*>(data)->emplace_back(name, value);
}

// Gives nothing when there are no headers or the name is absent. The view points into the header's
// own text, so it must not outlive the headers.
std::optional<std::string_view> header_value(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (!value) return std::nullopt;
  return std::string_view(value);
}

void serve_command(Server& server, WebKitURISchemeRequest* request, std::string command) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    finish(request, text_answer(405, "commands are sent with POST"));
    return;
  }
  // Only the main window's page may call commands: its web view, and a
  // document of the app's own origin.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // Frames inside a page share its web view, so the view alone does not tell the app's document
  // from an embedded one; the Origin and Referer headers settle that.
  if (!view || view != server.platform.view() ||
      !from_app_origin(header_value(headers, "Origin"), header_value(headers, "Referer"))) {
    finish(request, text_answer(403, "commands are answered only for the app's own page"));
    return;
  }

  // The extra reference keeps the request alive after this handler returns, since the body and the
  // reply arrive later.
  auto in = std::make_unique<Incoming>(Incoming{server, ref_main(request), std::move(command), {}, nullptr, {}});
  if (trace().on()) in->stamps.received = ChannelTrace::Clock::now();
  if (headers) soup_message_headers_foreach(headers, collect_header, &in->headers);
  // The returned stream is already an owned reference, so it is adopted without taking another. A
  // request without a body gives null and runs at once with empty bytes.
  in->stream.reset(webkit_uri_scheme_request_get_http_body(request));
  if (!in->stream) {
    run_command(std::move(in));
    return;
  }
  read_body(std::move(in));
}

void serve_asset(Server& server, WebKitURISchemeRequest* request, std::string path) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // An unknown method is let through here as a read, while serve_command refuses it.
  if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    finish(request, text_answer(405, "the app's files are read with GET"));
    return;
  }
  if (path.empty() || path == "/") path = "/index.html";
  const Asset* asset = find_asset(path);
  if (!asset) {
    finish(request, text_answer(404, "not found"));
    return;
  }
  // Decompressing the larger files (the word lists) takes a while: off the
  // main thread.
  asio::post(server.ctx.pool, [&server, asset, request = ref_main(request)]() mutable {
    auto bytes = asset_bytes(*asset);
    if (!bytes) {
      finish_on_main(std::move(request), text_answer(500, bytes.error()));
      return;
    }
    // Only the entry document carries the policy header; other assets go out without it.
    const bool entry = asset->path == "/index.html";
    finish_on_main(std::move(request), Answer{200, content_type_for(asset->path), std::move(*bytes)},
                   entry ? &server.csp : nullptr);
  });
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  Server& server = *static_cast<Server*>(data);
  GError* raw_error = nullptr;
  // The path is kept percent-encoded so that ipc_command sees it as sent and an asset path is
  // decoded exactly once: /a%2520b becomes /a%20b, not "/a b".
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, &raw_error);
  ErrorPtr error(raw_error);
  if (!uri) {
    finish(request, text_answer(400, "not a usable address"));
    return;
  }
  const char* host = g_uri_get_host(uri);
  // A port of -1 means the address names none. An explicit port or user info makes it a different
  // address, answered with 404 even when the host matches.
  const bool ours = host && std::string_view(host) == kHost && g_uri_get_port(uri) == -1 && !g_uri_get_userinfo(uri);
  // Copied, because the parsed address owns the text and is freed on the next line.
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  if (!ours) {
    finish(request, text_answer(404, "not found"));
    return;
  }
  if (auto command = ipc_command(path)) {
    serve_command(server, request, std::move(*command));
    return;
  }
  serve_asset(server, request, percent_decode(path));
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, Context& ctx, GtkPlatform& platform) {
  const std::string scheme(kScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The web context takes this over and frees it through free_holder when it drops the handler, so
  // on_request may use it without owning it.
  auto server = std::make_unique<Server>(Server{ctx, platform, content_security_policy()});
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_request, server.release(),
                                         free_holder<Server>);
}

}  // namespace varnoke::gtk
