/*
 * Tests MeteoraDynamicBondingCurveAmm with a DbcCurve fixture that serializes a pool and its
 * config into keyed accounts. buy, sell and swap_params build exact-in quote requests and leg
 * parameters for either direction. The tests cover size checks at construction, the order in which
 * update reads the pool and then the config, and quotes, fee mints and fee errors both ways. They
 * also cover the 16-account leg with each token-program flag, and the two extra accounts for a
 * rate-limited buy at points inside and outside the window.
 */
#include "core/amms/meteora_dynamic_bonding_curve_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "pools/dynamic_bonding_curve/errors.h"
#include "pools/dynamic_bonding_curve/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::QuoteParams;
using solana::Pubkey;
using testing::DbcCurve;
using testing::error_of;
using u128 = unsigned __int128;
namespace dbc = pools::dynamic_bonding_curve;

const Pubkey PROGRAM = program_interfaces::DYNAMIC_BONDING_CURVE_PROGRAM_ID;

// A buy spends the quote mint to get the base mint.
QuoteParams buy(const DbcCurve& c, std::uint64_t amount) {
  return {amount, c.config.quote_mint, c.pool.base_mint, amm::SwapMode::ExactIn};
}
QuoteParams sell(const DbcCurve& c, std::uint64_t amount) {
  return {amount, c.pool.base_mint, c.config.quote_mint, amm::SwapMode::ExactIn};
}

// buying picks quote-to-base; otherwise base-to-quote.
amm::SwapParams swap_params(const DbcCurve& c, bool buying) {
  amm::SwapParams params;
  params.source_mint = buying ? c.config.quote_mint : c.pool.base_mint;
  params.destination_mint = buying ? c.pool.base_mint : c.config.quote_mint;
  params.source_token_account = Pubkey::from_seed_text("user-source");
  params.destination_token_account = Pubkey::from_seed_text("user-destination");
  params.token_transfer_authority = Pubkey::from_seed_text("user");
  params.aggregator_program_id = Pubkey::from_seed_text("aggregator");
  return params;
}

TEST(MeteoraDynamicBondingCurveAmm, ConstructionChecksTheSizeOnly) {
  const DbcCurve c;
  auto accounts = c.accounts();
  // 423 and 425 sit one byte either side of the pool size; 7 is below the 8-byte floor, which
  // gives a different error.
  for (const auto& [size, message] : {std::pair<std::size_t, std::string>{423, "SizeMismatch"},
                                      {425, "SizeMismatch"},
                                      {7, "Failed to get pool data"}}) {
    accounts.pool.account.data.resize(size);
    // An empty context is enough here, since building reads only the pool data.
    EXPECT_EQ(error_of(MeteoraDynamicBondingCurveAmm::from_keyed_account(accounts.pool, {})),
              message);
  }
  // The type tag is not compared.
  accounts = c.accounts();
  accounts.pool.account.data[0] = 0xee;
  auto amm = testing::built_pool(accounts);
  ASSERT_TRUE(amm);
  EXPECT_EQ(amm->label(), "Dynamic Bonding Curve");
  EXPECT_EQ(amm->program_id(), PROGRAM);
  testing::expect_registry_answers(*amm);
  // Until the config is read there are no mints and no quotes.
  EXPECT_TRUE(amm->get_reserve_mints().empty());
  EXPECT_THAT(amm->get_accounts_to_update(), ::testing::ElementsAre(c.pool_key, c.pool.config));
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000))), "Config not initialized");
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(swap_params(c, true))),
            "Config not initialized");
}

TEST(MeteoraDynamicBondingCurveAmm, UpdateReadsThePoolThenItsConfig) {
  DbcCurve c;
  auto amm = testing::built_pool(c.accounts());
  ASSERT_TRUE(amm);
  // A missing config fails after the pool record was replaced.
  DbcCurve moved = c;
  moved.pool.config = Pubkey::from_seed_text("elsewhere");
  auto accounts = moved.accounts();
  // Drops the config account so update cannot find it.
  accounts.dependents.clear();
  EXPECT_EQ(error_of(amm->update(accounts.all())),
            "Could not find address: " + moved.pool.config.to_base58());
  // The pool was replaced before the config lookup failed, so the list already names the moved
  // config.
  EXPECT_THAT(amm->get_accounts_to_update(), ::testing::ElementsAre(c.pool_key, moved.pool.config));

  accounts = c.accounts();
  // A wrong config size, then one under 8 bytes, each give their own error.
  accounts.dependents[c.pool.config].data.resize(1047);
  EXPECT_EQ(error_of(amm->update(accounts.all())), "SizeMismatch");
  accounts.dependents[c.pool.config].data.resize(3);
  EXPECT_EQ(error_of(amm->update(accounts.all())), "Failed to get config data");

  ASSERT_TRUE(amm->update(c.accounts().all()));
  EXPECT_THAT(amm->get_reserve_mints(),
              ::testing::ElementsAre(c.pool.base_mint, c.config.quote_mint));
}

TEST(MeteoraDynamicBondingCurveAmm, QuotesBothWays) {
  DbcCurve c;
  c.config.pool_fees.base_fee.cliff_fee_numerator = 10'000'000;  // 1 %
  c.config.pool_fees.protocol_fee_percent = 20;
  auto amm = testing::updated_pool(c.accounts());
  ASSERT_TRUE(amm);
  // A buy pays its fee from the quote input: in_amount is what entered the curve.
  const auto b = amm->quote(buy(c, 1'000'000));
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->fee_amount, 10'000u);
  EXPECT_EQ(b->in_amount, 1'000'000u - b->fee_amount);
  EXPECT_EQ(b->fee_mint, c.config.quote_mint);
  EXPECT_EQ(b->fee_pct.to_string(), "0.01");
  // The direct quote passes zero for the slot and timestamp; the outputs match.
  const auto direct = dbc::dbc_swap_quote(c.pool, c.config, false, 0, 0, 1'000'000, false);
  EXPECT_EQ(b->out_amount, direct->output_amount);

  // A sell pays from its quote output.
  const auto s = amm->quote(sell(c, 1'000'000));
  ASSERT_TRUE(s) << s.error().message();
  // A sell's whole input enters the curve, since its fee comes out of the output.
  EXPECT_EQ(s->in_amount, 1'000'000u);
  EXPECT_EQ(s->fee_mint, c.config.quote_mint);
  EXPECT_GT(s->fee_amount, 0u);

  // Collect mode 1 on a buy: the fee is in the base token.
  c.config.collect_fee_mode = 1;
  amm = testing::updated_pool(c.accounts());
  EXPECT_EQ(amm->quote(buy(c, 1'000'000))->fee_mint, c.pool.base_mint);

  // A quote reserve at the migration threshold marks the pool as completed.
  c.pool.quote_reserve = c.config.migration_quote_threshold;
  amm = testing::updated_pool(c.accounts());
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "virtual pool is completed");
  c.pool.quote_reserve = 0;
  amm = testing::updated_pool(c.accounts());
  EXPECT_EQ(error_of(amm->quote(buy(c, 0))), "amount is zero");
  // Collect mode 9 passes update and fails only at quote time.
  c.config.collect_fee_mode = 9;
  amm = testing::updated_pool(c.accounts());
  const auto bad = amm->quote(buy(c, 10));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(dbc::is_dbc_error(bad.error(), dbc::DbcErrorCode::InvalidCollectFeeMode));
}

TEST(MeteoraDynamicBondingCurveAmm, SwapLegOf16Accounts) {
  DbcCurve c;
  // Flag 1 puts Token-2022 in the quote token program slot; the leg sells base.
  c.config.quote_token_flag = 1;
  auto amm = testing::updated_pool(c.accounts());
  ASSERT_TRUE(amm);
  const auto params = swap_params(c, false);
  const auto leg = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg) << leg.error().message();
  EXPECT_EQ(leg->swap, aggregator::make_swap<78>());
  const auto pool_authority =
      Pubkey::find_program_address({solana::seed_bytes("pool_authority")}, PROGRAM).first;
  const auto event_authority =
      Pubkey::find_program_address({solana::seed_bytes("__event_authority")}, PROGRAM).first;
  using solana::AccountMeta;
  // The referral slot holds the program id, and the list ends with the event authority and the
  // program.
  const std::vector<AccountMeta> want = {
      AccountMeta::readonly(PROGRAM),
      AccountMeta::readonly(pool_authority),
      AccountMeta::readonly(c.pool.config),
      AccountMeta::writable(c.pool_key),
      AccountMeta::writable(params.source_token_account),
      AccountMeta::writable(params.destination_token_account),
      AccountMeta::writable(c.pool.base_vault),
      AccountMeta::writable(c.pool.quote_vault),
      AccountMeta::readonly(c.pool.base_mint),
      AccountMeta::readonly(c.config.quote_mint),
      AccountMeta::readonly(params.token_transfer_authority),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
      AccountMeta::readonly(solana::TOKEN_2022_PROGRAM_ID),
      AccountMeta::readonly(PROGRAM),
      AccountMeta::readonly(event_authority),
      AccountMeta::readonly(PROGRAM),
  };
  EXPECT_EQ(leg->account_metas, want);
  EXPECT_EQ(amm->swap_accounts_len(), 16u);

  // A token flag other than 0 or 1 updates and quotes, but no leg can be built.
  c.config.base_token_flag = 2;
  amm = testing::updated_pool(c.accounts());
  EXPECT_TRUE(amm->quote(buy(c, 1'000)));
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(params)),
            "Base token program not initialized");
  c.config.base_token_flag = 0;
  c.config.quote_token_flag = 7;
  amm = testing::updated_pool(c.accounts());
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(params)),
            "Quote token program not initialized");
}

TEST(MeteoraDynamicBondingCurveAmm, RateLimitedBuysAdd2AccountsWithinTheWindow) {
  DbcCurve c;
  // The second factor is the limiter's window length, here 100 seconds from the activation point
  // at 1,000.
  c.config.pool_fees.base_fee = {.cliff_fee_numerator = 10'000'000,
                                 .second_factor = 100,  // max_limiter_duration
                                 .third_factor = 1'000'000'000,
                                 .first_factor = 10,
                                 .base_fee_mode = 2};
  c.config.activation_type = 1;  // seconds
  c.pool.activation_point = 1'000;
  amm::AmmContext context;
  // Built with this context, so each timestamp stored below reaches the AMM without a new update.
  auto built = amm_from_keyed_account(c.accounts().pool, context);
  ASSERT_TRUE(built && *built);
  auto& amm = *built;
  ASSERT_TRUE(amm->update(c.accounts().all()));

  struct Case {
    std::int64_t now;
    bool buying;
    std::size_t accounts;
    aggregator::Swap swap;
  };
  // 1,050 and 1,100 fall inside the window from 1,000 and add two accounts; 1,101 falls past it; a
  // sell never adds them.
  const Case cases[] = {
      {1'050, true, 18, aggregator::make_swap<88>()},
      {1'100, true, 18, aggregator::make_swap<88>()},
      {1'101, true, 16, aggregator::make_swap<78>()},
      {1'050, false, 16, aggregator::make_swap<78>()},
  };
  for (const auto& k : cases) {
    context.clock_ref.unix_timestamp->store(k.now);
    const auto params = swap_params(c, k.buying);
    const auto leg = amm->get_swap_and_account_metas(params);
    ASSERT_TRUE(leg) << leg.error().message();
    EXPECT_EQ(leg->account_metas.size(), k.accounts) << k.now;
    EXPECT_EQ(leg->swap, k.swap) << k.now;
    if (k.accounts == 18) {
      EXPECT_EQ(leg->account_metas[16],
                solana::AccountMeta::readonly(solana::SYSVAR_INSTRUCTIONS_ID));
      EXPECT_EQ(leg->account_metas[17],
                solana::AccountMeta::readonly(params.aggregator_program_id));
    }
    EXPECT_EQ(amm->swap_accounts_len(), 16u);
  }
  // The limiter's rate shows in the quote: 2.5 reference amounts pay 1.08 %.
  context.clock_ref.unix_timestamp->store(1'050);
  const auto q = amm->quote(buy(c, 2'500'000'000));
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->fee_pct.to_string(), "0.0108");
  // 27,000,000 / 2,500,000,000 = 0.0108.
  EXPECT_EQ(q->fee_amount, 27'000'000u);
}

}  // namespace
}  // namespace kestrom::core
