#include "pools/crema/math.h"

#include <gtest/gtest.h>

#include "pools/crema/errors.h"

namespace kestrom::pools::crema {
namespace {

constexpr u128 Q64 = u128{1} << 64;

template <class T>
std::optional<CremaErrorCode> code_of(const Result<T>& r) {
  return r ? std::nullopt : crema_error_code_of(r.error());
}

TEST(CremaMath, SqrtPriceAtTicks) {
  EXPECT_EQ(sqrt_price_from_tick(0), Q64);
  const u128 k0 = (u128{4'295'182'038} << 64) | 18'379'584'988'209'926'159u;  // K⁺₀
  EXPECT_EQ(sqrt_price_from_tick(1), k0 >> 32);
  EXPECT_EQ(sqrt_price_from_tick(-1), u128{18'445'821'805'675'392'311u});
  EXPECT_EQ(sqrt_price_from_tick(-MAX_TICK), MIN_SQRT_PRICE);
  EXPECT_EQ(sqrt_price_from_tick(MAX_TICK), MAX_SQRT_PRICE);
}

// Every tick's price maps back to the tick, and the price one below to the tick under it.
TEST(CremaMath, TickAtPriceRoundTripsOverTheWholeRange) {
  EXPECT_EQ(tick_from_sqrt_price(Q64), 0);
  EXPECT_EQ(tick_from_sqrt_price(Q64 - 1), -1);
  int mismatches = 0;
  for (std::int32_t tick = -MAX_TICK; tick <= MAX_TICK; ++tick) {
    const u128 price = sqrt_price_from_tick(tick);
    const bool ok = tick_from_sqrt_price(price) == tick &&
                    (tick == -MAX_TICK || tick_from_sqrt_price(price - 1) == tick - 1);
    if (!ok && ++mismatches < 5) ADD_FAILURE() << "tick " << tick;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CremaMath, AmountDeltasAndNextPrice) {
  // √P from 1 to 2 at L = 1,000: 1,000 of B, 500 of A.
  const u128 p1 = Q64, p2 = 2 * Q64, l = 1'000;
  EXPECT_EQ(*amount_delta_up(p1, p2, l, false), U256(u128{1'000}));
  EXPECT_EQ(*amount_delta_up(p2, p1, l, true), U256(u128{500}));
  EXPECT_EQ(*amount_delta_down(p2, p1, l, true), U256(u128{1'000}));
  EXPECT_EQ(*amount_delta_down(p1, p2, l, false), U256(u128{500}));
  // Rounding: L = 3 between 1 and 1.5 → B 1.5 (2 up, 1 down), A 1 (1 up, 1 down).
  const u128 p15 = Q64 * 3 / 2;
  EXPECT_EQ(*amount_delta_up(p1, p15, 3, false), U256(u128{2}));
  EXPECT_EQ(*amount_delta_down(p15, p1, 3, true), U256(u128{1}));
  EXPECT_EQ(*amount_delta_up(p15, p1, 3, true), U256(u128{1}));
  EXPECT_EQ(*amount_delta_down(p1, p15, 3, false), U256(u128{1}));
  // Nothing to move, and the failures.
  EXPECT_EQ(*amount_delta_up(p1, p1, l, true), U256());
  EXPECT_EQ(*amount_delta_up(p1, p2, 0, true), U256());
  EXPECT_EQ(code_of(amount_delta_up(~u128{0}, 0, ~u128{0}, true)),
            CremaErrorCode::MultiplicationOverflow);
  EXPECT_EQ(code_of(amount_delta_up(p1, 0, l, true)), CremaErrorCode::MathError);
  EXPECT_EQ(code_of(amount_delta_down(0, p1, l, false)), CremaErrorCode::MathError);

  EXPECT_EQ(*next_sqrt_price_by_amount_a(p1, l, 1'000, true), Q64 / 2);
  EXPECT_EQ(*next_sqrt_price_by_amount_a(p1, l, 500, false), p2);
  EXPECT_EQ(*next_sqrt_price_by_amount_a(p1, l, 0, false), p1);
  EXPECT_EQ(code_of(next_sqrt_price_by_amount_a(p1, l, 1'000, false)),
            CremaErrorCode::DivisorIsZero);
  EXPECT_EQ(code_of(next_sqrt_price_by_amount_a(MIN_SQRT_PRICE + 1, 1, 1'000'000, true)),
            CremaErrorCode::TokenAmountMinSubceeded);
  EXPECT_EQ(*next_sqrt_price_by_amount_a(p1, l, 999, false), 1'000 * Q64);
  EXPECT_EQ(code_of(next_sqrt_price_by_amount_a(p1, 1'000'000'000'000, 999'999'999'999, false)),
            CremaErrorCode::TokenAmountMaxExceeded);
  EXPECT_EQ(code_of(next_sqrt_price_by_amount_a(~u128{0}, ~u128{0}, 1, true)),
            CremaErrorCode::MultiplicationOverflow);
}

TEST(CremaMath, SwapStepFees) {
  const u128 p1 = Q64, low = Q64 * 99 / 100, l = 1'000'000'000;
  // No fee: nothing charged.
  auto step = crema_swap_step(p1, low, 1'000'000, l, 0, true);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->fee_amount, 0u);
  EXPECT_EQ(step->amount_in, 1'000'000u);
  // Stopping inside the range: the fee is what the rate keeps back from the amount.
  step = crema_swap_step(p1, low, 1'000'000, l, 3'000, true);
  ASSERT_TRUE(step);
  EXPECT_NE(step->next_sqrt_price, low);
  EXPECT_EQ(step->amount_in, 997'000u);
  EXPECT_EQ(step->fee_amount, 3'000u);
  EXPECT_EQ(step->amount_out, *amount_delta_down(p1, step->next_sqrt_price, l, true)->to_u64());
  // Completing the range: the smallest fee with fee · (10^6 − F) ≥ amount_in · F.
  step = crema_swap_step(p1, low, 100'000'000, l, 3'000, true);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->next_sqrt_price, low);
  const std::uint64_t reach = *amount_delta_up(p1, low, l, true)->to_u64();
  EXPECT_EQ(step->amount_in, reach);
  EXPECT_EQ(step->fee_amount, (u128{reach} * 3'000 + 997'000 - 1) / 997'000);
  // Exact output: the output asked, the input it needs and the fee on top.
  step = crema_swap_step(p1, low, 1'000'000, l, 3'000, false);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->amount_out, 1'000'000u);
  EXPECT_EQ(step->amount_in, *amount_delta_up(p1, step->next_sqrt_price, l, true)->to_u64());
  EXPECT_EQ(step->fee_amount, *mul_div_ceil(step->amount_in, 3'000, 997'000));
  // current = target: a to b, nothing moves.
  EXPECT_EQ(*crema_swap_step(p1, p1, 1'000, l, 3'000, true), (CremaSwapStepResult{p1, 0, 0, 0}));
  EXPECT_EQ(*crema_swap_step(p1, low, 1'000, 0, 3'000, true), (CremaSwapStepResult{low, 0, 0, 0}));
}

TEST(CremaMath, SwapStepPriceBounds) {
  // Selling A towards a target below the range runs past the lowest price.
  EXPECT_EQ(code_of(crema_swap_step(MIN_SQRT_PRICE + 1'000, 1, 1'000'000'000, 1, 0, true)),
            CremaErrorCode::TokenAmountMinSubceeded);
  // Selling B beyond the highest price.
  EXPECT_EQ(code_of(crema_swap_step(MAX_SQRT_PRICE - 10, u128{1} << 127, 1'000'000'000'000'000'000,
                                    1, 0, true)),
            CremaErrorCode::SqrtPriceOutOfBounds);
  // Buying more B than lies above the lowest price.
  EXPECT_EQ(code_of(crema_swap_step(MIN_SQRT_PRICE + 1'000, 1, 1'000'000'000'000'000'000,
                                    u128{1} << 100, 0, false)),
            CremaErrorCode::SqrtPriceOutOfBounds);
}

TEST(CremaMath, Helpers) {
  EXPECT_EQ(mul_div_ceil(10, 3, 4), 8u);
  EXPECT_EQ(mul_div_ceil(0, 3, 4), 0u);
  EXPECT_EQ(mul_div_ceil(1, 1, 0), std::nullopt);
  EXPECT_EQ(mul_div_ceil(UINT64_MAX, 2, 1), std::nullopt);
  EXPECT_EQ(div_round_up(U256(u128{7}), U256(u128{2}), true), U256(u128{4}));
  EXPECT_EQ(div_round_up(U256(u128{7}), U256(u128{2}), false), U256(u128{3}));
  EXPECT_EQ(div_round_up(U256(u128{8}), U256(u128{2}), true), U256(u128{4}));
  EXPECT_EQ(div_round_up(U256(u128{8}), U256(), true), std::nullopt);
  EXPECT_EQ(crema_error(CremaErrorCode::SqrtPriceOutOfBounds).message(),
            "Input sqrt price out of bounds");
}

}  // namespace
}  // namespace kestrom::pools::crema
