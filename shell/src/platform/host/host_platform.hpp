// The platform of the loopback test host: no window and no main loop. What
// the desktop would show or do is recorded for the tests instead.
#pragma once

#include <functional>

#include "platform/host/test_records.hpp"
#include "platform/platform.hpp"

namespace varnoke::host {

class HostPlatform final : public Platform {
 public:
  // `on_exit` ends the host's server with the given exit code; it is called
  // from whatever thread asked to exit.
  HostPlatform(TestRecords& records, std::function<void(int)> on_exit)
      : records_(records), on_exit_(std::move(on_exit)) {}

  // The host has no main thread: `fn` runs at once on the calling thread.
  void post_main(std::function<void()> fn) override { fn(); }

  // There is no page to run the script in; it is recorded as "evals".
  void eval_script(const std::string& script) override { records_.record("evals", Json(script)); }

  void exit(int code) override { on_exit_(code); }

  // The desktop services are recorded, each under its own kind. A test may
  // script the next answer of a kind: an error text (a JSON string) for
  // "notifications", "opened", "revealed" and "prints"; for "saves" the
  // chosen path (a string), null for a cancelled dialog, or {"error": text};
  // for "picks" (open dialogs, recorded as {"pick", "title", "filter"}) the
  // chosen paths (an array, or one string), null or {"error": text}.
  // Unscripted, every service succeeds and a dialog is cancelled.
  void notify(const std::string& title, const std::string& body, Done done) override {
    records_.record("notifications", Json{{"title", title}, {"body", body}});
    done(scripted("notifications"));
  }
  void open_uri(const std::string& uri, Done done) override {
    records_.record("opened", Json(uri));
    done(scripted("opened"));
  }
  void reveal(const std::filesystem::path& item, Done done) override {
    records_.record("revealed", Json(item.string()));
    done(scripted("revealed"));
  }
  void save_dialog(const std::string&, const std::string& suggested, Chosen done) override {
    records_.record("saves", Json(suggested));
    auto answer = records_.next_answer("saves");
    if (answer && answer->is_string()) return done(std::filesystem::path(answer->get<std::string>()));
    if (answer && answer->is_object() && answer->contains("error") && (*answer)["error"].is_string())
      return done(fail((*answer)["error"].get<std::string>()));
    done(std::optional<std::filesystem::path>{});
  }
  void open_dialog(const OpenDialog& what, Opened done) override {
    using PathList = std::vector<std::filesystem::path>;
    static constexpr const char* kPicks[] = {"files", "file", "folder"};
    records_.record("picks", Json{{"pick", kPicks[static_cast<int>(what.pick)]},
                                  {"title", what.title},
                                  {"filter", what.extensions}});
    auto answer = records_.next_answer("picks");
    if (answer && answer->is_string()) return done(std::optional<PathList>(PathList{answer->get<std::string>()}));
    if (answer && answer->is_array()) {
      PathList paths;
      for (const Json& item : *answer) {
        if (item.is_string()) paths.emplace_back(item.get<std::string>());
      }
      return done(std::optional<PathList>(std::move(paths)));
    }
    if (answer && answer->is_object() && answer->contains("error") && (*answer)["error"].is_string())
      return done(fail((*answer)["error"].get<std::string>()));
    done(std::optional<PathList>{});
  }
  void print_page(Done done) override {
    records_.record("prints", Json(nullptr));
    done(scripted("prints"));
  }
  // The host stands in for a main window that is always there.
  bool present_main() override {
    records_.record("presented", Json(nullptr));
    return true;
  }
  void restart() override {
    records_.record("restarts", Json(nullptr));
    exit(0);
  }

 private:
  Status scripted(std::string_view kind) {
    auto answer = records_.next_answer(kind);
    if (answer && answer->is_string()) return fail(answer->get<std::string>());
    return {};
  }

  TestRecords& records_;
  std::function<void(int)> on_exit_;
};

}  // namespace varnoke::host
