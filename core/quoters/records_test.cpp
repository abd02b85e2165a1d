/*
 * Checks request defaults and bounds: slippage starts at 50, an absent intermediate-token
 * restriction counts as true, the top-quotes count falls back to 1 outside 1 to 3, and hop limits
 * are clamped to MAX_ROUTE_HOPS.
 */
#include "core/quoters/records.h"

#include <gtest/gtest.h>

namespace kestrom::core {
namespace {

TEST(QuoteRequest, DefaultsOfOptionalFields) {
  QuoteRequest request;
  EXPECT_EQ(request.slippage_bps, 50);
  EXPECT_TRUE(request.restricts_intermediate_tokens());
  request.restrict_intermediate_tokens = false;
  EXPECT_FALSE(request.restricts_intermediate_tokens());

  // 1, 2 and 3 are used as given; absent, 0 and anything above 3 count as 1.
  const std::vector<std::pair<std::optional<std::uint8_t>, std::uint8_t>> top = {
      {std::nullopt, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {255, 1}};
  for (const auto& [given, used] : top) {
    request.get_top_number_of_quotes = given;
    // The streamed value names the failing case; an absent count prints as 0.
    EXPECT_EQ(request.top_number_of_quotes(), used) << int(given.value_or(0));
  }
}

TEST(MaxHops, RequestedLimitsAboveFourAreClamped) {
  EXPECT_EQ(clamp_max_hops(0), 0u);
  EXPECT_EQ(clamp_max_hops(3), 3u);
  EXPECT_EQ(clamp_max_hops(4), 4u);
  EXPECT_EQ(clamp_max_hops(5), 4u);
  // Even UINT64_MAX clamps to 4, since the clamp only compares and never adds.
  EXPECT_EQ(clamp_max_hops(UINT64_MAX), 4u);
}

}  // namespace
}  // namespace kestrom::core
