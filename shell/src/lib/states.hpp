// The managed states every command may use. Each is created once (by `run`
// or by setup), lives as long as the application and guards itself.
#pragma once

#include <filesystem>
#include <memory>

namespace varnoke {

class Db;
struct MailFiles;
namespace net {
class Net;
}
struct QuitHook;
namespace handoff {
class Handoff;
}
struct Secrets;
class Imports;
class Exports;
namespace oauth {
class Loopback;
}

// The data folder and its cache folder.
struct Paths {
  std::filesystem::path data;
  std::filesystem::path cache;
};

struct States {
  Paths paths;
  std::shared_ptr<Db> db;
  std::shared_ptr<MailFiles> files;
  // The socket bridge's connections.
  std::shared_ptr<net::Net> net;
  // The Secret Service is used (a marker; nothing is kept).
  std::shared_ptr<Secrets> secrets;
  // The OAuth loopback listeners.
  std::shared_ptr<oauth::Loopback> loopback;
  // Registered by the platform's start, before setup.
  std::shared_ptr<QuitHook> quit;
  // Open import sources and export sinks.
  std::shared_ptr<Imports> imports;
  std::shared_ptr<Exports> exports;
  // The hand-off queue; made by the platform's start (setup makes it when
  // the platform did not).
  std::shared_ptr<handoff::Handoff> handoff;
};

}  // namespace varnoke
