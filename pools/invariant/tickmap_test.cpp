#include "pools/invariant/tickmap.h"

#include <gtest/gtest.h>

#include "pools/invariant/errors.h"
#include "pools/invariant/tick_math.h"

namespace kestrom::pools::invariant {
namespace {

Tickmap with_ticks(std::initializer_list<std::int32_t> ticks, std::uint16_t spacing) {
  Tickmap map{};
  for (const std::int32_t tick : ticks) {
    const auto at = *tickmap_position(tick, spacing);
    map[at.byte] |= static_cast<std::uint8_t>(1u << at.bit);
  }
  return map;
}

template <class T>
std::optional<InvariantErrorCode> code_of(const Result<T>& r) {
  return r ? std::nullopt : invariant_error_code_of(r.error());
}

TEST(InvariantTickmap, PositionsAndSearchLimits) {
  EXPECT_EQ(*tickmap_position(0, 1), (TickmapPosition{44'364 / 8, 44'364 % 8}));
  EXPECT_EQ(*tickmap_position(-44'364 * 3, 3), (TickmapPosition{0, 0}));
  EXPECT_EQ(*tickmap_position(44'363 * 3, 3), (TickmapPosition{11'090, 7}));
  EXPECT_EQ(tickmap_position(5, 10).error().message(), "tick not divisible by spacing");
  EXPECT_FALSE(tickmap_position(0, 0));
  EXPECT_FALSE(tickmap_position(44'364, 1));

  EXPECT_EQ(tickmap_search_limit(0, 1, true), 256);
  EXPECT_EQ(tickmap_search_limit(0, 1, false), -256);
  EXPECT_EQ(tickmap_search_limit(44'300, 1, true), 44'363);
  EXPECT_EQ(tickmap_search_limit(221'000, 10, true), 221'810);
  EXPECT_EQ(tickmap_search_limit(-221'000, 10, false), -221'810);
  EXPECT_EQ(tickmap_search_limit(INT32_MAX - 100, 1, true), std::nullopt);
}

TEST(InvariantTickmap, SearchesFindTheNearestTickWithinTheWindow) {
  const std::uint16_t s = 4;
  const Tickmap map = with_ticks({-40, 0, 8, 256 * 4, 257 * 4 + 200}, s);
  // Upwards never returns the current tick; downwards does.
  EXPECT_EQ(next_initialized_tick(map, 0, s), 8);
  EXPECT_EQ(next_initialized_tick(map, -4, s), 0);
  EXPECT_EQ(prev_initialized_tick(map, 0, s), 0);
  EXPECT_EQ(prev_initialized_tick(map, -4, s), -40);
  EXPECT_EQ(prev_initialized_tick(map, 4, s), 0);
  // A tick exactly at the window's edge is found, one spacing beyond it is not.
  EXPECT_EQ(next_initialized_tick(map, 8, s), 256 * 4);
  EXPECT_EQ(next_initialized_tick(with_ticks({257 * 4}, s), 0, s), std::nullopt);
  EXPECT_EQ(next_initialized_tick(with_ticks({256 * 4}, s), 0, s), 256 * 4);
  EXPECT_EQ(prev_initialized_tick(with_ticks({-256 * 4}, s), 0, s), -256 * 4);
  EXPECT_EQ(prev_initialized_tick(with_ticks({-257 * 4}, s), 0, s), std::nullopt);
  // Bits inside one byte, either side of the current bit.
  const Tickmap dense = with_ticks({1, 3, 6}, 1);
  EXPECT_EQ(next_initialized_tick(dense, 1, 1), 3);
  EXPECT_EQ(next_initialized_tick(dense, 3, 1), 6);
  EXPECT_EQ(prev_initialized_tick(dense, 5, 1), 3);
  EXPECT_EQ(prev_initialized_tick(dense, 0, 1), std::nullopt);
  // At the ends of the map.
  const Tickmap ends = with_ticks({-44'363, 44'363}, 1);
  EXPECT_EQ(next_initialized_tick(ends, 44'200, 1), 44'363);
  EXPECT_EQ(next_initialized_tick(ends, 44'363, 1), std::nullopt);
  EXPECT_EQ(prev_initialized_tick(ends, -44'200, 1), -44'363);
  EXPECT_EQ(prev_initialized_tick(ends, -44'364, 1), std::nullopt);
}

TEST(InvariantTickmap, StepTargets) {
  const std::uint16_t s = 2;
  const Tickmap empty{};
  const Price far_down = *price_sqrt_at_tick(-221'818), far_up = *price_sqrt_at_tick(221'818);
  // An empty map: the window's edge, not initialized.
  auto t = step_target(far_down, true, 0, s, empty);
  EXPECT_EQ(t->price, *price_sqrt_at_tick(-512));
  EXPECT_EQ(t->tick, (std::pair{-512, false}));
  t = step_target(far_up, false, 0, s, empty);
  EXPECT_EQ(t->tick, (std::pair{512, false}));
  // The caller's limit when it lies nearer.
  const Price near = *price_sqrt_at_tick(-10);
  t = step_target(near, true, 0, s, empty);
  EXPECT_EQ(t->price, near);
  EXPECT_EQ(t->tick, std::nullopt);
  // An initialized tick before the limit, and behind it.
  const Tickmap map = with_ticks({-20, 30}, s);
  t = step_target(far_down, true, 0, s, map);
  EXPECT_EQ(t->tick, (std::pair{-20, true}));
  EXPECT_EQ(t->price, *price_sqrt_at_tick(-20));
  t = step_target(near, true, 0, s, map);
  EXPECT_EQ(t->tick, std::nullopt);
  t = step_target(far_up, false, 0, s, map);
  EXPECT_EQ(t->tick, (std::pair{30, true}));
  // Already on the window's edge at the end of the range.
  const auto stuck = step_target(far_down, true, -44'363 * s, s, empty);
  EXPECT_EQ(code_of(stuck), InvariantErrorCode::LimitReached);
  EXPECT_NE(stuck.error().message().find("invariant-types/src/math:130"), std::string::npos);
  EXPECT_EQ(code_of(step_target(far_up, false, 44'363 * s, s, empty)),
            InvariantErrorCode::LimitReached);
}

TEST(InvariantTickmap, CrossingATickTwiceRestoresIt) {
  InvariantPool pool;
  pool.liquidity = Liquidity{1'000};
  pool.fee_growth_global_x = 500;
  pool.fee_growth_global_y = 7;
  pool.current_tick_index = 10;
  InvariantTick tick;
  tick.index = 10;
  tick.sign = true;
  tick.liquidity_change = Liquidity{400};
  tick.fee_growth_outside_x = 200;
  tick.fee_growth_outside_y = 9;  // above the global value: wraps

  // Downwards over a lower bound: its liquidity leaves.
  ASSERT_TRUE(apply_tick_cross(tick, pool));
  EXPECT_EQ(pool.liquidity, Liquidity{600});
  EXPECT_EQ(tick.fee_growth_outside_x, 300u);
  EXPECT_EQ(tick.fee_growth_outside_y, ~u128{0} - 1);
  // Back upwards (the pool now below the tick): it returns, and the fee growth is restored.
  pool.current_tick_index = 9;
  ASSERT_TRUE(apply_tick_cross(tick, pool));
  EXPECT_EQ(pool.liquidity, Liquidity{1'000});
  EXPECT_EQ(tick.fee_growth_outside_x, 200u);
  EXPECT_EQ(tick.fee_growth_outside_y, 9u);

  // An upper bound crossed downwards adds; a change above the pool's liquidity is refused after
  // the fee growth has flipped.
  tick.sign = false;
  pool.current_tick_index = 10;
  tick.liquidity_change = Liquidity{~u128{0}};
  const auto overflow = apply_tick_cross(tick, pool);
  EXPECT_EQ(code_of(overflow), InvariantErrorCode::InvalidPoolLiquidity);
  EXPECT_EQ(tick.fee_growth_outside_x, 300u);
  EXPECT_EQ(pool.liquidity, Liquidity{1'000});
}

TEST(InvariantErrors, TableAndDisplay) {
  EXPECT_EQ(invariant_error_number(InvariantErrorCode::MathError), 6032u);
  EXPECT_EQ(invariant_error_name(InvariantErrorCode::LimitReached), "LimitReached");
  EXPECT_EQ(invariant_error_message(InvariantErrorCode::InvalidPositionLiquidity),
            invariant_error_message(InvariantErrorCode::InvalidTickLiquidity));
  EXPECT_EQ(invariant_error_code(33), std::nullopt);
  EXPECT_EQ(invariant_error(InvariantErrorCode::WrongLimit).message(),
            "AnchorError occurred. Error Code: WrongLimit. Error Number: 6003. Error Message: "
            "Price limit is on the wrong side of price.");
}

}  // namespace
}  // namespace kestrom::pools::invariant
