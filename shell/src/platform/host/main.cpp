// varnoke-host --data DIR: the shell's commands over loopback HTTP, for tests.
//
// Prints one line {"port":N,"token":"HEX"} once it accepts connections and
// runs until SIGTERM (or SIGINT), until its standard input closes, or until a
// command asks the platform to exit.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <asio/thread_pool.hpp>
#include <openssl/rand.h>

#include "lib/quit.hpp"
#include "lib/setup.hpp"
#include "lib/update_commands.hpp"
#include "platform/host/host_platform.hpp"
#include "platform/host/http_server.hpp"
#include "platform/host/routes.hpp"

namespace {

using namespace varnoke;

Result<std::string> random_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail("no random bytes for the token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

Result<std::string> data_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data" && i + 1 < argc) return std::string(argv[i + 1]);
  }
  return fail("usage: varnoke-host --data DIR");
}

// Blocks until SIGTERM or SIGINT arrives, standard input reaches its end or
// fails, or `wake` is written.
void wait_for_stop(int wake) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  const int signals = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  std::array<pollfd, 3> fds{pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{signals, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
  std::array<char, 4096> sink{};
  while (true) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0 || fds[2].revents != 0) break;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(STDIN_FILENO, sink.data(), sink.size());
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      continue;
    }
    if (fds[0].revents != 0) break;  // hang-up, error or no standard input at all
  }
  if (signals >= 0) close(signals);
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread inherits this mask, so only the stop watcher sees the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto data = data_argument(argc, argv);
  if (!data) {
    std::cerr << data.error() << "\n";
    return 2;
  }
  // --update-endpoint URL --update-key KEY --update-target FILE: the updater's
  // settings for tests of updates (the test host has none compiled in).
  {
    std::string endpoint, key, target;
    for (int i = 1; i + 1 < argc; ++i) {
      std::string_view arg = argv[i];
      if (arg == "--update-endpoint") endpoint = argv[++i];
      else if (arg == "--update-key") key = argv[++i];
      else if (arg == "--update-target") target = argv[++i];
    }
    if (!endpoint.empty() && !key.empty() && !target.empty()) set_update_settings(endpoint, key, target);
  }
  States states;
  states.quit = std::make_shared<QuitHook>();
  if (auto ready = setup_states(states, *data); !ready) {
    std::cerr << "Failed to setup app: " << ready.error() << "\n";
    return 1;
  }
  auto token = random_token();
  if (!token) {
    std::cerr << token.error() << "\n";
    return 1;
  }

  const int wake = eventfd(0, EFD_CLOEXEC);
  std::atomic<int> exit_code{0};
  host::TestRecords records;
  host::HostPlatform platform(records, [&](int code) {
    exit_code = code;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake, &one, sizeof one);
  });
  asio::thread_pool pool(8);
  Context ctx{states, platform, pool};
  host::InFlight in_flight;

  host::HttpServer server(host::make_router(ctx, records, in_flight, *token));
  auto port = server.listen_loopback();
  if (!port) {
    std::cerr << "varnoke-host: " << port.error() << "\n";
    return 1;
  }

  std::thread watcher([&] {
    wait_for_stop(wake);
    server.stop();
    // Idle keep-alive connections stay open until the process ends; running
    // commands get to answer first.
    if (in_flight.close_and_wait(std::chrono::seconds(10))) {
      pool.stop();
      pool.join();
      states = States{};  // closes the database
    }
    std::fflush(stdout);
    std::_Exit(exit_code);
  });

  std::printf("{\"port\":%u,\"token\":\"%s\"}\n", static_cast<unsigned>(*port), token->c_str());
  std::fflush(stdout);

  server.run();
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(wake, &one, sizeof one);
  watcher.join();
  return exit_code;
}
