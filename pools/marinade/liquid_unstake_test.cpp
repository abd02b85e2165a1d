#include "pools/marinade/liquid_unstake.h"

#include <gtest/gtest.h>

#include "pools/common/vectors_testing.h"

#include <limits>
#include <string>

namespace kestrom::pools::marinade {
namespace {

// 1 mSOL = 1.1 SOL, fee from 300 down to 30 basis points towards a 10,000 SOL target.
MarinadeStateAccount example_state() {
  MarinadeStateAccount s;
  s.total_active_balance = 1'100'000'000'000;
  s.msol_supply = 1'000'000'000'000;
  s.lp_liquidity_target = 10'000'000'000'000;
  s.lp_min_fee = 30;
  s.lp_max_fee = 300;
  s.rent_exempt_for_token_acc = 2'039'280;
  return s;
}
constexpr std::uint64_t kSolLeg = 5'000'002'039'280;

std::string error_of(const auto& result) {
  return result ? "ok" : result.error().message();
}

TEST(MarinadeLiquidUnstake, FeeFallsTowardsTheLiquidityTarget) {
  const MarinadeStateAccount s = example_state();
  // 4,998,900 SOL left: 300 - floor(270 * 0.49989) = 166 basis points.
  EXPECT_EQ(
      quote_liquid_unstake(s, kSolLeg, 1'000'000'000),
      (LiquidUnstakeQuote{.lamports_out = 1'081'740'000, .msol_fee = 16'600'000, .fee_bps = 166}));
  // At or above the target: the minimum.
  EXPECT_EQ(quote_liquid_unstake(s, 12'000'000'000'000, 1'000'000'000)->fee_bps, 30u);
  EXPECT_EQ(linear_fee_bps(s, s.lp_liquidity_target), 30u);
  EXPECT_EQ(linear_fee_bps(s, s.lp_liquidity_target - 1), 31u);
  EXPECT_EQ(linear_fee_bps(s, 0), 300u);

  // A gross value at or beyond the available SOL takes the maximum; the net payout then fits
  // beside the rent reserve, or the quote is refused.
  const std::uint64_t leg = s.rent_exempt_for_token_acc + 1'100'000'000;
  const auto at_max = quote_liquid_unstake(s, leg, 1'000'000'000);
  ASSERT_TRUE(at_max);
  EXPECT_EQ(at_max->fee_bps, 300u);
  EXPECT_EQ(at_max->msol_fee, 30'000'000u);
  EXPECT_EQ(at_max->lamports_out, 1'067'000'000u);
  EXPECT_EQ(
      error_of(quote_liquid_unstake(s, s.rent_exempt_for_token_acc + 1'066'999'999, 1'000'000'000)),
      "Insufficient liquidity");
  // Before the first update the leg is empty.
  EXPECT_EQ(error_of(quote_liquid_unstake(s, 0, 1)), "Insufficient liquidity");

  // A minimum above the maximum leaves the fee at the maximum below the target.
  MarinadeStateAccount inverted = s;
  inverted.lp_min_fee = 400;
  EXPECT_EQ(linear_fee_bps(inverted, 1), 300u);
}

TEST(MarinadeLiquidUnstake, MsolPrice) {
  MarinadeStateAccount s = example_state();
  EXPECT_EQ(lamports_for_msol(s, 1'000'000'000), 1'100'000'000u);
  s.circulating_ticket_balance = 100'000'000'000;  // tickets leave the backing
  EXPECT_EQ(lamports_for_msol(s, 1'000'000'000), 1'000'000'000u);
  s.msol_supply = 0;
  EXPECT_EQ(lamports_for_msol(s, 7), 7u);
  s = example_state();
  s.msol_supply = 1;
  EXPECT_EQ(error_of(lamports_for_msol(s, std::numeric_limits<std::uint64_t>::max())),
            "Marinade CommonError CalculationFailure");
  s.emergency_cooling_down = std::numeric_limits<std::uint64_t>::max();
  s.delayed_unstake_cooling_down = 1;
  EXPECT_EQ(error_of(lamports_for_msol(s, 1)), "Total cooling down overflow");
  EXPECT_EQ(liq_pool_sol_leg_address(MARINADE_STATE), MARINADE_LIQ_POOL_SOL_LEG);
}

// The fee and the mSOL value against the Marinade SDK's own helpers (unstakeNowFeeBp and the
// proportional value the program prices mSOL with).
TEST(MarinadeLiquidUnstake, MatchesTheMarinadeSdk) {
  const auto path =
      pools::testing::source_root() / "pools/marinade/testdata/liquid_unstake_vectors.txt";
  const auto fees = pools::testing::load_vector_lines(path, "fee");
  ASSERT_EQ(fees.size(), 300u);
  for (const auto& v : fees) {
    MarinadeStateAccount s;
    s.lp_min_fee = static_cast<std::uint32_t>(std::stoul(v[0]));
    s.lp_max_fee = static_cast<std::uint32_t>(std::stoul(v[1]));
    s.lp_liquidity_target = std::stoull(v[2]);
    EXPECT_EQ(unstake_now_fee_bps(s, std::stoull(v[3]), std::stoull(v[4])), std::stoul(v[5]))
        << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << " " << v[4];
  }
  const auto values = pools::testing::load_vector_lines(path, "value");
  ASSERT_EQ(values.size(), 192u);
  for (const auto& v : values) {
    MarinadeStateAccount s;
    s.total_active_balance = std::stoull(v[1]);
    s.msol_supply = std::stoull(v[2]);
    EXPECT_EQ(lamports_for_msol(s, std::stoull(v[0])), std::stoull(v[3])) << v[0];
  }
}

}  // namespace
}  // namespace kestrom::pools::marinade
