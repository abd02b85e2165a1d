#pragma once
// Test helper: what the quote and swap routes need around the API in tests: the router of the
// test market file made ready for swap building (the node double serving its accounts), a
// price tracker for quotes and a fake slippage service.

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "core/price_tracker.h"
#include "core/testing/fake_slippage_server.h"
#include "core/testing/swap_build_router.h"

namespace kestrom::api::testing {

struct SwapRoutesPeers {
  explicit SwapRoutesPeers(kestrom::testing::SwapBuildRouter built) : fixture(std::move(built)) {}
  ~SwapRoutesPeers() {
    slippage.stop();
    fixture.router().thread_pool->join();
  }
  SwapRoutesPeers(const SwapRoutesPeers&) = delete;
  SwapRoutesPeers& operator=(const SwapRoutesPeers&) = delete;

  kestrom::testing::SwapBuildRouter fixture;
  kestrom::testing::FakeSlippageServer slippage;
};

// The peers started, or null (with a test failure) when one of them could not start.
inline std::unique_ptr<SwapRoutesPeers> start_swap_routes_peers() {
  auto built = kestrom::testing::swap_build_router();
  EXPECT_TRUE(built) << built.error().full_message();
  if (!built) return nullptr;
  auto peers = std::make_unique<SwapRoutesPeers>(std::move(*built));
  core::Router& router = peers->fixture.router();
  router.price_tracker =
      std::make_shared<core::PriceTracker>(router.mint_repository->decimals_map());
  EXPECT_NE(peers->slippage.start(), 0);
  router.qwex_url = peers->slippage.url();
  return peers;
}

}  // namespace kestrom::api::testing
