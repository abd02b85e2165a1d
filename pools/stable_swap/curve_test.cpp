/*
 * Tests the stable-swap quote against fixed pools, the invariant and new-balance helpers on their
 * own, the inputs a quote must refuse, and the constant-product exchange. Each case builds a curve
 * with the local fees helper and checks the quote's in, out and fee amounts and its fee
 * percentage. The last test calls both curve kinds through the shared ExchangeCurve pointer.
 */
#include "pools/stable_swap/curve.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrom::pools::stable_swap {
namespace {

using u128 = unsigned __int128;

// Builds TradeFees from a trade fee ratio and an optional owner fee ratio. The owner fee defaults
// to 0/0, which the zero-fee test shows is taken as no fee, while 1/0 is refused.
TradeFees fees(std::uint64_t trade_num, std::uint64_t trade_den, std::uint64_t owner_num = 0,
               std::uint64_t owner_den = 0) {
  return TradeFees{.trade_fee_numerator = trade_num,
                   .trade_fee_denominator = trade_den,
                   .owner_trade_fee_numerator = owner_num,
                   .owner_trade_fee_denominator = owner_den};
}

// One quote expectation: the pool's balances, its per-token rates and amp, the input amount and
// indices, and the fee and output the quote must report. An empty j leaves the choice of output
// token to the curve.
struct ExchangeCase {
  const char* name;
  std::vector<u128> balances;
  std::array<std::uint64_t, 4> rates;
  std::uint64_t amp;
  u128 amount;
  std::size_t i;
  std::optional<std::size_t> j;
  u128 fee_amount;
  u128 out_amount;
};

TEST(CurveExchange, QuotesTheWorkedPools) {
  // The first case's 3 and 9,996 agree with a dy of 9,999 (see the zero-fee test) less floor(9,999
  // × 4 / 10,000) = 3. In the rates case, token 0's balance of 1 and input of 1 are scaled by
  // 1,000, which gives a balanced pool and a scaled input of 1,000.
  const ExchangeCase cases[] = {
      {"balanced, D settles in the first round",
       {1'000'000, 1'000'000},
       {1, 1, 1, 1},
       100,
       10'000,
       0,
       std::nullopt,
       3,
       9'996},
      {"small pool amp 100", {1'000, 1'000}, {1, 1, 1, 1}, 100, 100, 0, std::nullopt, 1, 98},
      {"small pool amp 1 pays less", {1'000, 1'000}, {1, 1, 1, 1}, 1, 100, 0, std::nullopt, 1, 94},
      {"rates scale token 0", {1, 1'000}, {1'000, 1, 1, 1}, 100, 1, 0, std::nullopt, 1, 933},
      {"three tokens, 2 to 1",
       {5'000'000, 4'000'000, 6'000'000},
       {1, 1, 1, 1},
       200,
       100'000,
       2,
       1,
       39,
       99'733},
  };
  for (const auto& c : cases) {
    // Every case uses the same 4/10,000 trade fee, so fee_pct is always 0.0004 and the input comes
    // back unchanged.
    StableSwapCurve curve{.fees = fees(4, 10'000), .rates = c.rates, .amp = c.amp};
    const auto q = curve_exchange(curve, c.balances, c.amount, c.i, c.j);
    ASSERT_TRUE(q) << c.name;
    EXPECT_EQ(q->fee_amount, c.fee_amount) << c.name;
    EXPECT_EQ(q->out_amount, c.out_amount) << c.name;
    EXPECT_EQ(q->in_amount, c.amount) << c.name;
    EXPECT_EQ(q->fee_pct, *math::Decimal::from_str("0.0004")) << c.name;
  }
}

TEST(CurveExchange, InvariantAndNewBalanceOfTheWorkedPools) {
  const std::vector<u128> balanced{1'000'000, 1'000'000};
  EXPECT_EQ(stable_swap_invariant(balanced, 100), u128{2'000'000});
  // Swapping 10,000 of token 0 into the balanced pool moves token 1 from 1,000,000 to 990,000. At
  // amp 1 the small pool keeps 904 instead of 900, which matches the smaller payout of 94 against
  // 98 above.
  EXPECT_EQ(stable_swap_new_balance(0, 1, 1'010'000, balanced, 2'000'000, 100), u128{990'000});
  const std::vector<u128> small{1'000, 1'000};
  EXPECT_EQ(stable_swap_new_balance(0, 1, 1'100, small, 2'000, 100), u128{900});
  EXPECT_EQ(stable_swap_new_balance(0, 1, 1'100, small, 2'000, 1), u128{904});
  // An all-zero pool at amp 0 gives an invariant of 0 rather than failing.
  EXPECT_EQ(stable_swap_invariant(std::vector<u128>{0, 0, 0}, 0), u128{0});
}

TEST(CurveExchange, ZeroInputQuotesZerosWithTheFeePctEvenForAnEmptyPool) {
  StableSwapCurve curve{.fees = fees(4, 10'000, 1, 10'000), .amp = 100};
  const auto q = curve_exchange(curve, std::vector<u128>{0, 0}, 0, 0, std::nullopt);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->out_amount, 0u);
  EXPECT_EQ(q->fee_amount, 0u);
  EXPECT_EQ(q->in_amount, 0u);
  // The percentage adds the owner fee to the trade fee (4/10,000 + 1/10,000) and is reported even
  // though nothing is exchanged.
  EXPECT_EQ(q->fee_pct, *math::Decimal::from_str("0.0005"));
}

TEST(CurveExchange, RefusesWhatCannotBeExchanged) {
  const StableSwapCurve curve{.fees = fees(4, 10'000), .amp = 100};
  const std::vector<u128> pool{1'000'000, 1'000'000};
  struct Case {
    const char* name;
    StableSwapCurve curve;
    std::vector<u128> balances;
    std::size_t i;
    std::optional<std::size_t> j;
  };
  const u128 max = ~u128{0};
  const Case cases[] = {
      {"empty pool", curve, {0, 0}, 0, std::nullopt},
      {"one-sided pool", curve, {1'000, 0}, 0, std::nullopt},
      {"amp 0", StableSwapCurve{.fees = curve.fees, .amp = 0}, pool, 0, std::nullopt},
      {"output rate 0", StableSwapCurve{.fees = curve.fees, .rates = {1, 0, 1, 1}, .amp = 100},
       pool, 0, std::nullopt},
      {"scaled balance overflows",
       StableSwapCurve{.fees = curve.fees, .rates = {2, 1, 1, 1}, .amp = 100},
       {max / 2 + 1, 1'000},
       0,
       std::nullopt},
      {"fees above the output", StableSwapCurve{.fees = fees(2, 1), .amp = 100}, pool, 0,
       std::nullopt},
      {"fee with a zero denominator", StableSwapCurve{.fees = fees(1, 0), .amp = 100}, pool, 0,
       std::nullopt},
      {"input index outside the pool", curve, pool, 2, std::nullopt},
      {"output index outside the pool", curve, pool, 0, 5},
      {"same token in and out", curve, pool, 1, 1},
      {"one token", curve, {1'000}, 0, 0},
      {"five tokens", curve, {1, 1, 1, 1, 1}, 0, 1},
  };
  // Every case is quoted for the same input of 10,000, so only the named defect can cause the
  // refusal. For example, max / 2 + 1 times a rate of 2 leaves 128 bits, and a 2/1 fee asks for
  // twice the output.
  for (const auto& c : cases)
    EXPECT_FALSE(curve_exchange(c.curve, c.balances, 10'000, c.i, c.j)) << c.name;
}

// With two tokens, an empty j resolves to the other index from either side. The uneven pool gives
// the two directions different prices.
TEST(CurveExchange, DefaultOutputIsTheOtherOfTwoTokens) {
  const StableSwapCurve curve{.fees = fees(0, 10'000), .amp = 100};
  const std::vector<u128> pool{1'000'000, 3'000'000};
  EXPECT_EQ(curve_exchange(curve, pool, 1'000, 1, std::nullopt)->out_amount,
            curve_exchange(curve, pool, 1'000, 1, 0)->out_amount);
  EXPECT_EQ(curve_exchange(curve, pool, 1'000, 0, std::nullopt)->out_amount,
            curve_exchange(curve, pool, 1'000, 0, 1)->out_amount);
  // The cheap side (token 0 is scarce) pays more than one unit per unit in.
  EXPECT_GT(curve_exchange(curve, pool, 1'000, 0, std::nullopt)->out_amount, 1'000u);
}

TEST(CurveExchange, ZeroFeesPayTheScaledOutputBackInTokenUnits) {
  const StableSwapCurve curve{.fees = fees(0, 0), .rates = {1, 1'000, 1, 1}, .amp = 100};
  const std::vector<u128> pool{1'000'000, 1'000};  // balanced once token 1 is scaled
  const auto q = curve_exchange(curve, pool, 10'000, 0, std::nullopt);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->fee_pct, math::Decimal());
  EXPECT_EQ(q->fee_amount, 0u);
  // dy = 9,999 scaled units (the balanced case) → 9 whole units of token 1.
  EXPECT_EQ(q->out_amount, 9u);
}

TEST(CurveExchange, ThirdTokenEntersTheInvariant) {
  const StableSwapCurve curve{.fees = fees(0, 0), .amp = 200};
  const auto with_small_third =
      curve_exchange(curve, std::vector<u128>{5'000'000, 4'000'000, 10}, 100'000, 0, 1);
  const auto with_large_third =
      curve_exchange(curve, std::vector<u128>{5'000'000, 4'000'000, 6'000'000}, 100'000, 0, 1);
  ASSERT_TRUE(with_small_third && with_large_third);
  // Only the third balance differs, so a different output shows that the third token enters the
  // invariant even for a 0-to-1 swap.
  EXPECT_NE(with_small_third->out_amount, with_large_third->out_amount);
}

TEST(ConstantProductExchange, FeesOffTheInputOrTheOutput) {
  const TradeFees f = fees(25, 10'000, 5, 10'000);
  const std::vector<u128> pool{900, 900};
  const auto on_input =
      constant_product_exchange({.fees = f, .fee_pct = {}, .fees_on_input = true}, pool, 100, 0);
  ASSERT_TRUE(on_input);
  EXPECT_EQ(on_input->fee_amount, 2u);
  EXPECT_EQ(on_input->in_amount, 98u);
  EXPECT_EQ(on_input->out_amount, 88u);
  const auto on_output =
      constant_product_exchange({.fees = f, .fee_pct = {}, .fees_on_input = false}, pool, 100, 1);
  ASSERT_TRUE(on_output);
  EXPECT_EQ(on_output->in_amount, 100u);
  EXPECT_EQ(on_output->fee_amount, 2u);  // one unit for each rule on the 90 paid out
  EXPECT_EQ(on_output->out_amount, 88u);
  EXPECT_FALSE(constant_product_exchange({.fees = f, .fee_pct = {}}, pool, 1, 0));
}

TEST(ExchangeCurve, BothKindsAnswerThroughTheInterface) {
  const TradeFees f = fees(4, 10'000);
  const std::unique_ptr<ExchangeCurve> stable =
      std::make_unique<StableSwapExchange>(StableSwapCurve{.fees = f, .amp = 100});
  const std::unique_ptr<ExchangeCurve> product = std::make_unique<ConstantProductCurveExchange>(
      ConstantProductExchange{.fees = f, .fee_pct = {}, .fees_on_input = true});
  const std::vector<u128> pool{1'000'000, 1'000'000};
  EXPECT_EQ(stable->exchange(pool, 10'000, 0, std::nullopt)->out_amount, 9'996u);
  // The constant-product 9,897 is floor(1,000,000 × 9,996 / 1,009,996), with the 4-unit fee taken
  // off the 10,000 input first.
  EXPECT_EQ(product->exchange(pool, 10'000, 0, std::nullopt)->out_amount, 9'897u);
}

}  // namespace
}  // namespace kestrom::pools::stable_swap
