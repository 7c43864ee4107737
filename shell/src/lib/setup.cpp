/*
 * Prepares the data folder and then fills the shared states, stopping at the first failure. The
 * order matters: the folders must exist before the database is opened in them, and the file store
 * must exist before the write barrier captures it.
 */
#include "lib/setup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "db/db.hpp"
#include "files/exports.hpp"
#include "files/imports.hpp"
#include "files/mail_files.hpp"
#include "handoff/handoff.hpp"
#include "lib/secrets.hpp"
#include "net/net.hpp"
#include "oauth/loopback.hpp"

namespace varnoke {

namespace fs = std::filesystem;

namespace {

Status make_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return {};
}

}  // namespace

Status setup_states(States& states, const fs::path& data) {
  if (!fs::exists(data)) {
    if (auto made = make_dirs(data.parent_path()); !made) return made;
    // create_directories takes no mode, so the last folder is made with mkdir to be private from
    // the start. EEXIST means it appeared since the check above, which is fine.
    if (::mkdir(data.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  }
  const fs::path cache = data / "cache";
  if (auto made = make_dirs(data / "mail"); !made) return made;
  if (auto made = make_dirs(cache); !made) return made;
  std::error_code ignored;
  // Copies opened in earlier runs are dropped. Leftovers don't hinder the start, so an error here
  // is ignored.
  fs::remove_all(cache / "opened", ignored);

  auto db = Db::open((data / "index.sqlite").string());
  if (!db) return fail(db.error());
  states.db = std::move(*db);
  states.files = std::make_shared<MailFiles>(MailFiles{data / "mail"});
  // A row naming a message file commits only once the file is on the disk.
  states.db->set_write_barrier([files = states.files] { return files->flush(); });
  states.net = std::make_shared<net::Net>();
  states.loopback = std::make_shared<oauth::Loopback>();
  states.imports = std::make_shared<Imports>();
  states.exports = std::make_shared<Exports>();
  states.secrets = std::make_shared<Secrets>();
  if (!states.handoff) states.handoff = std::make_shared<handoff::Handoff>();
  states.paths = Paths{data, cache};
  return {};
}

}  // namespace varnoke
