#include "pools/invariant/math.h"

#include <gtest/gtest.h>

#include "pools/invariant/tick_math.h"

namespace kestrom::pools::invariant {
namespace {

constexpr u128 ONE_24 = PRICE_ONE;
const Price P1{ONE_24};
const Price P2{2 * ONE_24};
const Liquidity L_ONE{LIQUIDITY_ONE};
const FixedPoint FEE_03{3'000'000'000};  // 0.3 %

template <class T>
std::string cause_of(const Traced<T>& r) {
  return r ? std::string("<ok>") : r.error().cause();
}

TEST(InvariantMath, DeltasBetweenTwoPrices) {
  // L = 1,000 between √P 1 and 2: Δx = L (1 − 1/2) = 500, Δy = L = 1,000.
  const Liquidity l{1'000 * LIQUIDITY_ONE};
  EXPECT_EQ(get_delta_x(P1, P2, l, true), TokenAmount{500});
  EXPECT_EQ(get_delta_x(P2, P1, l, false), TokenAmount{500});
  EXPECT_EQ(get_delta_y(P1, P2, l, true), TokenAmount{1'000});
  EXPECT_EQ(get_delta_y(P2, P1, l, false), TokenAmount{1'000});
  // Between 1 and 1.5 at L = 1: Δx = 1/3 → 1 up, 0 down; Δy = 0.5 → 1 up, 0 down.
  const Price p15{ONE_24 * 3 / 2};
  EXPECT_EQ(get_delta_x(P1, p15, L_ONE, true), TokenAmount{1});
  EXPECT_EQ(get_delta_x(P1, p15, L_ONE, false), TokenAmount{0});
  EXPECT_EQ(get_delta_y(P1, p15, L_ONE, true), TokenAmount{1});
  EXPECT_EQ(get_delta_y(P1, p15, L_ONE, false), TokenAmount{0});
  // Beyond 64 bits: nothing.
  const Liquidity huge{u128{1} << 100};
  EXPECT_EQ(get_delta_y(P1, P2, huge, true), std::nullopt);
  EXPECT_EQ(get_delta_x(P1, P2, huge, false), std::nullopt);
}

TEST(InvariantMath, NextPricesAndTheirFailures) {
  // Adding 1,000 X at L = 1,000 from √P 1: L·P / (L + x·P) = 1/2.
  const Liquidity l{1'000 * LIQUIDITY_ONE};
  EXPECT_EQ(*get_next_sqrt_price_x_up(P1, l, TokenAmount{1'000}, true), Price{ONE_24 / 2});
  EXPECT_EQ(*get_next_sqrt_price_y_down(P1, l, TokenAmount{1'000}, true), P2);
  EXPECT_EQ(*get_next_sqrt_price_y_down(P2, l, TokenAmount{1'000}, false), P1);
  EXPECT_EQ(*get_next_sqrt_price_x_up(P1, l, TokenAmount{0}, false), P1);
  // Removing more X than the range holds.
  const auto removed = get_next_sqrt_price_x_up(P1, L_ONE, TokenAmount{2}, false);
  EXPECT_EQ(cause_of(removed), "big_liquidity -/+ price_sqrt * amount");
  EXPECT_EQ(cause_of(get_next_sqrt_price_y_down(P1, L_ONE, TokenAmount{2}, false)),
            "checked_sub: (self - rhs) subtraction underflow");
  // Zero liquidity is reported before a zero price; the trace grows by each operation.
  const auto zero = get_next_sqrt_price_from_input(Price{0}, Liquidity{0}, TokenAmount{1}, true);
  EXPECT_EQ(cause_of(zero), "getting next price from input with zero liquidity");
  EXPECT_EQ(cause_of(get_next_sqrt_price_from_input(Price{0}, L_ONE, TokenAmount{1}, true)),
            "getting next price from input with zero price");
  EXPECT_EQ(cause_of(get_next_sqrt_price_from_output(P1, Liquidity{0}, TokenAmount{1}, true)),
            "getting next price from output with zero liquidity");
  EXPECT_EQ(cause_of(get_next_sqrt_price_from_output(Price{0}, L_ONE, TokenAmount{1}, true)),
            "getting next price from output with zero price");
  const auto nested = get_next_sqrt_price_from_output(P1, L_ONE, TokenAmount{2}, false);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().cause(), "big_liquidity -/+ price_sqrt * amount");
  ASSERT_EQ(nested.error().trace().size(), 2u);
  EXPECT_NE(nested.error().trace()[0].find("get_next_sqrt_price_x_up"), std::string::npos);
  EXPECT_NE(nested.error().trace()[1].find("get_next_sqrt_price_from_output"), std::string::npos);
  EXPECT_EQ(nested.error().to_error("step swap err: ").message(),
            "step swap err: big_liquidity -/+ price_sqrt * amount");
}

TEST(InvariantMath, SwapStepEdgeCases) {
  // Zero liquidity: the target with nothing swapped.
  const auto empty = compute_swap_step(P1, P2, Liquidity{0}, TokenAmount{100}, true, FEE_03);
  EXPECT_EQ(*empty, (SwapStepResult{P2, {}, {}, {}}));
  EXPECT_TRUE(
      *is_enough_amount_to_push_price(TokenAmount{1}, P1, Liquidity{0}, FEE_03, true, true));

  // current = target: x to y, nothing swapped, no fee.
  const auto same = compute_swap_step(P1, P1, L_ONE, TokenAmount{100}, true, FEE_03);
  EXPECT_EQ(*same, (SwapStepResult{P1, {}, {}, {}}));

  // A fee of 100 % is accepted (everything is fee), one unit more is refused.
  const Liquidity deep{1'000'000 * LIQUIDITY_ONE};
  const auto all_fee =
      compute_swap_step(P2, P1, deep, TokenAmount{100}, true, FixedPoint{FIXED_POINT_ONE});
  EXPECT_EQ(*all_fee, (SwapStepResult{P2, {}, {}, TokenAmount{100}}));
  const auto refused =
      compute_swap_step(P2, P1, deep, TokenAmount{100}, true, FixedPoint{FIXED_POINT_ONE + 1});
  EXPECT_EQ(cause_of(refused), "sub underflow");
  EXPECT_EQ(cause_of(is_enough_amount_to_push_price(TokenAmount{1}, P1, deep,
                                                    FixedPoint{FIXED_POINT_ONE + 1}, true, true)),
            "sub underflow");

  // One unit in with a fee: nothing left after the fee, the price stays, the unit is the fee.
  for (const bool x_to_y : {true, false}) {
    const Price target = x_to_y ? Price{ONE_24 / 2} : P2;
    const auto one = compute_swap_step(P1, target, deep, TokenAmount{1}, true, FEE_03);
    EXPECT_EQ(*one, (SwapStepResult{P1, {}, {}, TokenAmount{1}})) << x_to_y;
    EXPECT_FALSE(*is_enough_amount_to_push_price(TokenAmount{1}, P1, deep, FEE_03, true, x_to_y));
    EXPECT_TRUE(
        *is_enough_amount_to_push_price(TokenAmount{1'000}, P1, deep, FEE_03, true, x_to_y));
  }
}

TEST(InvariantMath, SwapStepYToXBeyondTheScaleOfPrices) {
  const std::uint64_t largest = static_cast<std::uint64_t>(~u128{0} / ONE_24);
  // L = 10^15: reaching √P 2 needs 10^15 Y, more than either amount.
  const Liquidity l{u128{1'000'000'000'000'000} * LIQUIDITY_ONE};
  const auto over = compute_swap_step(P1, P2, l, TokenAmount{largest + 1}, true, FixedPoint{0});
  EXPECT_EQ(cause_of(over), "checked_from_scale: (multiplier * base) overflow");
  const auto fits = compute_swap_step(P1, P2, l, TokenAmount{largest}, true, FixedPoint{0});
  ASSERT_TRUE(fits) << fits.error().cause();
  EXPECT_LT(fits->next_price_sqrt, P2);
  EXPECT_EQ(fits->amount_in.v + fits->fee_amount.v, largest);
}

// Steps inside one range: an exact input that stops short spends exactly the amount; one that
// reaches the target charges the rounded-up fee on the reach; an exact output never pays more
// than asked.
TEST(InvariantMath, SwapStepAmountsBalance) {
  const Liquidity l{1'000'000 * LIQUIDITY_ONE};
  struct Case {
    Price current, target;
    std::uint64_t amount;
    bool by_amount_in;
  };
  const Price low{ONE_24 * 99 / 100}, high{ONE_24 * 101 / 100};
  for (const Case c :
       {Case{P1, low, 5'000, true}, Case{P1, high, 5'000, true}, Case{P1, low, 50'000, true},
        Case{P1, high, 50'000, true}, Case{P1, low, 5'000, false}, Case{P1, high, 5'000, false},
        Case{P1, low, 50'000, false}, Case{P1, high, 50'000, false}}) {
    const auto step =
        compute_swap_step(c.current, c.target, l, TokenAmount{c.amount}, c.by_amount_in, FEE_03);
    ASSERT_TRUE(step) << step.error().cause();
    const bool reached = step->next_price_sqrt == c.target;
    const bool x_to_y = c.current >= c.target;
    const auto reach_in = x_to_y ? get_delta_x(c.target, c.current, l, true)
                                 : get_delta_y(c.current, c.target, l, true);
    if (c.by_amount_in) {
      if (reached) {
        EXPECT_EQ(step->amount_in, *reach_in);
        EXPECT_EQ(step->fee_amount, *big_mul_up(step->amount_in, FEE_03));
        EXPECT_LE(step->amount_in.v + step->fee_amount.v, c.amount);
      } else {
        EXPECT_EQ(step->amount_in.v + step->fee_amount.v, c.amount);
      }
    } else {
      EXPECT_LE(step->amount_out.v, c.amount);
      if (!reached) {
        EXPECT_EQ(step->amount_out.v, c.amount);
      }
      EXPECT_EQ(step->fee_amount, *big_mul_up(step->amount_in, FEE_03));
    }
    EXPECT_GT(step->amount_out.v, 0u);
  }
  // 5,000 stops short in both directions and modes; 50,000 reaches the target (about 10,000).
  const auto short_in = compute_swap_step(P1, low, l, TokenAmount{5'000}, true, FEE_03);
  EXPECT_NE(short_in->next_price_sqrt, low);
  const auto reach = compute_swap_step(P1, low, l, TokenAmount{50'000}, true, FEE_03);
  EXPECT_EQ(reach->next_price_sqrt, low);
}

}  // namespace
}  // namespace kestrom::pools::invariant
