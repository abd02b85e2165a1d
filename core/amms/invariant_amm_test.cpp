#include "core/amms/invariant_amm.h"

#include <gtest/gtest.h>

#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/invariant/errors.h"
#include "pools/invariant/math.h"
#include "pools/invariant/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using namespace pools::invariant;
namespace fx = pools::invariant::testing;
using ::kestrom::testing::error_of;
using ::kestrom::testing::exact_in;
using solana::Pubkey;

const Pubkey PROGRAM = program_interfaces::INVARIANT_PROGRAM_ID;
const Pubkey KEY = Pubkey::from_seed_text("invariant-pool");
const Pubkey MX = Pubkey::from_seed_text("invariant-mint-x");
const Pubkey MY = Pubkey::from_seed_text("invariant-mint-y");
constexpr u128 FEE = 3'000'000'000;                 // 0.3 %
constexpr u128 DEEP = u128{1'000'000} * 1'000'000;  // 10^6 units of liquidity

// Deep liquidity from −3,000 to 3,000 and thin positions whose bounds are the ticks −1 .. −5
// (and 1 above): a swap down from tick 0 crosses five initialized ticks, then runs through
// 256-tick search windows with nothing initialized until −3,000.
fx::PoolFixture five_close_ticks(std::int32_t current_tick = 0) {
  return fx::make_pool(
      KEY, MX, MY, current_tick, 1, FEE,
      {{-3'000, 3'000, DEEP}, {-2, -1, 1'000'000}, {-4, -3, 1'000'000}, {-5, 1, 1'000'000}});
}

AccountMap accounts_of(const fx::PoolFixture& f, bool with_ticks) {
  using ::kestrom::testing::program_account;
  AccountMap map;
  map[f.key] = program_account(f.pool_data(), PROGRAM);
  map[f.pool.tickmap] = program_account(f.tickmap_data(), PROGRAM);
  if (with_ticks)
    for (const auto& [index, tick] : f.ticks)
      map[invariant_tick_address(f.key, index, PROGRAM)] =
          program_account(f.tick_data(index), PROGRAM);
  return map;
}

Result<amm::AmmPtr> build(const fx::PoolFixture& f) {
  const amm::KeyedAccount keyed{f.key, ::kestrom::testing::program_account(f.pool_data(), PROGRAM),
                                std::nullopt};
  return amm_from_keyed_account(keyed, amm::AmmContext{});
}

// Built through the registry and updated twice: the first update derives the tick addresses,
// the second reads their accounts.
amm::AmmPtr ready(const fx::PoolFixture& f) {
  auto built = build(f);
  EXPECT_TRUE(built && *built) << error_of(built);
  const AccountMap map = accounts_of(f, true);
  EXPECT_TRUE((*built)->update(map));
  EXPECT_TRUE((*built)->update(map));
  return std::move(*built);
}

const InvariantAmm& as_invariant(const amm::AmmPtr& p) {
  return dynamic_cast<const InvariantAmm&>(*p);
}

// The X that moves the deep range from tick 0 down to `tick` (rounded up), before the fee.
std::uint64_t x_down_to(std::int32_t tick) {
  return get_delta_x(*price_sqrt_at_tick(tick), *price_sqrt_at_tick(0), Liquidity{DEEP}, true)->v;
}

TEST(InvariantAmm, UpdatesFollowTheTicksAroundThePrice) {
  const auto f = five_close_ticks();
  auto built = build(f);
  ASSERT_TRUE(built && *built) << error_of(built);
  auto& pool = **built;
  ::kestrom::testing::expect_registry_answers(pool);
  EXPECT_EQ(pool.label(), "Invariant");
  EXPECT_EQ(pool.get_reserve_mints(), (std::vector<Pubkey>{MX, MY}));
  EXPECT_EQ(pool.get_accounts_to_update(), (std::vector<Pubkey>{KEY, f.pool.tickmap}));

  // First update: the six ticks below (tick 0 has none; −3,000 is the sixth) and the two above
  // are derived, their accounts not read yet.
  const AccountMap map = accounts_of(f, true);
  ASSERT_TRUE(pool.update(map));
  EXPECT_TRUE(as_invariant(*built).ticks_outdated());
  EXPECT_EQ(error_of(pool.quote(exact_in(1'000, MX, MY))), "Ticks accounts are outdated");
  const auto keys = pool.get_accounts_to_update();
  EXPECT_EQ(keys.size(), 2u + 8u);
  for (const std::int32_t tick : {-3'000, -5, -4, -3, -2, -1, 1, 3'000})
    EXPECT_NE(std::find(keys.begin(), keys.end(), invariant_tick_address(KEY, tick, PROGRAM)),
              keys.end())
        << tick;

  // Second update: all read; quotes work.
  ASSERT_TRUE(pool.update(map));
  EXPECT_FALSE(as_invariant(*built).ticks_outdated());
  EXPECT_TRUE(pool.quote(exact_in(1'000, MX, MY)));
  // A zero amount: zeros and the fee rate.
  const auto zero = pool.quote(exact_in(0, MY, MX));
  ASSERT_TRUE(zero) << error_of(zero);
  EXPECT_EQ(zero->in_amount, 0u);
  EXPECT_EQ(zero->out_amount, 0u);
  EXPECT_EQ(zero->fee_amount, 0u);
  EXPECT_EQ(zero->fee_pct.to_string(), "0.003");

  // A tick account that disappears makes the pool outdated again.
  AccountMap without = map;
  without.erase(invariant_tick_address(KEY, -2, PROGRAM));
  ASSERT_TRUE(pool.update(without));
  EXPECT_TRUE(as_invariant(*built).ticks_outdated());
}

TEST(InvariantAmm, RefusesPoolsItCannotWalk) {
  // The current tick off the spacing's grid: never quotable.
  auto f = fx::make_pool(KEY, MX, MY, 0, 4, FEE, {{-400, 400, DEEP}});
  f.pool.current_tick_index = 2;
  const auto misaligned = ready(f);
  EXPECT_EQ(error_of(misaligned->quote(exact_in(1'000, MX, MY))), "Ticks accounts are outdated");
  EXPECT_EQ(error_of(misaligned->quote(exact_in(1'000, MY, MX))), "Ticks accounts are outdated");

  // A spacing of 0 fails the update and keeps the previous state.
  auto pool = ready(fx::make_pool(KEY, MX, MY, 0, 4, FEE, {{-400, 400, DEEP}}));
  auto zero_spacing = fx::make_pool(KEY, MX, MY, 0, 4, FEE, {{-400, 400, DEEP}});
  zero_spacing.pool.tick_spacing = 0;
  const auto failed = pool->update(accounts_of(zero_spacing, false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(invariant_error_code_of(failed.error()), InvariantErrorCode::InvalidTickSpacing);
  EXPECT_EQ(as_invariant(pool).pool().tick_spacing, 4);

  // A fee that does not fit the fee decimal is refused by the constructor.
  auto huge_fee = fx::make_pool(KEY, MX, MY, 0, 4, u128{1} << 96, {{-400, 400, DEEP}});
  EXPECT_FALSE(build(huge_fee));
  huge_fee.pool.fee = FixedPoint{(u128{1} << 96) - 1};
  EXPECT_TRUE(build(huge_fee));
  const amm::KeyedAccount tiny{KEY, ::kestrom::testing::program_account({1, 2, 3}, PROGRAM),
                               std::nullopt};
  EXPECT_EQ(error_of(amm_from_keyed_account(tiny, amm::AmmContext{})),
            "AccountDiscriminatorNotFound");
}

// Five ticks crossed are allowed with up to ten steps; an eleventh step (the tenth empty search
// window and the last partial step) or a sixth tick is refused. The leg lists exactly the
// ticks crossed.
TEST(InvariantAmm, CrossedTickLimits) {
  const auto pool = ready(five_close_ticks());
  const auto& invariant = as_invariant(pool);

  const std::uint64_t nine_windows = x_down_to(-2'400);  // 9 empty windows: −5 − 9·256 = −2,309
  const auto walked = invariant.simulate_swap(MX, nine_windows);
  ASSERT_TRUE(walked) << error_of(walked);
  EXPECT_EQ(walked->crossed_ticks, (std::vector<std::int32_t>{-1, -2, -3, -4, -5}));
  EXPECT_EQ(walked->steps, 10);
  EXPECT_FALSE(walked->limit_reached);
  const auto quote = pool->quote(exact_in(nine_windows, MX, MY));
  ASSERT_TRUE(quote) << error_of(quote);
  EXPECT_EQ(quote->in_amount, nine_windows);
  EXPECT_EQ(quote->in_amount, walked->amount_in);
  EXPECT_EQ(quote->out_amount, walked->amount_out);
  EXPECT_EQ(quote->fee_amount, walked->fee);
  EXPECT_EQ(quote->fee_mint, MX);

  amm::SwapParams params;
  params.source_mint = MX;
  params.destination_mint = MY;
  params.source_token_account = Pubkey::from_seed_text("user-x");
  params.destination_token_account = Pubkey::from_seed_text("user-y");
  params.token_transfer_authority = Pubkey::from_seed_text("user");
  params.in_amount = nine_windows;
  params.aggregator_program_id = Pubkey::from_seed_text("aggregator");
  const auto leg = pool->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg) << error_of(leg);
  ASSERT_EQ(leg->account_metas.size(), 11u + 5u + 1u);
  EXPECT_EQ(leg->account_metas[0].pubkey, PROGRAM);
  EXPECT_EQ(leg->account_metas[1].pubkey,
            Pubkey::from_str_unchecked("8NsPwRFYqob3FzYvHYTjFK6WVFJADFN8Hn7yNQKcVNW1"));
  EXPECT_EQ(leg->account_metas[4].pubkey, params.source_token_account);
  EXPECT_EQ(leg->account_metas[5].pubkey, params.destination_token_account);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& meta = leg->account_metas[11 + i];
    EXPECT_EQ(meta.pubkey, invariant_tick_address(KEY, -1 - static_cast<std::int32_t>(i), PROGRAM));
    EXPECT_TRUE(meta.is_writable);
  }
  EXPECT_EQ(leg->account_metas.back().pubkey, params.aggregator_program_id);
  EXPECT_FALSE(leg->account_metas.back().is_writable);
  EXPECT_EQ(leg->swap.index(), 18u);

  // Selling Y the other way: the user's X account is the destination.
  params.source_mint = MY;
  params.destination_mint = MX;
  params.in_amount = 1'000;
  const auto up_leg = pool->get_swap_and_account_metas(params);
  ASSERT_TRUE(up_leg) << error_of(up_leg);
  EXPECT_EQ(up_leg->account_metas[4].pubkey, params.destination_token_account);
  // 1,000 Y lifts the price past tick 1, the only tick crossed.
  ASSERT_EQ(up_leg->account_metas.size(), 13u);
  EXPECT_EQ(up_leg->account_metas[11].pubkey, invariant_tick_address(KEY, 1, PROGRAM));

  const std::uint64_t ten_windows = x_down_to(-2'700);
  const auto long_walk = invariant.simulate_swap(MX, ten_windows);
  ASSERT_TRUE(long_walk);
  EXPECT_EQ(long_walk->crossed_ticks.size(), 5u);
  EXPECT_EQ(long_walk->steps, 11);
  EXPECT_EQ(error_of(pool->quote(exact_in(ten_windows, MX, MY))), "Not enough liquidity");

  // A sixth initialized tick within reach.
  const auto six = ready(fx::make_pool(
      KEY, MX, MY, 0, 1, FEE,
      {{-3'000, 3'000, DEEP}, {-2, -1, 1'000'000}, {-4, -3, 1'000'000}, {-6, -5, 1'000'000}}));
  EXPECT_EQ(error_of(six->quote(exact_in(x_down_to(-50), MX, MY))), "Not enough liquidity");
  const auto five = six->quote(exact_in(x_down_to(-5) + 10, MX, MY));
  ASSERT_TRUE(five) << error_of(five);

  // Beyond the deep range nothing is left: the walk runs through empty windows until it has
  // taken too many steps.
  EXPECT_EQ(error_of(pool->quote(exact_in(100'000'000'000'000, MY, MX))), "Not enough liquidity");
  // A rest too large for the price scale fails the push test, whose error the quote returns.
  EXPECT_EQ(error_of(pool->quote(exact_in(UINT64_MAX / 2, MY, MX))),
            "checked_from_scale: (multiplier * base) overflow");
}

// Selling X when what is left after reaching a tick cannot move the price past it: the rest is
// kept as input and the tick is not crossed.
TEST(InvariantAmm, ARemainderTooSmallToPushThePriceIsKept) {
  const auto f = five_close_ticks();
  const auto pool = ready(f);
  const Price current = f.pool.sqrt_price, first = *price_sqrt_at_tick(-1);
  std::optional<std::uint64_t> amount;
  for (std::uint64_t a = x_down_to(-1); a < x_down_to(-1) + 1'000 && !amount; ++a) {
    const auto step =
        compute_swap_step(current, first, f.pool.liquidity, TokenAmount{a}, true, FixedPoint{FEE});
    if (step->next_price_sqrt == first && a - step->amount_in.v - step->fee_amount.v == 1)
      amount = a;
  }
  ASSERT_TRUE(amount);
  const auto walked = as_invariant(pool).simulate_swap(MX, *amount);
  ASSERT_TRUE(walked);
  EXPECT_TRUE(walked->crossed_ticks.empty());
  EXPECT_EQ(walked->amount_in, *amount);
  const auto quote = pool->quote(exact_in(*amount, MX, MY));
  ASSERT_TRUE(quote) << error_of(quote);
  EXPECT_EQ(quote->in_amount, *amount);
}

}  // namespace
}  // namespace kestrom::core
