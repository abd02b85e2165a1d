/*
 * Tests the Crema adapter against a fixture pool whose liquidity sits in four tick arrays around
 * tick 0. Helpers build the keyed account and a full account map from the fixture, and ready()
 * constructs the pool and runs update twice so every tick array is loaded. The tests cover the
 * two-update lag before quotes work, the fee fraction and its truncation, how each map account
 * size is handled, and which tick arrays the swap leg passes in each direction.
 */
#include "core/amms/crema_amm.h"

#include <gtest/gtest.h>

#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "json/parse.h"
#include "pools/crema/errors.h"
#include "pools/crema/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/associated_token.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using namespace pools::crema;
namespace fx = pools::crema::testing;
using ::kestrom::testing::error_of;
using ::kestrom::testing::exact_in;
using solana::Pubkey;

const Pubkey PROGRAM = program_interfaces::CREMA_PROGRAM_ID;
const Pubkey KEY = Pubkey::from_seed_text("crema-pool");
const Pubkey MA = Pubkey::from_seed_text("crema-mint-a");
const Pubkey MB = Pubkey::from_seed_text("crema-mint-b");
// Liquidity per range; the second range carries half of it.
constexpr u128 L = 1'000'000'000'000;

// Tick 0 at spacing 8 with L from −2,048 to 2,048 and L/2 from −4,096 to 4,096: arrays 858,
// 862, 870 and 874 hold ticks; the current array (866) does not exist.
fx::PairFixture pair_fixture(std::uint16_t fee_rate = 3'000) {
  // After the mints come the current tick, the tick spacing, the fee rate and the liquidity
  // ranges.
  return fx::make_pair(KEY, MA, MB, 0, 8, fee_rate, {{-2'048, 2'048, L}, {-4'096, 4'096, L / 2}});
}

amm::KeyedAccount keyed(const fx::PairFixture& f, std::optional<json::Value> params) {
  // Params are passed through as given, so std::nullopt exercises the missing-params error.
  return {f.key, ::kestrom::testing::program_account(f.pool_data(), PROGRAM), std::move(params)};
}

// Holds the pool, the tick-array map and every fixture array, each owned by the Crema program, so
// any address the pool asks for is found.
AccountMap accounts_of(const fx::PairFixture& f) {
  using ::kestrom::testing::program_account;
  AccountMap map;
  map[f.key] = program_account(f.pool_data(), PROGRAM);
  map[tick_array_map_address(f.key, PROGRAM)] = program_account(f.map_data(), PROGRAM);
  for (const auto& [index, array] : f.arrays)
    map[tick_array_address(f.key, index, PROGRAM)] = program_account(f.array_data(index), PROGRAM);
  return map;
}

amm::AmmPtr ready(const fx::PairFixture& f) {
  // A JSON null counts as present params.
  auto built = amm_from_keyed_account(keyed(f, *json::parse("null")), amm::AmmContext{});
  EXPECT_TRUE(built && *built) << error_of(built);
  const AccountMap map = accounts_of(f);
  EXPECT_TRUE((*built)->update(map));
  // The second update is needed because the first only learns the array addresses from the map.
  EXPECT_TRUE((*built)->update(map));
  return std::move(*built);
}

const CremaAmm& as_crema(const amm::AmmPtr& p) {
  return dynamic_cast<const CremaAmm&>(*p);
}

TEST(CremaAmm, ParamsAndTheTwoUpdateLag) {
  const auto f = pair_fixture();
  EXPECT_EQ(error_of(amm_from_keyed_account(keyed(f, std::nullopt), amm::AmmContext{})),
            "params must be present");
  auto built = amm_from_keyed_account(keyed(f, *json::parse("null")), amm::AmmContext{});
  ASSERT_TRUE(built && *built) << error_of(built);
  auto& pool = **built;
  ::kestrom::testing::expect_registry_answers(pool);
  EXPECT_EQ(pool.label(), "Crema");
  EXPECT_EQ(pool.get_reserve_mints(), (std::vector<Pubkey>{MA, MB}));
  const Pubkey map_key = tick_array_map_address(KEY, PROGRAM);
  // No map has been read yet, so no tick-array addresses are listed.
  EXPECT_EQ(pool.get_accounts_to_update(), (std::vector<Pubkey>{KEY, map_key}));
  // A fresh pool walks no ticks: nothing is filled.
  EXPECT_EQ(error_of(pool.quote(exact_in(1'000, MA, MB))), "Not enough liquidity");

  const AccountMap map = accounts_of(f);
  ASSERT_TRUE(pool.update(map));
  // The first update read no arrays, because its address list was still empty.
  EXPECT_EQ(as_crema(*built).tick_array_count(), 0u);
  EXPECT_EQ(pool.get_accounts_to_update(),
            (std::vector<Pubkey>{KEY, map_key, tick_array_address(KEY, 858, PROGRAM),
                                 tick_array_address(KEY, 862, PROGRAM),
                                 tick_array_address(KEY, 870, PROGRAM),
                                 tick_array_address(KEY, 874, PROGRAM)}));
  // The ticks are still unloaded, so the quote still fails.
  EXPECT_EQ(error_of(pool.quote(exact_in(1'000, MA, MB))), "Not enough liquidity");
  ASSERT_TRUE(pool.update(map));
  // Now the four addresses learned by the first update have been read.
  EXPECT_EQ(as_crema(*built).tick_array_count(), 4u);

  const auto quote = pool.quote(exact_in(1'000'000, MA, MB));
  ASSERT_TRUE(quote) << error_of(quote);
  // Rebuilds the expected tick list the same way update does, so the quote can be compared with a
  // direct walk.
  CremaPair loaded{f.pool, {}};
  for (const auto& [index, array] : f.arrays)
    for (const CremaTick& tick : array.ticks)
      if (tick.initialized) loaded.ticks.push_back(tick);
  ASSERT_EQ(loaded.ticks.size(), 4u);
  const auto walk = simulate_swap(loaded, true, true, 1'000'000);
  ASSERT_TRUE(walk);
  EXPECT_EQ(quote->in_amount, 1'000'000u);
  EXPECT_EQ(quote->out_amount, walk->amount_out);
  // 3,000 over a denominator of one million is 0.003, and times 1,000,000 that gives exactly
  // 3,000.
  EXPECT_EQ(quote->fee_amount, 3'000u);  // 0.3 % of the input, truncated
  EXPECT_EQ(quote->fee_mint, MA);
  EXPECT_EQ(quote->fee_pct.to_string(), "0.003");
  // An exact-output request is quoted as an exact input of the amount.
  auto exact_out = exact_in(1'000'000, MA, MB);
  exact_out.swap_mode = amm::SwapMode::ExactOut;
  const auto as_input = pool.quote(exact_out);
  ASSERT_TRUE(as_input);
  EXPECT_EQ(as_input->in_amount, 1'000'000u);
  // swap_mode is ignored, so the same amount is quoted as input.
  EXPECT_EQ(as_input->out_amount, quote->out_amount);
  // More than the loaded ticks hold.
  EXPECT_EQ(error_of(pool.quote(exact_in(UINT64_MAX / 4, MB, MA))), "Not enough liquidity");
}

TEST(CremaAmm, TickArrayMapSizesAndTheTruncatedFee) {
  // A fee rate of 1,000 makes the fee fraction 0.001.
  const auto f = pair_fixture(1'000);
  auto pool = ready(f);
  // 999 at 1,000 millionths: a fee of 0.999, truncated.
  const auto small = pool->quote(exact_in(999, MB, MA));
  ASSERT_TRUE(small) << error_of(small);
  EXPECT_EQ(small->fee_amount, 0u);

  AccountMap map = accounts_of(f);
  const Pubkey map_key = tick_array_map_address(KEY, PROGRAM);
  // A map of 8 bytes keeps the bitmap; 9 to 875 bytes fail.
  map[map_key].data.resize(8);
  // An 8-byte map keeps the bitmap from the earlier update.
  ASSERT_TRUE(pool->update(map));
  EXPECT_EQ(as_crema(pool).tick_array_bitmap(), f.bitmap);
  // Longer than the header but short of the full bitmap.
  map[map_key].data.resize(875);
  EXPECT_EQ(error_of(pool->update(map)), "failed to fill whole buffer");
  // Without the map account, the update stops with the lookup error naming its address.
  map.erase(map_key);
  EXPECT_EQ(error_of(pool->update(map)), "Could not find address: " + map_key.to_base58());
}

TEST(CremaAmm, SwapLegTakesUpToThreeArraysInTheDirection) {
  const auto f = pair_fixture();
  const auto pool = ready(f);
  amm::SwapParams params;
  params.source_mint = MA;
  params.destination_mint = MB;
  params.source_token_account = Pubkey::from_seed_text("user-a");
  params.destination_token_account = Pubkey::from_seed_text("user-b");
  params.token_transfer_authority = Pubkey::from_seed_text("user");
  params.in_amount = 1'000;
  params.aggregator_program_id = Pubkey::from_seed_text("aggregator");
  const auto leg = pool->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg) << error_of(leg);
  // The current array 866 does not exist: 862 and 858 below it.
  ASSERT_EQ(leg->account_metas.size(), 15u + 2u + 1u);
  // Index 0 is the program itself, fixed accounts follow through index 14, and tick arrays start
  // at 15.
  EXPECT_EQ(leg->account_metas[0].pubkey, PROGRAM);
  EXPECT_EQ(leg->account_metas[5].pubkey, params.source_token_account);
  EXPECT_EQ(leg->account_metas[6].pubkey, params.destination_token_account);
  EXPECT_EQ(leg->account_metas[9].pubkey, tick_array_map_address(KEY, PROGRAM));
  EXPECT_EQ(leg->account_metas[11].pubkey, crema_fixed_owner());
  EXPECT_EQ(leg->account_metas[12].pubkey,
            solana::get_associated_token_address(crema_fixed_owner(), MA));
  // Selling token_a walks toward lower array numbers.
  EXPECT_EQ(leg->account_metas[15].pubkey, tick_array_address(KEY, 862, PROGRAM));
  EXPECT_EQ(leg->account_metas[16].pubkey, tick_array_address(KEY, 858, PROGRAM));
  EXPECT_TRUE(leg->account_metas[16].is_writable);
  EXPECT_EQ(leg->account_metas.back().pubkey, params.aggregator_program_id);
  // The variant index of the Crema swap.
  EXPECT_EQ(leg->swap.index(), 8u);

  params.source_mint = MB;
  params.destination_mint = MA;
  const auto up = pool->get_swap_and_account_metas(params);
  ASSERT_TRUE(up);
  // Selling token_b walks up from 866, to 870 then 874, and again gives 15 + 2 + 1 accounts.
  ASSERT_EQ(up->account_metas.size(), 18u);
  EXPECT_EQ(up->account_metas[5].pubkey, params.destination_token_account);
  EXPECT_EQ(up->account_metas[15].pubkey, tick_array_address(KEY, 870, PROGRAM));

  // Nothing at or beyond the current array in the direction.
  const auto above = ready(fx::make_pair(KEY, MA, MB, 0, 8, 3'000, {{2'048, 4'096, L}}));
  params.source_mint = MA;
  // Liquidity lies only above tick 0, so selling token_a finds no array at or below the current
  // one.
  EXPECT_EQ(error_of(above->get_swap_and_account_metas(params)), "Not seted");
  // Spacing 1 near the top of the range: an array number beyond the map.
  const auto beyond = ready(fx::make_pair(KEY, MA, MB, 0, 1, 3'000, {{-64, 64, L}}));
  // Same liquidity, but with the current tick moved to 1,000, whose array number falls outside the
  // map.
  auto top = fx::make_pair(KEY, MA, MB, 0, 1, 3'000, {{-64, 64, L}});
  top.pool.current_tick_index = 1'000;
  EXPECT_EQ(error_of(ready(top)->get_swap_and_account_metas(params)), "Invalid tick array bit");
  // At tick 0 with the same spacing the array number stays in range, and the leg builds.
  EXPECT_TRUE(beyond->get_swap_and_account_metas(params));
}

}  // namespace
}  // namespace kestrom::core
