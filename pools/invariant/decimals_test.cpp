/*
 * Pins the rounding and failure behaviour of the Invariant decimal arithmetic. Each test pairs a
 * truncating operation with its rounding-up form on the same operands, using values whose
 * fractional part decides the result. It also checks the boundary where a result stops fitting its
 * type, and the exact text or traced cause of each failure.
 */
#include "pools/invariant/decimals.h"

#include <gtest/gtest.h>

namespace kestrom::pools::invariant {
namespace {

// The 24-decimal price scale, 10^24.
constexpr u128 ONE_24 = PRICE_ONE;
const u128 U128_MAX = ~u128{0};

// Turns a result into its failure text, or "<ok>" on success, so that a result passing
// unexpectedly shows up as a text mismatch.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("<ok>") : r.error().message();
}

TEST(InvariantDecimals, FeeProductsRoundAsDocumented) {
  // A fee rate of 10^12 is exactly one, so the amount comes back unchanged.
  EXPECT_EQ(big_mul(TokenAmount{123'456'789}, FixedPoint{FIXED_POINT_ONE})->v, 123'456'789u);
  EXPECT_EQ(big_mul_up(TokenAmount{1}, FixedPoint{1})->v, 1u);
  EXPECT_EQ(big_mul(TokenAmount{1}, FixedPoint{1})->v, 0u);
  // 0.3 % of 1,000,001: 3,000.003 → 3,000 down, 3,001 up.
  EXPECT_EQ(big_mul(TokenAmount{1'000'001}, FixedPoint{3'000'000'000})->v, 3'000u);
  EXPECT_EQ(big_mul_up(TokenAmount{1'000'001}, FixedPoint{3'000'000'000})->v, 3'001u);
  // Twice the largest 64-bit amount fits in 256 bits but fails when narrowed back to 64.
  EXPECT_EQ(error_of(big_mul(TokenAmount{UINT64_MAX}, FixedPoint{2 * FIXED_POINT_ONE})),
            "decimal: overflow casting result to `u64` type in method TokenAmount::big_mul()");
  // Even a factor of 1 + 10^-12, rounded up, pushes the largest amount past 64 bits.
  EXPECT_EQ(error_of(big_mul_up(TokenAmount{UINT64_MAX}, FixedPoint{FIXED_POINT_ONE + 1})),
            "decimal: overflow casting result to `u64` type in method TokenAmount::big_mul_up()");
  // 3 / (2 × 10^12) at twelve places is 1.5, which truncates to 1.
  EXPECT_EQ(big_div(FixedPoint{3}, FixedPoint{2 * FIXED_POINT_ONE})->v, 1u);
  EXPECT_EQ(error_of(big_div(FixedPoint{1}, FixedPoint{0})),
            "decimal: overflow in method FixedPoint::big_div()");
  // 2^127 × 10^12 fits in the 256-bit intermediate but not in 128 bits.
  EXPECT_EQ(error_of(big_div(FixedPoint{u128{1} << 127}, FixedPoint{1})),
            "decimal: overflow casting result to `u128` type in method FixedPoint::big_div()");
}

TEST(InvariantDecimals, ValueToAmountDivisionsRoundTwice) {
  const Value n1(u128{1});
  // d = 10^24 × 10^6 = 10^30, so 1 / d is far below one whole unit: it rounds up to 1 and down to
  // 0.
  const Value d30 = *Value(ONE_24).checked_mul(Value(u128{1'000'000}));
  EXPECT_EQ(div_values_to_amount_up(n1, d30), TokenAmount{1});
  EXPECT_EQ(div_values_to_amount(n1, d30), TokenAmount{0});
  // A quotient of exactly 2^64 does not fit; one less does.
  const Value two_64(u128{1} << 64);
  EXPECT_EQ(div_values_to_amount(two_64, Value(u128{1})), std::nullopt);
  EXPECT_EQ(div_values_to_amount(Value((u128{1} << 64) - 1), Value(u128{1})),
            TokenAmount{UINT64_MAX});
  EXPECT_EQ(div_values_to_amount_up(two_64, Value(u128{1})), std::nullopt);
  // A zero divisor gives nothing in both forms.
  EXPECT_EQ(div_values_to_amount(n1, Value()), std::nullopt);
  EXPECT_EQ(div_values_to_amount_up(n1, Value()), std::nullopt);
  // n · 10^24 beyond 256 bits.
  EXPECT_EQ(div_values_to_amount(Value(u128{1}) << 200, Value(u128{1}) << 199), std::nullopt);
  // 7 / 2: 3 down, 4 up.
  EXPECT_EQ(div_values_to_amount(Value(u128{7}), Value(u128{2})), TokenAmount{3});
  EXPECT_EQ(div_values_to_amount_up(Value(u128{7}), Value(u128{2})), TokenAmount{4});
}

TEST(InvariantDecimals, PriceProductsRoundAsDocumented) {
  // (10^24 / 2) × ⌊10^24 / 3⌋ / 10^24 is 166…666.5; it truncates to 10^24 / 6 and rounds up one
  // higher.
  const Price half{ONE_24 / 2}, third{ONE_24 / 3};
  EXPECT_EQ(mul_to_value(half, third), Value(ONE_24 / 6));
  EXPECT_EQ(mul_to_value_up(half, third), Value(ONE_24 / 6 + 1));
  // 3 × 500,000 / 10^6 = 1.5, giving 1 down and 2 up.
  EXPECT_EQ(mul_to_value(Price{3}, Liquidity{500'000}), Value(u128{1}));
  EXPECT_EQ(mul_to_value_up(Price{3}, Liquidity{500'000}), Value(u128{2}));
  // The widest operands do not fail: the product is kept in 256 bits.
  EXPECT_EQ(mul_to_value(Price{U128_MAX}, Price{U128_MAX}),
            *(Value(U128_MAX).checked_mul(Value(U128_MAX))->checked_div(Value(ONE_24))));
}

TEST(InvariantDecimals, DivisionFailuresNameTheirStep) {
  // With a zero divisor the rounding-up form fails at its d − 1 step, the truncating form at its
  // division.
  EXPECT_EQ(error_of(checked_big_div_by_number_up(Price{1}, Value())),
            "checked_big_div_by_number_up: (rhs - 1) subtraction overflow");
  EXPECT_EQ(error_of(checked_big_div_by_number(Price{1}, Value())),
            "checked_big_div_by_number: ((self * Self::one()) / rhs) division overflow");
  // The largest price times 10^24, divided by 1, no longer fits in 128 bits.
  EXPECT_EQ(error_of(checked_big_div_by_number(Price{U128_MAX}, Value(u128{1}))),
            "checked_big_div_by_number: can't convert to result");
  EXPECT_EQ(error_of(checked_big_div_by_number_up(Price{U128_MAX}, Value(u128{1}))),
            "checked_big_div_by_number_up: can't convert to result");
  // 10 / (3 × 10^24) at the price scale is 3.33…, so 3 truncated and 4 rounded up.
  EXPECT_EQ(checked_big_div_by_number(Price{10}, Value(ONE_24 * 3))->v, 3u);
  EXPECT_EQ(checked_big_div_by_number_up(Price{10}, Value(ONE_24 * 3))->v, 4u);

  const auto cause = [](const Traced<Price>& r) { return r ? "<ok>" : r.error().cause(); };
  // A zero divisor is caught at d − 1, before any division is tried.
  EXPECT_EQ(cause(checked_big_div_values_up(Value(u128{1}), Value())), "subtraction underflow");
  EXPECT_EQ(cause(checked_big_div_values_up(Value(u128{1}) << 200, Value(u128{1}))),
            "multiplication overflow");
  // 2^100 × 10^24 is about 2^180: it fits in 256 bits but not in a 128-bit price.
  EXPECT_EQ(cause(checked_big_div_values_up(Value(u128{1}) << 100, Value(u128{1}))),
            "conversion to invariant_types::decimals::Price type failed");
  // ⌊max / 10^24⌋ × 10^24 lies just below the 256-bit maximum, so adding max − 1 overflows.
  EXPECT_EQ(
      cause(checked_big_div_values_up(*Value::max().checked_div(Value(ONE_24)), Value::max())),
      "addition overflow");
  // The first failure records one trace entry, which holds the function name and the source path.
  const auto traced = checked_big_div_values_up(Value(u128{1}), Value());
  ASSERT_EQ(traced.error().trace().size(), 1u);
  EXPECT_NE(traced.error().trace()[0].find("checked_big_div_values_up:pools/invariant/"),
            std::string::npos);
  // (7 × 10^24 + 1) / 2 truncates to exactly 3.5 × 10^24, so rounding up adds nothing here.
  EXPECT_EQ(checked_big_div_values_up(Value(u128{7}), Value(u128{2}))->v, 7 * ONE_24 / 2);
}

TEST(InvariantDecimals, ScaleAndCheckedArithmeticBounds) {
  // The largest amount whose product with 10^24 stays below 2^128.
  const std::uint64_t largest = static_cast<std::uint64_t>(U128_MAX / ONE_24);
  EXPECT_EQ(checked_from_scale(TokenAmount{largest})->v, u128{largest} * ONE_24);
  EXPECT_EQ(error_of(checked_from_scale(TokenAmount{largest + 1})),
            "checked_from_scale: (multiplier * base) overflow");
  EXPECT_EQ(error_of(checked_sub(TokenAmount{0}, TokenAmount{1})),
            "checked_sub: (self - rhs) subtraction underflow");
  EXPECT_EQ(error_of(checked_add(TokenAmount{UINT64_MAX}, TokenAmount{1})),
            "checked_add: (self + rhs) additional overflow");
  EXPECT_EQ(error_of(checked_add(Price{U128_MAX}, Price{1})),
            "checked_add: (self + rhs) additional overflow");
  EXPECT_EQ(error_of(checked_sub(Liquidity{1}, Liquidity{2})),
            "checked_sub: (self - rhs) subtraction underflow");
  // Equal operands subtract to zero instead of failing.
  EXPECT_EQ(checked_sub(Price{5}, Price{5})->v, 0u);
  EXPECT_TRUE(TokenAmount{}.is_zero());
}

}  // namespace
}  // namespace kestrom::pools::invariant
