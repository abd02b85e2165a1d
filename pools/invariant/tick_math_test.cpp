/*
 * Tests tick_math: exact square-root prices at small ticks and at both ends of the range, the
 * error codes and message text of out-of-range input, the reverse conversion with alignment to a
 * spacing, an exhaustive round trip over every tick, and the bounds for each spacing together with
 * their overflow trace.
 */
#include "pools/invariant/tick_math.h"

#include <gtest/gtest.h>

#include "pools/invariant/errors.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::invariant {
namespace {

constexpr u128 ONE_24 = PRICE_ONE;
constexpr u128 ONE_12 = FIXED_POINT_ONE;

template <class T>
std::optional<InvariantErrorCode> code_of(const Result<T>& r) {
  return r ? std::nullopt : invariant_error_code_of(r.error());
}

TEST(InvariantTickMath, PriceAtTick) {
  EXPECT_EQ(price_sqrt_at_tick(0)->v, ONE_24);
  EXPECT_EQ(price_sqrt_at_tick(1)->v, u128{1'000'049'998'750} * ONE_12);
  // The reciprocal is taken at 12 decimals and then widened, which is why 10^24 is divided first
  // and the quotient scaled by 10^12.
  EXPECT_EQ(price_sqrt_at_tick(-1)->v, ONE_24 / 1'000'049'998'750 * ONE_12);
  EXPECT_EQ(price_sqrt_at_tick(2)->v, u128{1'000'100'000'000} * ONE_12);
  // 1.0001^(3/2): the odd factor, then the factor of bit 2, truncated to 12 decimals.
  EXPECT_EQ(price_sqrt_at_tick(3)->v,
            u128{1'000'049'998'750} * 1'000'100'000'000 / ONE_12 * ONE_12);
  const auto top = price_sqrt_at_tick(221'818);
  ASSERT_TRUE(top);
  EXPECT_GT(top->v, 65'535 * ONE_24);
  EXPECT_LT(top->v, 65'536 * ONE_24);
  EXPECT_TRUE(price_sqrt_at_tick(-221'818));

  const auto over = price_sqrt_at_tick(221'819);
  EXPECT_EQ(code_of(over), InvariantErrorCode::TickOverBounds);
  EXPECT_EQ(over.error().message(),
            "AnchorError thrown in invariant-types/src/math:27. Error Code: TickOverBounds. Error "
            "Number: 6031. Error Message: Tick is over bounds.");
  EXPECT_EQ(code_of(price_sqrt_at_tick(-221'819)), InvariantErrorCode::TickOverBounds);
  // INT32_MIN exercises the unsigned negation before the bound check.
  EXPECT_EQ(code_of(price_sqrt_at_tick(INT32_MIN)), InvariantErrorCode::TickOverBounds);
}

TEST(InvariantTickMath, TickAtPrice) {
  EXPECT_EQ(tick_at_price_sqrt(Price{ONE_24}, 1), 0);
  // A price of 10^24 − 1 becomes 2^32 − 1 in 32.32 and lands on -1, while 10^24 + 1 truncates back
  // to 2^32 and stays at 0.
  EXPECT_EQ(tick_at_price_sqrt(Price{ONE_24 - 1}, 1), -1);
  EXPECT_EQ(tick_at_price_sqrt(Price{ONE_24 + 1}, 1), 0);
  // With spacing 10, tick -1 aligns down to -10.
  EXPECT_EQ(tick_at_price_sqrt(Price{ONE_24 - 1}, 10), -10);
  EXPECT_EQ(code_of(tick_at_price_sqrt(Price{u128{1} << 96}, 1)), InvariantErrorCode::MathError);
  // 2^32 / 10^24 truncates to 0, which is the MathError case.
  EXPECT_EQ(code_of(tick_at_price_sqrt(Price{1}, 1)), InvariantErrorCode::MathError);
  // Just below 2^96 the tick lies beyond the price range: the comparison price fails.
  EXPECT_EQ(code_of(tick_at_price_sqrt(Price{(u128{1} << 96) - 1}, 1)),
            InvariantErrorCode::TickOverBounds);
}

// Every tick's own price maps back to it, and the price one below to the tick under it; on a
// spacing of 10 both land on the grid at or below.
TEST(InvariantTickMath, RoundTripOverTheWholeRange) {
  int mismatches = 0;
  // 443,637 ticks are checked. The price one unit lower must map to the tick below, which pins
  // each boundary exactly at the tick's own price.
  for (std::int32_t tick = -MAX_TICK; tick <= MAX_TICK; ++tick) {
    const Price price = *price_sqrt_at_tick(tick);
    const auto back = tick_at_price_sqrt(price, 1);
    const auto below = tick_at_price_sqrt(Price{price.v - 1}, 1);
    if (!back || *back != tick || !below || *below != tick - 1) {
      // Only the first four mismatches are reported; the total is asserted after the loop.
      if (++mismatches < 5) ADD_FAILURE() << "tick " << tick;
    }
  }
  EXPECT_EQ(mismatches, 0);
  for (const std::int32_t tick : {-221'810, -15, -10, -1, 0, 1, 9, 10, 11, 221'810}) {
    // Floor alignment: -15 becomes -20, -1 becomes -10 and 9 becomes 0.
    const std::int32_t aligned = tick - ((tick % 10) + 10) % 10;
    EXPECT_EQ(tick_at_price_sqrt(*price_sqrt_at_tick(tick), 10), aligned) << tick;
  }
}

TEST(InvariantTickMath, TickAndPriceBoundsPerSpacing) {
  struct Case {
    std::uint16_t spacing;
    std::int32_t max_tick;
  };
  // Spacing 5 stays under the cap at 221,815, spacing 6 is the first to reach it, and 48,407 is
  // the largest spacing whose product still fits 32 bits.
  for (const Case c : {Case{1, 44'363}, Case{2, 88'726}, Case{5, 5 * 44'363}, Case{6, 221'818},
                       Case{100, 221'818}, Case{48'407, 221'818}}) {
    EXPECT_EQ(*get_max_tick(c.spacing), c.max_tick) << c.spacing;
    EXPECT_EQ(*get_min_tick(c.spacing), -c.max_tick) << c.spacing;
    EXPECT_EQ(*get_max_sqrt_price(c.spacing), *price_sqrt_at_tick(c.max_tick));
    EXPECT_EQ(*get_min_sqrt_price(c.spacing), *price_sqrt_at_tick(-c.max_tick));
  }
  EXPECT_EQ(get_max_tick(48'408).error().cause(), "mul overflow");
  EXPECT_EQ(get_min_tick(48'408).error().cause(), "mul overflow");
  const auto price = get_max_sqrt_price(48'408);
  ASSERT_FALSE(price);
  EXPECT_EQ(price.error().cause(), "mul overflow");
  // The two entries come from bound_tick and price_of.
  EXPECT_EQ(price.error().trace().size(), 2u);
}

}  // namespace
}  // namespace kestrom::pools::invariant
