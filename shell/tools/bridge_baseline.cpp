// What any command channel can reach in this machine's WebKitGTK: a bare web
// view whose page calls two native handlers that answer at once, a script
// message handler with a reply and a custom-scheme POST. Prints one JSON
// line: round trips per second of each, one at a time and 8 in flight.
//
//   varnoke-bridge-baseline [--quick]
//
// Needs a display (run it under xvfb-run, as bench/bridge/run does).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

// The size of a small db_query answer: one row of three columns.
constexpr std::string_view kRow = R"([{"a":"row one","b":42,"id":1}])";
// Loaded from the bare scheme itself, so the script's relative fetch of /ipc/db_query goes back to
// on_scheme.
constexpr std::string_view kPage = "<!doctype html><meta charset=utf-8><title>baseline</title><p>baseline";

// The page's side: the same rate loop as bench/bridge/workload.js, with a
// request of the size of a small db_query.
constexpr std::string_view kScript = R"JS(
const now = () => performance.now();
const request = JSON.stringify({ sql: "SELECT id, a, b FROM bench_table WHERE id = ?", params: [1] });
async function rate(ms, parallel, call) {
  let done = 0;
  const start = now();
  const end = start + ms;
  async function lane() {
    while (now() < end) {
      const rows = JSON.parse(await call());
      if (rows[0].b !== 42) throw new Error("wrong answer");
      done++;
    }
  }
  await Promise.all(Array.from({ length: parallel }, lane));
  return done / ((now() - start) / 1000);
}
const handler = () => window.webkit.messageHandlers.bare.postMessage("db_query\n" + request);
const scheme = async () => {
  const r = await fetch("/ipc/db_query", { method: "POST", headers: { "content-type": "application/json" }, body: request });
  return await r.text();
};
await rate(200, 1, handler);
await rate(200, 1, scheme);
return {
  handlerPerSecond: await rate(ms, 1, handler),
  handlerPerSecondParallel8: await rate(ms, 8, handler),
  schemePerSecond: await rate(ms, 1, scheme),
  schemePerSecondParallel8: await rate(ms, 8, scheme),
};
)JS";

// Lives on main's stack and is passed to the callbacks by address, which holds because main stays
// in the loop until script_done quits it. The code starts as failure, and only a script that
// returned a value sets it to 0.
struct Run {
  GMainLoop* loop = nullptr;
  int code = 1;
  int ms = 2000;
};

// The stream does not copy the bytes and has no free function, so body has to outlive the request.
// Both callers pass static text.
void answer(WebKitURISchemeRequest* request, std::string_view body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Answers from constants without reading the POST body, so the measured time is that of the
// channel and not of any work behind it.
void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with("/ipc/")) answer(request, kRow, "application/json");
  else answer(request, kPage, "text/html");
}

// Replies with the row as a string, not an object, so the script parses JSON here just as it does
// for the text from fetch. The message itself is not looked at.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // kRow views a literal, so it ends in a NUL.
  JSCValue* row = jsc_value_new_string(jsc_value_get_context(value), kRow.data());
  webkit_script_message_reply_return_value(reply, row);
  g_object_unref(row);
  // TRUE tells WebKit that the message was handled and its reply given.
  return TRUE;
}

void script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  GError* error = nullptr;
  // Gives null when the script throws or its promise is rejected, for example by the "wrong
  // answer" check, and error then says why.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    char* json = jsc_value_to_json(value, 0);
    // An indent of 0 keeps the JSON on one line.
    std::printf("%s\n", json ? json : "null");
    g_free(json);
    g_object_unref(value);
    run.code = 0;
  } else {
    std::fprintf(stderr, "bridge baseline: %s\n", error ? error->message : "the script failed");
    if (error) g_error_free(error);
  }
  // Reached on success and on failure, since nothing else ends the loop.
  g_main_loop_quit(run.loop);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // The signal also comes for earlier stages of the load, and the script must run once, on the
  // finished page.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto& run = *static_cast<Run*>(data);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // The key becomes the name of a variable inside the script, so it has to stay "ms" as the rate
  // calls use it.
  g_variant_dict_insert(&args, "ms", "i", run.ms);
  GVariant* vars = g_variant_dict_end(&args);
  // The script is the body of an async function, so script_done runs only after all its rates are
  // measured. With 2000 ms that is four runs and two warm-ups of 200 ms, about 8.4 seconds, and
  // with --quick about 2.4.
  webkit_web_view_call_async_javascript_function(view, kScript.data(), static_cast<gssize>(kScript.size()), vars,
                                                 nullptr, nullptr, nullptr, script_done, &run);
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) run.ms = 500;
    else {
      std::fprintf(stderr, "usage: varnoke-bridge-baseline [--quick]\n");
      // Wrong usage gives 2, apart from the 1 of a failed measurement.
      return 2;
    }
  }
  gtk_init();
  run.loop = g_main_loop_new(nullptr, FALSE);

  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Without these two registrations WebKit would treat pages and requests of an unknown scheme
  // more strictly than those of a secure web origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_web_context_register_uri_scheme(context, "bare", on_scheme, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name has to match messageHandlers.bare in the script and the detail after the colons in
  // the signal below.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);

  // Both properties can be set only while the view is constructed, so the context and the content
  // manager are prepared first.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_child(GTK_WINDOW(window), view);
  // Connected before the load starts, so the finished event that launches the script is not
  // missed.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_window_present(GTK_WINDOW(window));

  g_main_loop_run(run.loop);
  // Takes the view down with the window before main drops its own references to the content
  // manager and the context.
  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(content);
  g_object_unref(context);
  g_main_loop_unref(run.loop);
  return run.code;
}
