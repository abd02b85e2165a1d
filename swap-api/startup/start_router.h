#pragma once
// The router start-up: the options turned into the router's construction settings, the router
// built, its background thread started and awaited until it reports that it runs.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/router/background.h"
#include "core/router/router.h"
#include "core/router/router_new.h"
#include "swap-api/startup/config.h"

namespace kestrom::api {

struct StartedRouter {
  core::Router router;
  // The options, unchanged.
  Config config;
  // Runs router_background_thread until a stop is requested; joined on destruction.
  std::jthread background;
};

// The construction settings from the options (the market source, the dexes selection, the mint
// filter and the thread share of the CPU-bound pool); fails as the option interpretation does, or
// with "Cannot set dexes and exclude dexes at the same time".
Result<core::RouterNewInput> router_new_input(const Config& config);

// What a router background task that ended early leaves for the process:
// "Router background task \"<name>\" ended: <reason>".
using BackgroundFailed = std::function<void(std::string message)>;

// Builds the router and starts its background thread, logging each step under
// "kestrom_swap_api"; returns once the background thread has given its started signal. A
// background task that ends early (its ERROR line is logged by the background work) fails the
// start-up while it waits for that signal, and is handed to `background_failed` at any time.
boost::asio::awaitable<Result<StartedRouter>> start_router(Config config,
                                                           BackgroundFailed background_failed = {});

}  // namespace kestrom::api
