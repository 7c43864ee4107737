// Helpers for the archive tests: a temporary folder, running the peers
// (python's zipfile, unzip, zipinfo, bsdtar) and patching fixture bytes.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace varnoke::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "varnoke-archive-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

struct Ran {
  int status = -1;
  std::string out;
};

// Runs a shell command line and collects its standard output and error.
inline Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) ran.out.append(buf, n);
  const int rc = ::pclose(pipe);
  ran.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return ran;
}

// Runs a python program given as text, with `arg` as sys.argv[1].
inline Ran python(const std::string& program, const fs::path& arg) {
  const fs::path script = fs::path(arg).concat(".py");
  std::ofstream(script) << program;
  Ran ran = run("python3 '" + script.string() + "' '" + arg.string() + "'");
  fs::remove(script);
  return ran;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Replaces every occurrence of `from` with `to` (same length) in a file.
inline int patch(const fs::path& p, std::string_view from, std::string_view to) {
  std::string bytes = slurp(p);
  int count = 0;
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
    ++count;
  }
  spit(p, bytes);
  return count;
}

}  // namespace varnoke::testing
