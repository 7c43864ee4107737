// What a command receives: the managed states, the platform and the pool
// that runs the asynchronous commands.
#pragma once

#include <asio/thread_pool.hpp>

#include "lib/states.hpp"
#include "platform/platform.hpp"

namespace varnoke {

struct Context {
  States& states;
  Platform& platform;
  asio::thread_pool& pool;
};

}  // namespace varnoke
