/*
 * Tests the tick math against generated vectors (multipliers, tick prices, price-to-tick cases),
 * against the fixed end prices and with an exhaustive round trip over the whole tick range. Also
 * tests floor division, the choice of tick-array starts in each swap direction near both ends, and
 * that the tick-array and oracle addresses equal direct find_program_address calls with the
 * documented seeds.
 */
#include "pools/whirlpool/tick_math.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pools/whirlpool/test_fixtures.h"

namespace kestrom::pools::whirlpool {
namespace {

using testing::parse_u128;

// Decimal text of a u128 for comparison with the vector files; the do-while makes 0 print as "0".
std::string text(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

TEST(WhirlpoolTickMath, MultipliersAreTheExactFloors) {
  // The generator computes floor(2^96 × 1.0001^(2^(i−1))) and floor(2^64 / ...) with exact
  // big-integer arithmetic.
  std::size_t checked = 0;
  for (const auto& f : testing::load_vectors("multiplier")) {
    // Each vector row holds a kind ("P" or anything else for negative), a bit index and the
    // expected decimal value.
    const std::size_t bit = std::stoul(f.at(1));
    if (f.at(0) == "P") {
      EXPECT_EQ(text(POSITIVE_TICK_MULTIPLIERS[bit]), f.at(2)) << "P" << bit;
    } else {
      EXPECT_EQ(text(NEGATIVE_TICK_MULTIPLIERS[bit]), f.at(2)) << "N" << bit;
    }
    ++checked;
  }
  // 19 bits × 2 signs; this count catches a truncated or missing vector file.
  EXPECT_EQ(checked, 38u);
  EXPECT_EQ(text(POSITIVE_TICK_MULTIPLIERS[0]), "79232123823359799118286999567");
  EXPECT_EQ(text(POSITIVE_TICK_MULTIPLIERS[1]), "79236085330515764027303304731");
  EXPECT_EQ(text(POSITIVE_TICK_MULTIPLIERS[18]), "38992368544603139932233054999993551");
  EXPECT_EQ(NEGATIVE_TICK_MULTIPLIERS[0], 0xFFFCB933BD6FAD37u);
  EXPECT_EQ(NEGATIVE_TICK_MULTIPLIERS[1], 18444899583751176498u);
  EXPECT_EQ(NEGATIVE_TICK_MULTIPLIERS[18], 37481735321082u);
}

TEST(WhirlpoolTickMath, PricesOfTheEndsAndTheMiddle) {
  // The middle: tick 0 is exactly 1.0 in Q64.64.
  EXPECT_EQ(tick_to_sqrt_price(0), u128{1} << 64);
  EXPECT_EQ(tick_to_sqrt_price(MIN_TICK), MIN_SQRT_PRICE);
  EXPECT_EQ(tick_to_sqrt_price(MAX_TICK), MAX_SQRT_PRICE);
  EXPECT_EQ(text(MAX_SQRT_PRICE), "79226673515401279992447579055");
  EXPECT_EQ(sqrt_price_to_tick(MIN_SQRT_PRICE), MIN_TICK);
  EXPECT_EQ(sqrt_price_to_tick(MAX_SQRT_PRICE), MAX_TICK);
}

TEST(WhirlpoolTickMath, ConversionsMatchTheSdk) {
  // Every single-bit tick of both signs, the ends and random ticks; prices on, next to and
  // between tick prices.
  std::size_t ticks = 0, prices = 0;
  for (const auto& f : testing::load_vectors("tick")) {
    const std::int32_t tick = std::stoi(f.at(0));
    EXPECT_EQ(text(tick_to_sqrt_price(tick)), f.at(1)) << tick;
    ++ticks;
  }
  for (const auto& f : testing::load_vectors("price")) {
    EXPECT_EQ(sqrt_price_to_tick(parse_u128(f.at(0))), std::stoi(f.at(1))) << f.at(0);
    ++prices;
  }
  // Exact tick count and a lower bound on prices guard against silently reading a partial file.
  EXPECT_EQ(ticks, 1200u);
  EXPECT_GT(prices, 1100u);
}

TEST(WhirlpoolTickMath, EveryTickRoundTripsAndThePriceBelowItBelongsToTheTickBelow) {
  // Runs over all 887,273 ticks. ASSERT stops at the first mismatch instead of flooding the
  // output.
  for (std::int32_t t = MIN_TICK; t <= MAX_TICK; ++t) {
    const u128 price = tick_to_sqrt_price(t);
    ASSERT_EQ(sqrt_price_to_tick(price), t);
    if (t > MIN_TICK) {
      // One unit below a tick's price must floor to the previous tick, which checks the
      // greatest-tick rule at every boundary.
      ASSERT_EQ(sqrt_price_to_tick(price - 1), t - 1) << t;
    }
  }
}

TEST(WhirlpoolTickMath, FloorDivisionRoundsDown) {
  struct Case {
    std::int32_t dividend, divisor, want;
  };
  for (const Case c : {Case{-1, 88, -1},
                       {-88, 88, -1},
                       {-89, 88, -2},
                       {87, 88, 0},
                       {88, 88, 1},
                       {0, 88, 0},
                       {-443636, 5632, -79},
                       {INT32_MIN, 1, INT32_MIN}}) {
    EXPECT_EQ(floor_div(c.dividend, c.divisor), c.want) << c.dividend << " / " << c.divisor;
  }
}

TEST(WhirlpoolTickMath, StartIndexesFollowTheSwapDirection) {
  using ::testing::ElementsAre;
  // Spacing 64: arrays of 5,632 ticks.
  EXPECT_THAT(tick_array_start_indexes(5631, 64, true), ElementsAre(0, -5632, -11264));
  // 5631 + 64 is not below 5632: moving up starts in the next array.
  EXPECT_THAT(tick_array_start_indexes(5631, 64, false), ElementsAre(5632, 11264, 16896));
  // 5567 + 64 = 5631 stays below 5632, so moving up starts in the current array.
  EXPECT_THAT(tick_array_start_indexes(5567, 64, false), ElementsAre(0, 5632, 11264));
  EXPECT_THAT(tick_array_start_indexes(5567, 64, true), ElementsAre(0, -5632, -11264));
  // -1 floors into the array that starts at -5632.
  EXPECT_THAT(tick_array_start_indexes(-1, 64, true), ElementsAre(-5632, -11264, -16896));

  // The lowest array starts below MIN_TICK and is valid; nothing below it is.
  EXPECT_TRUE(is_valid_start_tick(-444928, 64));
  // One array lower and one spacing off the lowest start are both rejected.
  EXPECT_FALSE(is_valid_start_tick(-444928 - 5632, 64));
  EXPECT_FALSE(is_valid_start_tick(-444928 + 64, 64));
  EXPECT_THAT(tick_array_start_indexes(MIN_TICK, 64, true), ElementsAre(-444928));
  EXPECT_THAT(tick_array_start_indexes(-444928 + 5632, 64, true),
              ElementsAre(-444928 + 5632, -444928));
  // No start above MAX_TICK: near the top fewer than three arrays remain.
  EXPECT_FALSE(is_valid_start_tick(444928, 64));
  // 439296 = 78 × 5632 is the highest start; 444928 lies above MAX_TICK.
  EXPECT_THAT(tick_array_start_indexes(439296, 64, false), ElementsAre(439296));
  // MAX_TICK + 64 is still below 439296 + 5632, so the walk stays in the highest array.
  EXPECT_THAT(tick_array_start_indexes(MAX_TICK, 64, false), ElementsAre(439296));
  // The last spacing of the highest array, moving up: no array at all (spacing 5,098: the
  // array from 0 ends at 448,624, its last spacing begins at 443,526).
  EXPECT_THAT(tick_array_start_indexes(443600, 5098, false), ElementsAre());
  // Moving down from 443600 at spacing 5098 starts at 0, then -448624; the next candidate is
  // invalid.
  EXPECT_THAT(tick_array_start_indexes(443600, 5098, true), ElementsAre(0, -448624));
  EXPECT_THAT(tick_array_start_indexes(0, 0, true), ElementsAre());
}

TEST(WhirlpoolTickMath, TickArrayAddressesUseTheDecimalStartIndex) {
  EXPECT_EQ(start_index_seed(0), "0");
  EXPECT_EQ(start_index_seed(5632), "5632");
  EXPECT_EQ(start_index_seed(-444928), "-444928");
  const Pubkey pool = Pubkey::from_seed_text("whirlpool-pool");
  const Pubkey program = Pubkey::from_str_unchecked("whirLbMiicVdio4qvUfM5KAg6Ct8VwpYzGff3uctyCc");
  const std::string seed = "-5632";
  const auto expected = Pubkey::find_program_address(
      {solana::seed_bytes("tick_array"), pool.as_span(), solana::seed_bytes(seed)}, program);
  EXPECT_EQ(tick_array_address(program, pool, -5632), expected);
  // Another program key must give another address from the same pool and seed.
  EXPECT_NE(
      tick_array_address(Pubkey::from_str_unchecked("H8W3ctz92svYg6mkn1UtGfu2aQr2fnUFHM1RhScEtQDt"),
                         pool, -5632)
          .first,
      expected.first);
  EXPECT_EQ(
      oracle_address(program, pool),
      Pubkey::find_program_address({solana::seed_bytes("oracle"), pool.as_span()}, program).first);
}

}  // namespace
}  // namespace kestrom::pools::whirlpool
