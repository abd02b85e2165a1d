// Exact-in quotes of random pools against Meteora's own @meteora-ag/dynamic-bonding-curve-sdk
// (testdata/gen): each base-fee mode, the dynamic fee on and off, both collect-fee modes, both
// directions, curves of one to six points, the pool at a point's price, and buys that take
// nearly the whole curve. Where the SDK refuses a buy that runs past the last point, the chain
// swallows a remainder up to a fifth of the migration threshold (here the whole u64 range), so
// those lines are counted apart: ours must then have walked the whole curve. So are the lines
// whose amounts the SDK's unbounded integers carry beyond 64 bits, where the chain overflows.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "pools/common/vectors_testing.h"
#include "pools/dynamic_bonding_curve/swap.h"

namespace kestrom::pools::dynamic_bonding_curve {
namespace {

using pools::testing::load_vector_lines;

u128 u128_of(const std::string& text) {
  u128 v = 0;
  for (const char c : text) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}
std::uint64_t u64_of(const std::string& text) {
  return static_cast<std::uint64_t>(u128_of(text));
}

TEST(DbcSdkVectors, ExactInQuotes) {
  const auto lines = load_vector_lines(
      pools::testing::source_root() / "pools/dynamic_bonding_curve/testdata/sdk_vectors.txt",
      "swap");
  ASSERT_FALSE(lines.empty());
  std::size_t compared = 0, matched = 0, refused = 0, beyond_u64 = 0;
  for (const auto& f : lines) {
    VirtualPool pool;
    PoolConfig config;
    std::size_t at = 0;
    BaseFeeParameters& base = config.pool_fees.base_fee;
    base.base_fee_mode = static_cast<std::uint8_t>(u64_of(f[at++]));
    base.cliff_fee_numerator = u64_of(f[at++]);
    base.first_factor = static_cast<std::uint16_t>(u64_of(f[at++]));
    base.second_factor = u64_of(f[at++]);
    base.third_factor = u64_of(f[at++]);
    DynamicFeeParameters& dynamic = config.pool_fees.dynamic_fee;
    dynamic.enabled = f[at++] == "1";
    dynamic.variable_fee_control = static_cast<std::uint32_t>(u64_of(f[at++]));
    dynamic.bin_step = static_cast<std::uint16_t>(u64_of(f[at++]));
    pool.volatility_tracker.volatility_accumulator = u128_of(f[at++]);
    config.collect_fee_mode = static_cast<std::uint8_t>(u64_of(f[at++]));
    pool.activation_point = u64_of(f[at++]);
    const std::uint64_t current_point = u64_of(f[at++]);
    pool.sqrt_price = u128_of(f[at++]);
    const std::size_t points = u64_of(f[at++]);
    for (std::size_t i = 0; i < points; ++i) {
      config.curve[i].sqrt_price = u128_of(f[at++]);
      config.curve[i].liquidity = u128_of(f[at++]);
    }
    const bool input_is_base = f[at++] == "1";
    const std::uint64_t amount = u64_of(f[at++]);
    config.pool_fees.protocol_fee_percent = 20;
    config.pool_fees.referral_fee_percent = 20;
    config.migration_quote_threshold = UINT64_MAX;
    config.activation_type = 0;  // the point is the slot

    const auto ours = dbc_swap_quote(pool, config, input_is_base, 0, current_point, amount, false);
    std::string line;
    for (const auto& w : f) line += w + " ";
    if (f[at] == "refused") {
      ++refused;
      ASSERT_FALSE(input_is_base) << line;
      ASSERT_TRUE(ours) << line << ": " << ours.error().message();
      EXPECT_EQ(ours->next_sqrt_price, config.curve[points - 1].sqrt_price) << line;
      continue;
    }
    bool beyond = false;
    for (std::size_t k = 1; k <= 6; ++k)
      if (k != 3 && u128_of(f[at + k]) > UINT64_MAX) beyond = true;
    if (beyond) {
      // The SDK's integers are unbounded; the chain's 64-bit amounts overflow.
      ++beyond_u64;
      ASSERT_FALSE(ours) << line;
      EXPECT_TRUE(is_dbc_error(ours.error(), DbcErrorCode::MathOverflow)) << line;
      continue;
    }
    ++compared;
    ASSERT_TRUE(ours) << line << ": " << ours.error().message();
    const SwapResult want{.next_sqrt_price = u128_of(f[at + 3]),
                          .actual_input_amount = u64_of(f[at + 2]),
                          .output_amount = u64_of(f[at + 1]),
                          .trading_fee = u64_of(f[at + 4]),
                          .protocol_fee = u64_of(f[at + 5]),
                          .referral_fee = u64_of(f[at + 6]),
                          .fee_numerator = ours->fee_numerator};
    EXPECT_EQ(*ours, want) << line << "\nours: " << math::U256(ours->next_sqrt_price).to_string()
                           << " " << ours->actual_input_amount << " " << ours->output_amount << " "
                           << ours->trading_fee << " " << ours->protocol_fee;
    if (*ours == want) ++matched;
  }
  std::printf(
      "Dynamic Bonding Curve SDK vectors: %zu compared, %zu matched, %zu buys past the "
      "curve the SDK refuses, %zu amounts beyond 64 bits\n",
      compared, matched, refused, beyond_u64);
  EXPECT_EQ(compared, matched);
}

}  // namespace
}  // namespace kestrom::pools::dynamic_bonding_curve
