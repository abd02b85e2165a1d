/*
 * Checks both debug-text forms of an optional timestamp: empty prints "None", and negative seconds
 * print as given.
 */
#include "core/market_data/service_market.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrom::core {
namespace {

TEST(ServiceTimestamp, DebugText) {
  EXPECT_EQ(to_debug_string(std::optional<ServiceTimestamp>()), "None");
  EXPECT_EQ(to_debug_string(std::optional(ServiceTimestamp{-5, 7})),
            "Some(Timestamp { seconds: -5, nanos: 7 })");
}

}  // namespace
}  // namespace kestrom::core
