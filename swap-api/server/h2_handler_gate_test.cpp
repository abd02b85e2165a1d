#include "swap-api/server/h2_handler_gate.h"

#include <cstddef>

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

constexpr std::size_t MiB = 1024 * 1024;

TEST(H2HandlerGateRule, WhatHoldsSmallAndLargeRequestsBack) {
  constexpr std::size_t BOUND = 4 * MiB;
  struct Case {
    const char* what;
    H2GateCounts counts;
    bool small_starts;
    bool large_starts;
  };
  // running, slots, on_socket, on_windows, forecast, bound
  const Case cases[] = {
      {"an idle connection", {0, 128, 0, 0, 0, BOUND}, true, true},
      {"no free slot", {128, 128, 0, 0, 0, BOUND}, false, false},
      // A 12 MiB request runs, expected to answer 24 MiB: its client's quotes go on.
      {"a running handler's forecast", {1, 128, 0, 0, 24 * MiB, BOUND}, true, false},
      // Users of a proxy read their long answers slowly: the stream windows hold them.
      {"answers waiting on stream windows", {0, 128, 0, 6 * MiB, 0, BOUND}, true, false},
      {"all of it under the bound", {3, 128, MiB, MiB, MiB, BOUND}, true, true},
      // The client stops reading its socket: nothing more is built for it.
      {"a socket that takes nothing", {0, 128, BOUND, 0, 0, BOUND}, false, false},
      {"a socket just under the bound", {0, 128, BOUND - 1, MiB, 0, BOUND}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h2_may_start(c.counts, true), c.small_starts) << c.what;
    EXPECT_EQ(h2_may_start(c.counts, false), c.large_starts) << c.what;
  }
}

}  // namespace
}  // namespace kestrom::api
