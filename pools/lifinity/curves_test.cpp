#include "pools/lifinity/curves.h"

#include <gtest/gtest.h>

namespace kestrom::pools::lifinity {
namespace {

constexpr u128 MILLION = 1'000'000;

TEST(LifinityCurves, SaturatingConversionAndIntegerRoot) {
  EXPECT_TRUE(sat(-1.5) == 0);
  EXPECT_TRUE(sat(std::nan("")) == 0);
  EXPECT_TRUE(sat(2.999) == 2);
  EXPECT_TRUE(sat(3.5e38) == ~u128{0});
  EXPECT_TRUE(sat(0x1p128) == ~u128{0});
  EXPECT_TRUE(sat(0x1p127) == u128{1} << 127);
  EXPECT_TRUE(isqrt(0) == 0);
  EXPECT_TRUE(isqrt(99) == 9);
  EXPECT_TRUE(isqrt(100) == 10);
  EXPECT_TRUE(isqrt(~u128{0}) == (u128{1} << 64) - 1);
  const u128 big = (u128{1} << 100) + 12'345;  // root 2^50, 2^100 below it
  EXPECT_TRUE(isqrt(big) == u128{1} << 50);
  EXPECT_TRUE(isqrt((u128{1} << 100) - 1) == (u128{1} << 50) - 1);
}

TEST(LifinityCurves, CodesChooseTheCurveByVersion) {
  EXPECT_EQ(*curve_from_code({0, 0}, PoolVersion::V1), CurveKind::ConstantProductV1);
  EXPECT_EQ(*curve_from_code({1, 0}, PoolVersion::V1), CurveKind::Stable);
  EXPECT_EQ(*curve_from_code({1, 0}, PoolVersion::V2), CurveKind::Standard);
  EXPECT_EQ(*curve_from_code({0, 0}, PoolVersion::V2), CurveKind::ConstantProductV2);
  const auto bad = curve_from_code({2, 0}, PoolVersion::V2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "An account's data contents was invalid");
  EXPECT_EQ(curve_name(CurveKind::Standard), "StandardCurve");
  EXPECT_EQ(curve_name(CurveKind::ConstantProductV1), "ConstantProductCurve");
}

// The V1 constant-product curve; expectations follow the curve's double arithmetic step by step.
TEST(LifinityCurves, V1ConstantProductCentresOnTheOracleAndBends) {
  struct Case {
    std::string name;
    u128 amount, source, destination;
    bool a_to_b;
    V1CurveParams params;
    u128 out;
    u128 last_price;
    double price;
  };
  const V1CurveParams balanced{.concentration = 1,
                               .price = MILLION,
                               .decimals = MILLION,
                               .last_price_threshold = 100,
                               .last_price = 5,
                               .threshold_denominator = 10'000,
                               .favourable_exponent = 1,
                               .adverse_exponent = 1};
  auto adverse = balanced;
  adverse.price = 2 * MILLION;  // A is worth twice as much: the A side is short of B
  auto favourable = balanced;
  favourable.price = MILLION / 2;
  favourable.last_price = 10'000'000;
  favourable.favourable_exponent = 2;
  auto concentrated = balanced;
  concentrated.concentration = 2;
  concentrated.price = concentrated.decimals = 1;
  auto unit = concentrated;
  unit.concentration = 1;
  const std::vector<Case> cases = {
      // No factor: both sides worth 10^6, k = 10^12; 1,001,000 in needs 999,001 out of 10^6.
      {"balanced A to B", 1'000, MILLION, MILLION, true, balanced, 999, MILLION, 998002.997002997},
      // Sv = V: the factor 1 still applies.
      {"balanced B to A", 1'000, MILLION, MILLION, false, balanced, 999, MILLION,
       1002000.998997999},
      // r = 0.5: both reserves halved, then centred at √2.
      {"adverse exponent", 1'000, MILLION, MILLION, true, adverse, 1'994, 5, 1988735.1115348057},
      // r = 2 squared: both reserves times 4.
      {"favourable exponent", 1'000, MILLION, MILLION, true, favourable, 499, 10'000'000,
       499823.519628382},
      // 20 + 500 passes k = 400: the whole 20 is due, capped at the real 10 less one.
      {"past k, capped", 500, 10, 10, true, concentrated, 9, 5, 0.0},
      // 10 + 200 passes k = 100: exactly the real 10 is paid.
      {"past k, all of D", 200, 10, 10, true, unit, 10, 5, 0.0},
  };
  for (const auto& c : cases) {
    const auto outcome =
        v1_constant_product_swap(c.amount, c.source, c.destination, c.a_to_b, c.params);
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_TRUE(outcome->destination_amount_swapped == c.out)
        << c.name << ": " << static_cast<std::uint64_t>(outcome->destination_amount_swapped);
    EXPECT_TRUE(outcome->source_amount_swapped == c.amount) << c.name;
    EXPECT_TRUE(outcome->extra_0 == c.last_price) << c.name;
    EXPECT_EQ(outcome->price, c.price) << c.name;
  }
  // An empty destination bends both virtual reserves to 0: nothing is paid.
  const auto empty = v1_constant_product_swap(500, 10, 0, true, concentrated);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->destination_amount_swapped == 0);
}

TEST(LifinityCurves, V1StableRootsOnIntegersAndHasNoShortcut) {
  V1CurveParams p{.concentration = 1,
                  .price = MILLION,
                  .decimals = MILLION,
                  .last_price_threshold = 100,
                  .last_price = 5,
                  .threshold_denominator = 10'000,
                  .favourable_exponent = 1,
                  .adverse_exponent = 1};
  // Balanced, q = s(10^6) / isqrt(10^6) = 1: a = b = 10^6 as in the constant product.
  const auto balanced = v1_stable_swap(1'000, MILLION, MILLION, true, p);
  ASSERT_TRUE(balanced);
  EXPECT_TRUE(balanced->destination_amount_swapped == 999);
  // The input that the constant-product curve caps at D - 1 yields nothing here.
  auto small = p;
  small.concentration = 2;
  small.price = small.decimals = 1;
  EXPECT_FALSE(v1_stable_swap(500, 10, 10, true, small));
  // Reserves whose products with 10^8 pass 128 bits yield nothing.
  EXPECT_FALSE(v1_stable_swap(1, u128{1} << 110, u128{1} << 110, true, small));
}

TEST(LifinityCurves, V2StandardQuotesTheOracleWithASpread) {
  // Price 2 (2,000,000 at 10^6), target 1,000,000 of A, denominator 10,000.
  const V2CurveParams base{.price = 2 * MILLION,
                           .decimals = MILLION,
                           .config_denominator = 10'000,
                           .reference_price = 2'000'000,
                           .target_amount = 1'000'000,
                           .spread_coefficient = 10'000,
                           .spread_base = 0,
                           .spread_exponent = 10'000,
                           .confidence = 0,
                           .price_offset_a = 0,
                           .price_offset_b = 0,
                           .rebalance_threshold = 100};
  {  // Below target: no spread, no re-centring.
    const auto o = v2_standard_swap(100'000, 100'000, 500'000, MILLION, true, base);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->destination_amount_swapped == 200'000);
    EXPECT_TRUE(o->extra_0 == 2'000'000 && o->extra_1 == 1'000'000);
    EXPECT_EQ(o->price, 2e6);
  }
  {  // Far above target: m > 1, the factor is 1 - 0.99; the move re-centres the target.
    const auto o = v2_standard_swap(1'000, 1'000, 3'000'000, MILLION, true, base);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->price, 2e6 * 0.010000000000000009);
    EXPECT_TRUE(o->destination_amount_swapped == 20);
    EXPECT_TRUE(o->extra_0 == 20'000);
    // ((3,001,000 x 20,000 / 10^6 + 999,980) / 2) x 10^6 / 20,000
    EXPECT_TRUE(o->extra_1 == 26'500'000);
  }
  {  // B to A with m > 1: factor 1.99.
    auto p = base;
    p.spread_base = 1;
    p.rebalance_threshold = 10'000;
    const auto o = v2_standard_swap(200'000, 200'000, MILLION, 100'000, false, p);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->price, 3'980'000.0);
    EXPECT_TRUE(o->destination_amount_swapped == 50'251);
  }
  {  // An effective price of 0 pays nothing B to A.
    auto p = base;
    p.price = 0;
    EXPECT_FALSE(v2_standard_swap(1'000, 1'000, MILLION, MILLION, false, p));
  }
  {  // The confidence comes off the price A to B.
    auto p = base;
    p.confidence = 1'000'000;
    const auto o = v2_standard_swap(100'000, 100'000, 500'000, MILLION, true, p);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->destination_amount_swapped == 100'000);
  }
  // Exactly D is paid; one more is capped at D - 1; an empty destination pays nothing.
  const auto all = v2_standard_swap(500'000, 500'000, 0, MILLION, true, base);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->destination_amount_swapped == MILLION);
  const auto capped = v2_standard_swap(500'000, 500'000, 0, MILLION - 1, true, base);
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->destination_amount_swapped == MILLION - 2);
  EXPECT_FALSE(v2_standard_swap(500'000, 500'000, 0, 0, true, base));
}

TEST(LifinityCurves, V2ConstantProductRoundsAgainstTheTrader) {
  const V2CurveParams p{.decimals = 1, .reference_price = 7, .target_amount = 9};
  struct Case {
    u128 amount, source, destination;
    std::optional<u128> out;
  };
  const std::vector<Case> cases = {
      {0, 1'000, 1'000, u128{0}},  // exact division
      {1'000, 1'000, 1'000, u128{500}},
      {1, 1'000, 1'000, u128{0}},    // 999.000999 rounds up to all 1,000
      {10, 0, 1'000, std::nullopt},  // empty source: k = 0
      {0, 0, 1'000, std::nullopt},   // zero divisor
  };
  for (const auto& c : cases) {
    const auto o = v2_constant_product_swap(c.amount, c.source, c.destination, true, p);
    ASSERT_EQ(o.has_value(), c.out.has_value());
    if (!o) continue;
    EXPECT_TRUE(o->destination_amount_swapped == *c.out);
    EXPECT_TRUE(o->extra_0 == 7 && o->extra_1 == 9);
  }
  const auto half = v2_constant_product_swap(1'000, 1'000, 1'000, true, p);
  EXPECT_EQ(half->price, 0.25);  // 500 / 2,000
}

}  // namespace
}  // namespace kestrom::pools::lifinity
