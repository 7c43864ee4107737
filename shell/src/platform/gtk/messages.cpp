#include "platform/gtk/messages.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <string_view>

#include <openssl/rand.h>

#include "db/db.hpp"
#include "lib/dispatch.hpp"
#include "platform/gtk/channel_rules.hpp"
#include "platform/gtk/channel_trace.hpp"
#include "platform/gtk/main_thread.hpp"

namespace varnoke::gtk {

namespace {

constexpr std::string_view kRefused = "commands are answered only for the app's own page";

struct Channel {
  Context& ctx;
  GtkPlatform& platform;
  std::string key;
};

ChannelTrace& trace() {
  static ChannelTrace t("message");
  return t;
}

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const {
    if (r) webkit_script_message_reply_unref(r);
  }
};
using ReplyRef = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// Hands `text` to the page. Main thread only.
void send(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  Ref<JSCValue> value(jsc_value_new_string(js, text.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

// The reply of one call and the script context its answer is made in, both
// only touched on the main thread. A call that ends without an answer is
// still answered, so the page's promise never hangs.
class PendingMessage {
 public:
  PendingMessage(ReplyRef reply, Ref<JSCContext> js, ChannelTrace::Call stamps)
      : reply_(std::move(reply)), js_(std::move(js)), stamps_(stamps) {}
  ~PendingMessage() {
    if (!answered_.exchange(true)) answer(message_answer(text_answer(400, "the command ended without an answer")));
  }
  PendingMessage(const PendingMessage&) = delete;
  PendingMessage& operator=(const PendingMessage&) = delete;

  // From any thread, once; later answers are dropped.
  void answer_once(std::string text) {
    if (answered_.exchange(true)) return;
    answer(std::move(text));
  }

 private:
  void answer(std::string text) {
    if (trace().on()) {
      stamps_.started = Db::task_began();
      stamps_.answered = ChannelTrace::Clock::now();
      stamps_.at_once = on_main_thread();
    }
    // The reply and the context move into the closure, which runs (and is
    // destroyed) on the main thread.
    invoke_main([reply = std::move(reply_), js = std::move(js_), text = std::move(text), stamps = stamps_]() mutable {
      if (trace().on()) stamps.resumed = ChannelTrace::Clock::now();
      send(reply.get(), js.get(), text);
      trace().add(stamps, ChannelTrace::Clock::now());
    });
  }

  ReplyRef reply_;
  Ref<JSCContext> js_;
  ChannelTrace::Call stamps_;
  std::atomic<bool> answered_{false};
};

// The main web view, when `content` is its manager and its page is on the
// app's origin.
bool from_main_page(Channel& channel, WebKitUserContentManager* content) {
  WebKitWebView* view = channel.platform.view();
  if (!view || webkit_web_view_get_user_content_manager(view) != content) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri && on_app_origin(uri);
}

gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  Channel& channel = *static_cast<Channel*>(data);
  ChannelTrace::Call stamps{};
  if (trace().on()) stamps.received = ChannelTrace::Clock::now();
  JSCContext* js = jsc_value_get_context(value);
  std::optional<MessageCall> call;
  GBytes* raw = nullptr;
  if (from_main_page(channel, content) && jsc_value_is_string(value)) {
    raw = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(raw, &size));
    call = read_message_call(std::string_view(bytes ? bytes : "", size), channel.key);
  }
  if (!call) {
    if (raw) g_bytes_unref(raw);
    send(reply, js, message_answer(text_answer(403, std::string(kRefused))));
    return TRUE;
  }
  auto req = message_request(*call);
  g_bytes_unref(raw);
  if (!req) {
    send(reply, js, message_answer(text_answer(400, req.error())));
    return TRUE;
  }
  if (trace().on()) stamps.read = ChannelTrace::Clock::now();
  auto pending = std::make_shared<PendingMessage>(ReplyRef(webkit_script_message_reply_ref(reply)),
                                                  Ref<JSCContext>(JSC_CONTEXT(g_object_ref(js))), stamps);
  dispatch_command(channel.ctx, std::move(*req), [pending](Reply answer) {
    // Encoded here, on the thread that made the answer.
    pending->answer_once(message_answer(answer_for(std::move(answer))));
  });
  return TRUE;
}

void free_channel(gpointer data, GClosure*) { std::unique_ptr<Channel>(static_cast<Channel*>(data)); }

Result<std::string> random_key() {
  std::array<unsigned char, 24> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail("no random bytes for the channel key");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

}  // namespace

Result<std::string> register_message_channel(WebKitUserContentManager* content, Context& ctx,
                                             GtkPlatform& platform) {
  auto key = random_key();
  if (!key) return fail(key.error());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr))
    return fail("could not register the page's message channel");
  auto channel = std::make_unique<Channel>(Channel{ctx, platform, *key});
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message), channel.release(), free_channel,
                        G_CONNECT_DEFAULT);
  // Read (and removed) by the bridge script, which runs right after it.
  return "Object.defineProperty(globalThis, \"__VARNOKE_CHANNEL__\", { value: { handler: \"" +
         std::string(kMessageHandler) + "\", key: \"" + *key + "\" }, configurable: true });\n";
}

}  // namespace varnoke::gtk
