#include "core/amms/raydium_clmm_amm.h"

#include <gtest/gtest.h>

#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/raydium_clmm/swap.h"
#include "pools/raydium_clmm/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::SwapMode;
using pools::raydium_clmm::AmmConfig;
using pools::raydium_clmm::clmm_bitmap_extension_address;
using pools::raydium_clmm::CLMM_MAX_SQRT_PRICE;
using pools::raydium_clmm::CLMM_MIN_SQRT_PRICE;
using pools::raydium_clmm::clmm_swap;
using pools::raydium_clmm::clmm_tick_array_address;
using pools::raydium_clmm::i128;
using pools::raydium_clmm::MAX_TICK;
using pools::raydium_clmm::Q64;
using pools::raydium_clmm::RaydiumClmmErrorCode;
using pools::raydium_clmm::RaydiumClmmSwapState;
using pools::raydium_clmm::u128;
namespace clmm_fixtures = pools::raydium_clmm::testing;
using clmm_fixtures::PoolFixture;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;

const Pubkey CLMM = program_interfaces::RAYDIUM_CLMM_PROGRAM_ID;
constexpr u128 L = u128{1} << 64;
constexpr std::int64_t NOW = 1'700'000'000;

Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(name);
}

enum class MintKind { Token, Token2022, FullFee };

solana::Account mint_account(MintKind kind) {
  using testing::program_account;
  switch (kind) {
    case MintKind::Token:
      return program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID);
    case MintKind::Token2022:
      return program_account(testing::mint_data(testing::TransferFeeConfigFixture{}),
                             solana::TOKEN_2022_PROGRAM_ID);
    case MintKind::FullFee:  // every unit of a transfer goes to the fee
      return program_account(testing::mint_data(testing::TransferFeeConfigFixture{
                                 {0, UINT64_MAX, 10'000}, {0, UINT64_MAX, 10'000}}),
                             solana::TOKEN_2022_PROGRAM_ID);
  }
  return {};
}

// Spacing 1 at tick 0: positions [−150, 150) and [−30, 30), so the arrays at −180, −60 and 0 lie
// below the price (0 holds the current tick) and the one at 120 above it; `extra` adds ticks.
struct ClmmPool {
  Pubkey pool = key("clmm-pool");
  PoolFixture fx;
  AmmConfig config;
  MintKind mint_0 = MintKind::Token, mint_1 = MintKind::Token;
  amm::AmmContext context;

  static std::vector<clmm_fixtures::TickLiquidity> ticks(
      std::vector<clmm_fixtures::TickLiquidity> extra) {
    extra.insert(extra.end(), {{-150, static_cast<i128>(L), L},
                               {-30, static_cast<i128>(L), L},
                               {30, -static_cast<i128>(L), L},
                               {150, -static_cast<i128>(L), L}});
    return extra;
  }

  explicit ClmmPool(std::vector<clmm_fixtures::TickLiquidity> extra = {})
      : fx(1, 0, Q64, 2 * L, ticks(std::move(extra))) {
    auto& s = fx.pool;
    s.config_key = key("clmm-config");
    s.mint_0 = key("clmm-mint-0");
    s.mint_1 = key("clmm-mint-1");
    s.vault_0 = key("clmm-vault-0");
    s.vault_1 = key("clmm-vault-1");
    s.observation_account = key("clmm-observation");
    s.decimals_0 = 9;
    s.decimals_1 = 6;
    s.open_time = NOW;
    config.trade_fee_rate = 2500;
    config.protocol_fee_rate = 120'000;
    config.fund_fee_rate = 40'000;
    context.clock_ref.unix_timestamp->store(NOW);
  }

  amm::KeyedAccount keyed() const {
    return {pool, testing::program_account(clmm_fixtures::pool_account_data(fx.pool), CLMM), {}};
  }
  // Every account the pool asks for; `skip` leaves out the tick arrays of those starts.
  AccountMap accounts(const std::vector<std::int32_t>& skip = {}) const {
    using testing::program_account;
    AccountMap m;
    m[pool] = program_account(clmm_fixtures::pool_account_data(fx.pool), CLMM);
    m[fx.pool.config_key] = program_account(clmm_fixtures::amm_config_data(config), CLMM);
    m[clmm_bitmap_extension_address(pool)] =
        program_account(clmm_fixtures::extension_data(fx.extension), CLMM);
    m[fx.pool.mint_0] = mint_account(mint_0);
    m[fx.pool.mint_1] = mint_account(mint_1);
    for (const auto& [start, array] : fx.arrays) {
      if (std::find(skip.begin(), skip.end(), start) != skip.end()) continue;
      m[clmm_tick_array_address(pool, start)] =
          program_account(clmm_fixtures::tick_array_data(array), CLMM);
    }
    return m;
  }
  // A pool updated twice: the first update finds the arrays, the second reads them.
  amm::AmmPtr loaded(const std::vector<std::int32_t>& skip = {}) const {
    auto amm = RaydiumClmmAmm::from_keyed_account(keyed(), context);
    EXPECT_TRUE(amm) << error_of(amm);
    const auto m = accounts(skip);
    for (int i = 0; i < 2; ++i) {
      const auto r = (*amm)->update(m);
      EXPECT_TRUE(r) << error_of(r);
    }
    return std::move(*amm);
  }
  amm::QuoteParams request(std::uint64_t amount, bool sells_token_0,
                           SwapMode mode = SwapMode::ExactIn) const {
    const Pubkey& a = fx.pool.mint_0;
    const Pubkey& b = fx.pool.mint_1;
    return {amount, sells_token_0 ? a : b, sells_token_0 ? b : a, mode};
  }
};

TEST(RaydiumClmmAmm, UpdatesFindTheArraysAndQuoteTheProgramsSwap) {
  const ClmmPool p;
  auto amm = RaydiumClmmAmm::from_keyed_account(p.keyed(), p.context);
  ASSERT_TRUE(amm) << error_of(amm);
  auto& clmm = static_cast<RaydiumClmmAmm&>(**amm);
  EXPECT_EQ(clmm.label(), "Raydium CLMM");
  EXPECT_EQ(error_of(clmm.quote(p.request(1000, true))), "Missing AmmConfig");
  EXPECT_EQ(clmm.get_accounts_to_update().size(), 5u);

  ASSERT_TRUE(clmm.update(p.accounts()));
  EXPECT_EQ(*clmm.tick_array_starts(true), (std::vector<std::int32_t>{0, -60, -180}));
  EXPECT_EQ(*clmm.tick_array_starts(false), (std::vector<std::int32_t>{0, 120}));
  const auto keys = clmm.get_accounts_to_update();
  ASSERT_EQ(keys.size(), 9u);
  EXPECT_EQ(keys[1], clmm_bitmap_extension_address(p.pool));
  EXPECT_EQ(keys[5], clmm_tick_array_address(p.pool, -180));  // the starts in ascending order
  ASSERT_TRUE(clmm.update(p.accounts()));
  testing::expect_registry_answers(clmm);
  EXPECT_EQ(clmm.current_price().to_string(), "1000");

  // Across both lower arrays, the same as the swap loop over the same arrays.
  for (const bool down : {true, false}) {
    const std::uint64_t amount = 30'000'000'000'000'000ULL;
    const auto quote = clmm.quote(p.request(amount, down));
    ASSERT_TRUE(quote) << error_of(quote);
    const auto swap =
        clmm_swap(p.config, p.fx.pool, RaydiumClmmSwapState::of_pool(p.fx.pool, down),
                  p.fx.queue(down, 3), &p.fx.extension, amount,
                  down ? CLMM_MIN_SQRT_PRICE + 1 : CLMM_MAX_SQRT_PRICE - 1, down, true, 0);
    ASSERT_TRUE(swap) << error_of(swap);
    EXPECT_EQ(quote->in_amount, amount);
    EXPECT_EQ(quote->out_amount, down ? swap->amount_1 : swap->amount_0);
    EXPECT_EQ(quote->fee_amount, swap->state.fee_amount);
    EXPECT_EQ(quote->fee_mint, down ? p.fx.pool.mint_0 : p.fx.pool.mint_1);
    EXPECT_EQ(quote->fee_pct.to_string(), "0.25");
  }
  // Exact out on a classic pool.
  const auto out = clmm.quote(p.request(1'000'000, true, SwapMode::ExactOut));
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->out_amount, 1'000'000u);
  EXPECT_GT(out->in_amount, 1'000'000u);
}

TEST(RaydiumClmmAmm, OpeningTimeAndTransferFees) {
  ClmmPool p;
  auto amm = p.loaded();
  p.context.clock_ref.unix_timestamp->store(NOW - 1);
  EXPECT_EQ(error_of(amm->quote(p.request(1000, true))),
            "Condition failed: `clock.unix_timestamp >= pool_state.open_time` (1699999999 vs "
            "1700000000)");
  p.context.clock_ref.unix_timestamp->store(NOW);
  EXPECT_TRUE(amm->quote(p.request(1000, true)));

  // A transfer fee that takes the whole amount leaves nothing to swap.
  p.mint_0 = MintKind::FullFee;
  auto fee = p.loaded();
  const auto r = fee->quote(p.request(1000, true));
  ASSERT_FALSE(r);
  EXPECT_EQ(clmm_fixtures::code_of(r), RaydiumClmmErrorCode::ZeroAmountSpecified);
}

TEST(RaydiumClmmAmm, SwapLegsClassicAndToken2022) {
  ClmmPool p;
  amm::SwapParams params;
  params.source_mint = p.fx.pool.mint_0;
  params.destination_mint = p.fx.pool.mint_1;
  params.source_token_account = key("user-0");
  params.destination_token_account = key("user-1");
  params.token_transfer_authority = key("user");
  params.aggregator_program_id = key("aggregator");
  const Pubkey ext = clmm_bitmap_extension_address(p.pool);
  const auto array = [&](std::int32_t start) { return clmm_tick_array_address(p.pool, start); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto& s = p.fx.pool;

  const auto classic = p.loaded();
  EXPECT_TRUE(classic->can_quote_exact_out());
  EXPECT_EQ(classic->swap_accounts_len(), 19u);  // room for seven tick arrays
  const auto leg = classic->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg) << error_of(leg);
  EXPECT_EQ(leg->swap.index(), 26u);
  EXPECT_EQ(
      leg->account_metas,
      (std::vector<AccountMeta>{r(CLMM), r(key("user")), r(s.config_key), w(p.pool),
                                w(key("user-0")), w(key("user-1")), w(s.vault_0), w(s.vault_1),
                                w(s.observation_account), r(solana::TOKEN_PROGRAM_ID), w(array(0)),
                                w(ext), w(array(-60)), w(array(-180)), r(key("aggregator"))}));

  p.mint_1 = MintKind::Token2022;
  const auto t22 = p.loaded();
  EXPECT_FALSE(t22->can_quote_exact_out());
  EXPECT_EQ(t22->swap_accounts_len(), 23u);
  EXPECT_EQ(error_of(t22->quote(p.request(1000, true, SwapMode::ExactOut))), "ok");  // still quotes
  const auto leg2 = t22->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg2) << error_of(leg2);
  EXPECT_EQ(leg2->swap.index(), 40u);
  EXPECT_EQ(
      leg2->account_metas,
      (std::vector<AccountMeta>{
          r(CLMM), r(key("user")), r(s.config_key), w(p.pool), w(key("user-0")), w(key("user-1")),
          w(s.vault_0), w(s.vault_1), w(s.observation_account), r(solana::TOKEN_PROGRAM_ID),
          r(solana::TOKEN_2022_PROGRAM_ID), r(solana::MEMO_PROGRAM_ID), r(s.mint_0), r(s.mint_1),
          w(ext), w(array(0)), w(array(-60)), w(array(-180)), r(key("aggregator"))}));

  // Before any update no arrays are known: placeholders only when asked for.
  auto fresh = RaydiumClmmAmm::from_keyed_account(p.keyed(), p.context);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(error_of((*fresh)->get_swap_and_account_metas(params)), "Missing tick indexes");
  params.default_missing_dynamic_accounts = true;
  const auto placeholder = (*fresh)->get_swap_and_account_metas(params);
  ASSERT_TRUE(placeholder) << error_of(placeholder);
  ASSERT_EQ(placeholder->account_metas.size(), 17u);  // the Token-2022 form until mints are read
  EXPECT_EQ(placeholder->account_metas[15], w(Pubkey()));
  EXPECT_EQ(placeholder->account_metas.back(), r(key("aggregator")));
}

// A pool that collects its fee on token 0, charges a dynamic fee and holds limit orders alone in
// the array at −120 (5·10^8 of token 1 at tick −100), with more liquidity in [−400, −300): selling
// token 0 into that range walks six arrays and fills the orders on the way. The quote reads every
// feature from the accounts' bytes and equals the program's swap; buying token 0 pays the fee in
// token 0.
TEST(RaydiumClmmAmm, DynamicFeeOneTokenFeeAndLimitOrders) {
  const std::vector<clmm_fixtures::TickLiquidity> deeper = {{-400, static_cast<i128>(L), L},
                                                            {-300, -static_cast<i128>(L), L}};
  ClmmPool p({deeper[0], deeper[1], {-100, 0, 0, 300'000'000, 200'000'000}});
  auto& s = p.fx.pool;
  s.fee_on = static_cast<std::uint8_t>(pools::raydium_clmm::CollectFeeOn::Token0Only);
  s.dynamic_fee.filter_period = 10;
  s.dynamic_fee.decay_period = 60;
  s.dynamic_fee.reduction_factor = 5000;
  s.dynamic_fee.dynamic_fee_control = 100'000;
  s.dynamic_fee.max_volatility_accumulator = 350'000;
  s.dynamic_fee.volatility_accumulator = 40'000;
  s.dynamic_fee.last_update_timestamp = NOW - 30;  // within the decay period: half is kept
  const auto amm = p.loaded();
  const auto& clmm = static_cast<const RaydiumClmmAmm&>(*amm);
  EXPECT_EQ(*clmm.tick_array_starts(true),
            (std::vector<std::int32_t>{0, -60, -120, -180, -300, -420}));

  AmmConfig plain = p.config;
  for (const bool down : {true, false}) {
    const std::uint64_t amount = down ? 220'000'000'000'000'000ULL : 1'000'000'000'000ULL;
    const auto quote = amm->quote(p.request(amount, down));
    ASSERT_TRUE(quote) << error_of(quote);
    const u128 limit = down ? CLMM_MIN_SQRT_PRICE + 1 : CLMM_MAX_SQRT_PRICE - 1;
    const auto run = [&](const PoolFixture& fx, std::int64_t now) {
      return clmm_swap(plain, fx.pool, RaydiumClmmSwapState::of_pool(fx.pool, down), fx.queue(down),
                       &fx.extension, amount, limit, down, true, now);
    };
    const auto swap = run(p.fx, NOW);
    ASSERT_TRUE(swap) << error_of(swap);
    EXPECT_EQ(quote->out_amount, down ? swap->amount_1 : swap->amount_0);
    EXPECT_EQ(quote->fee_amount, swap->state.fee_amount);
    EXPECT_EQ(quote->fee_mint, s.mint_0);
    // Each feature changes the result: the quote is not the classic pool's.
    PoolFixture classic = p.fx;
    classic.pool.fee_on = 0;
    classic.pool.dynamic_fee = {};
    EXPECT_NE(run(classic, NOW)->state.fee_amount, swap->state.fee_amount);
    EXPECT_NE(run(p.fx, NOW + 3600)->state.fee_amount, swap->state.fee_amount);
  }
  // The orders: without them the walk down buys less token 1.
  ClmmPool no_orders(deeper);
  no_orders.fx.pool.fee_on = s.fee_on;
  no_orders.fx.pool.dynamic_fee = s.dynamic_fee;
  const auto with = amm->quote(p.request(220'000'000'000'000'000ULL, true));
  const auto without = no_orders.loaded()->quote(p.request(220'000'000'000'000'000ULL, true));
  ASSERT_TRUE(with && without);
  EXPECT_GT(with->out_amount, without->out_amount);
}

TEST(RaydiumClmmAmm, BadAccountsAndMissingArrays) {
  ClmmPool p;
  // A tick array holding another discriminator fails the whole update.
  auto amm = RaydiumClmmAmm::from_keyed_account(p.keyed(), p.context);
  ASSERT_TRUE(amm);
  auto m = p.accounts();
  ASSERT_TRUE((*amm)->update(m));
  m[clmm_tick_array_address(p.pool, -60)].data[0] ^= 1;
  EXPECT_EQ(error_of((*amm)->update(m)), "AccountDiscriminatorMismatch");
  // The extension must be there.
  m = p.accounts();
  m.erase(clmm_bitmap_extension_address(p.pool));
  EXPECT_EQ(error_of((*amm)->update(m)),
            "Could not find address: " + clmm_bitmap_extension_address(p.pool).to_base58());

  // Without the middle array the walk down stops before the gap: selling token 0 fails (its
  // first step already aims at tick −30) instead of jumping from the array at 0 to the one at
  // −180; the other direction still quotes.
  const auto gap = p.loaded({-60});
  EXPECT_EQ(clmm_fixtures::code_of(gap->quote(p.request(1'000'000, true))),
            RaydiumClmmErrorCode::InvalidTickArrayBoundary);
  EXPECT_TRUE(gap->quote(p.request(1'000'000, false)));

  // A price too large for a 96-bit decimal fails the update at its end.
  p.fx.pool.decimals_0 = 40;
  p.fx.pool.sqrt_price_x64 = CLMM_MAX_SQRT_PRICE - 1;
  p.fx.pool.current_tick = MAX_TICK - 1;
  auto big = RaydiumClmmAmm::from_keyed_account(p.keyed(), p.context);
  ASSERT_TRUE(big);
  EXPECT_EQ(error_of((*big)->update(p.accounts())), "Failed to convert current price");
  EXPECT_FALSE(RaydiumClmmAmm::from_keyed_account(
      {p.pool, testing::program_account(std::vector<std::uint8_t>(100, 0), CLMM), {}}, p.context));
}

}  // namespace
}  // namespace kestrom::core
