/*
 * Tests the Woofi pair against fixture accounts: construction and the accounts it asks for,
 * exact-in quotes through the quote token with their fee, the pool limits and vault reserves that
 * reject a quote, price age measured against a clock the test moves, what a failed update leaves
 * behind, and the swap leg's accounts from either side. Each test builds the pair from the
 * fixture's pool account and updates it from all the fixture's accounts before it quotes or builds
 * a swap.
 */
#include "core/amms/woofi_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "core/testing/real_pools.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using solana::Pubkey;
using testing::error_of;
using testing::exact_in;
using testing::WoofiPairFixture;

// Mint keys come from the real-pool key table; OTHER belongs to neither pair, so it shows how a
// mint outside the pair is treated.
const Pubkey SOL = testing::real_pool_key("woofi-mints", "sol");
const Pubkey USDC = testing::real_pool_key("woofi-mints", "usdc");
const Pubkey BONK = testing::real_pool_key("woofi-mints", "bonk");
const Pubkey OTHER = testing::real_pool_key("woofi-mints", "other");

// SOL (2.0) against USDC, the quote token, as token B.
WoofiPairFixture sol_usdc() {
  WoofiPairFixture f;
  f.mint_a = SOL;
  f.mint_b = USDC;
  f.quote_mint = USDC;
  // Fee rates are in units of 1/100,000. sol_bonk keeps them, so its two-leg trades see both 30
  // and 70.
  f.fee_rate_a = 30;
  f.fee_rate_b = 70;
  return f;
}

// SOL (2.0) against BONK (1.0), both traded through USDC.
WoofiPairFixture sol_bonk() {
  // Only token B changes. USDC stays the quote token but is no longer in the pair, so every trade
  // here runs both legs.
  WoofiPairFixture f = sol_usdc();
  f.mint_b = BONK;
  return f;
}

// The clock is kept beside the AMM. Both hold the same atomic timestamp, so a test can move time
// after the update.
struct Built {
  amm::AmmPtr amm;
  amm::ClockRef clock;
};

// The time is set before construction because from_keyed_account takes the clock from the context.
// A failed build fails the expectation and returns with amm null.
Built updated(const WoofiPairFixture& f, std::int64_t now = 0) {
  Built b;
  b.clock.unix_timestamp->store(now);
  const auto accounts = f.accounts();
  auto amm = WoofiAmm::from_keyed_account(accounts.pool, amm::AmmContext{b.clock});
  EXPECT_TRUE(amm) << amm.error().message();
  if (!amm) return b;
  const auto r = (*amm)->update(accounts.all());
  EXPECT_TRUE(r) << r.error().message();
  b.amm = std::move(*amm);
  return b;
}

TEST(WoofiAmm, ConstructionAndAccounts) {
  const auto f = sol_usdc();
  const auto accounts = f.accounts();
  const auto built = testing::built_pool(accounts);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->label(), "Woofi");
  EXPECT_EQ(built->program_id(), program_interfaces::WOOFI_PROGRAM_ID);
  EXPECT_EQ(built->key(), accounts.pool.key);
  // The reserve mints come in pair order, A then B.
  EXPECT_THAT(built->get_reserve_mints(), ::testing::ElementsAre(SOL, USDC));
  testing::expect_registry_answers(*built);
  const auto p = f.pair();
  // Thirteen keys: the pool, the config, A's oracle, pool and Pyth update, the same three for B,
  // the quote token's Pyth update, the three vaults, and the quote token's pool.
  EXPECT_THAT(built->get_accounts_to_update(),
              ::testing::ElementsAre(accounts.pool.key, p.wooconfig, p.wooracle_a, p.woopool_a,
                                     p.price_update_a, p.wooracle_b, p.woopool_b, p.price_update_b,
                                     p.quote_price_update, p.token_vault_a, p.token_vault_b,
                                     p.quote_token_vault, p.quote_woopool));
  // A pair that is built but not updated refuses to quote.
  EXPECT_EQ(error_of(built->quote(exact_in(1, SOL, USDC))), "Amm not updated");

  auto bad = accounts.pool;
  // Flipping a bit in the first byte of the pool data makes parsing it as a WooAmmPool fail.
  bad.account.data[0] ^= 1;
  EXPECT_THAT(error_of(WoofiAmm::from_keyed_account(bad, {})), ::testing::HasSubstr("WooAmmPool"));
}

TEST(WoofiAmm, QuotesThroughTheQuoteToken) {
  struct Case {
    const char* name;
    WoofiPairFixture fixture;
    Pubkey in, out;
    std::uint64_t amount;
    std::uint64_t out_amount, fee;
    std::uint64_t fee_pct;
  };
  // Worked through for B to A: 2,000,000 BONK at 1.0 is 2,000,000 USDC. The fee at rate 70 is
  // 1,400, which leaves 1,998,600, and at 2.0 that buys 999,300 SOL. A to B runs the same way
  // forward: 2,000,000 USDC less 1,400 is 1,998,600 BONK.
  const Case cases[] = {
      // 1 SOL = 2 USDC; the fee is SOL's pool rate, 30 / 100,000 of 2,000,000, in USDC.
      {"A to the quote token", sol_usdc(), SOL, USDC, 1'000'000, 1'999'400, 600, 30},
      // 2 USDC less 600 buys 0.9997 SOL.
      {"the quote token to A", sol_usdc(), USDC, SOL, 2'000'000, 999'700, 600, 30},
      // Both legs; the larger rate (70) of the two pools.
      {"A to B through the quote", sol_bonk(), SOL, BONK, 1'000'000, 1'998'600, 1'400, 70},
      {"B to A through the quote", sol_bonk(), BONK, SOL, 2'000'000, 999'300, 1'400, 70},
  };
  for (const auto& c : cases) {
    const auto b = updated(c.fixture);
    ASSERT_TRUE(b.amm) << c.name;
    // Every case is exact in, so in_amount must echo the amount given. The fee is always reported
    // in USDC, the quote token.
    const auto q = b.amm->quote(exact_in(c.amount, c.in, c.out));
    ASSERT_TRUE(q) << c.name << ": " << q.error().message();
    EXPECT_EQ(q->in_amount, c.amount) << c.name;
    EXPECT_EQ(q->out_amount, c.out_amount) << c.name;
    EXPECT_EQ(q->fee_amount, c.fee) << c.name;
    EXPECT_EQ(q->fee_mint, USDC) << c.name;
    // The raw rate, not divided by 100,000.
    EXPECT_EQ(q->fee_pct, math::Decimal::from_u64(c.fee_pct)) << c.name;
  }

  // A mint outside the pair is sold as token B: the same quote as selling BONK.
  const auto b = updated(sol_bonk());
  // OTHER in, SOL out gives 999,300, the same figure as the "B to A" case.
  EXPECT_EQ(b.amm->quote(exact_in(2'000'000, OTHER, SOL))->out_amount, 999'300u);

  // A fee of 1 on a quote amount of 1: rounded up, nothing left to buy with.
  auto tiny = sol_usdc();
  tiny.fee_rate_a = 1;
  const auto t = updated(tiny);
  // 1 × 1 / 100,000 is below one but rounds up to a fee of 1, which uses up the whole input.
  const auto q = t.amm->quote(exact_in(1, USDC, SOL));
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->fee_amount, 1u);
  EXPECT_EQ(q->out_amount, 0u);
}

TEST(WoofiAmm, PoolLimitsAndReserves) {
  struct Case {
    const char* name;
    WoofiPairFixture fixture;
    Pubkey in, out;
    std::uint64_t amount;
    std::string expect;
  };
  // Copies the fixture, applies the change and returns the copy, so each case starts from an
  // unchanged base.
  const auto with = [](WoofiPairFixture f, auto change) {
    change(f);
    return f;
  };
  const auto min_1000 = with(sol_usdc(), [](auto& f) { f.min_amount = 1'000; });
  // SOL's vault holds 10^12: the cap admits exactly 1,000,000 more.
  const auto capped = with(sol_usdc(), [](auto& f) { f.balance_cap = 1'000'001'000'000; });
  // Three tokens: the quote vault only pays the fee (1,400 for 1 SOL).
  const auto fee_reserve = with(sol_bonk(), [](auto& f) { f.vault_quote = 1'400; });
  // One unit short of the 1,400 fee.
  const auto short_reserve = with(sol_bonk(), [](auto& f) { f.vault_quote = 1'399; });
  // Selling into the quote token: the quote vault pays the whole 2,000,000 before the fee.
  const auto quote_short = with(sol_usdc(), [](auto& f) { f.vault_b = 1'999'999; });
  // Exactly 2,000,000 is enough, although only 1,999,400 is paid out.
  const auto quote_exact = with(sol_usdc(), [](auto& f) { f.vault_b = 2'000'000; });
  const auto frozen_b =
      with(sol_usdc(), [](auto& f) { f.vault_b_state = solana::AccountState::Frozen; });
  // An unclaimed fee one above the quote vault's balance leaves no payable balance. The quote then
  // reports the balance as missing, not as short.
  const auto fee_claimed = with(sol_bonk(), [](auto& f) { f.unclaimed_fee = f.vault_quote + 1; });
  // Buying with 2,000,000 USDC yields 999,700 SOL, one more than this vault holds.
  const auto sol_short = with(sol_usdc(), [](auto& f) { f.vault_a = 999'699; });
  const auto paused = with(sol_usdc(), [](auto& f) { f.paused = true; });
  const Case cases[] = {
      {"amount at min_amount", min_1000, SOL, USDC, 1'000, "ok"},
      {"one below min_amount", min_1000, SOL, USDC, 999,
       "Swap amount is lower than woopool min amount"},
      {"balance reaching the cap", capped, SOL, USDC, 1'000'000, "ok"},
      {"balance one past the cap", capped, SOL, USDC, 1'000'001, "Amount exceeds max balance cap"},
      {"quote vault holding the fee", fee_reserve, SOL, BONK, 1'000'000, "ok"},
      {"quote vault one short of the fee", short_reserve, SOL, BONK, 1'000'000, "Not enough out"},
      {"quote vault holding the quote amount", quote_exact, SOL, USDC, 1'000'000, "ok"},
      {"quote vault one short", quote_short, SOL, USDC, 1'000'000, "Not enough out"},
      {"output above the to vault", sol_short, USDC, SOL, 2'000'000, "Not enough out"},
      {"frozen B vault, selling A", frozen_b, SOL, USDC, 1'000, "Missing tkoken_b_balance"},
      {"frozen B vault, selling B", frozen_b, USDC, SOL, 1'000, "Missing token_b_balance"},
      {"unclaimed fee above the quote vault", fee_claimed, SOL, BONK, 1'000,
       "Missing usdc_balance"},
      {"paused", paused, SOL, USDC, 1'000, "Condition failed: `!self.paused`"},
  };
  // Each case gets a freshly updated pair; the expected "ok" stands for a successful quote.
  for (const auto& c : cases) {
    const auto b = updated(c.fixture);
    ASSERT_TRUE(b.amm) << c.name;
    EXPECT_EQ(error_of(b.amm->quote(exact_in(c.amount, c.in, c.out))), c.expect) << c.name;
  }
}

TEST(WoofiAmm, PricesAgeWithTheClock) {
  // The Pyth prices are published at 0 and may be 60 seconds old.
  auto b = updated(sol_usdc(), 60);
  EXPECT_EQ(error_of(b.amm->quote(exact_in(1'000'000, SOL, USDC))), "ok");
  // The pair reads the shared clock at quote time. At 61 the prices published at 0 are older than
  // the 60 seconds allowed.
  b.clock.unix_timestamp->store(61);
  EXPECT_EQ(error_of(b.amm->quote(exact_in(1'000'000, SOL, USDC))), "pyth price update failed");
  // Selling the quote token for itself needs no price.
  EXPECT_EQ(error_of(b.amm->quote(exact_in(1'000'000, USDC, USDC))), "ok");

  // An oracle 2% off Pyth is infeasible.
  auto off = sol_usdc();
  off.pyth_b = off.pyth_quote = 98'000'000;  // USDC is token B and the quote token
  auto accounts = off.accounts();
  const auto oracle_key = off.key("wooracle", SOL);
  auto good = sol_usdc().accounts();
  accounts.dependents[oracle_key] = good.dependents[oracle_key];
  auto amm = *WoofiAmm::from_keyed_account(accounts.pool, {});
  // The update itself succeeds; infeasibility shows only when a quote is asked.
  ASSERT_TRUE(amm->update(accounts.all()));
  EXPECT_EQ(error_of(amm->quote(exact_in(1'000'000, SOL, USDC))), "Woo oracle is not feasible");
}

TEST(WoofiAmm, AFailedUpdateLeavesThePoolNotUpdated) {
  const auto f = sol_usdc();
  auto b = updated(f);
  ASSERT_EQ(error_of(b.amm->quote(exact_in(1'000'000, SOL, USDC))), "ok");
  auto accounts = f.accounts().all();
  // Without B's Pyth update the update fails. The pair that quoted before drops back to not
  // updated instead of keeping its old state.
  accounts.erase(f.pair().price_update_b);
  EXPECT_THAT(error_of(b.amm->update(accounts)), ::testing::HasSubstr("Could not find address"));
  EXPECT_EQ(error_of(b.amm->quote(exact_in(1'000'000, SOL, USDC))), "Amm not updated");
  // A missing vault is no update error; the quote that needs it says what is missing.
  accounts = f.accounts().all();
  accounts.erase(f.pair().token_vault_a);
  ASSERT_TRUE(b.amm->update(accounts));
  EXPECT_EQ(error_of(b.amm->quote(exact_in(1'000'000, SOL, USDC))), "Missing token_a_balance");
}

TEST(WoofiAmm, SwapLegFromEitherSide) {
  const auto f = sol_bonk();
  const auto b = updated(f);
  const auto p = f.pair();
  amm::SwapParams params;
  params.source_token_account = Pubkey::from_seed_text("source");
  params.destination_token_account = Pubkey::from_seed_text("destination");
  params.token_transfer_authority = Pubkey::from_seed_text("authority");
  // In both directions the source side's oracle, pool, vault and Pyth update come first, then the
  // destination side's, then the quote token's.
  for (const bool from_a : {true, false}) {
    params.source_mint = from_a ? SOL : BONK;
    params.destination_mint = from_a ? BONK : SOL;
    const auto swap = b.amm->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap) << swap.error().message();
    EXPECT_EQ(swap->swap, aggregator::make_swap<76>());
    const auto& m = swap->account_metas;
    // The program id comes first, followed by the 17 accounts that swap_accounts_len reports.
    ASSERT_EQ(m.size(), 18u);
    EXPECT_EQ(m[0].pubkey, program_interfaces::WOOFI_PROGRAM_ID);
    const Pubkey expected[] = {
        p.wooconfig,
        solana::TOKEN_PROGRAM_ID,
        params.token_transfer_authority,
        from_a ? p.wooracle_a : p.wooracle_b,
        from_a ? p.woopool_a : p.woopool_b,
        params.source_token_account,
        from_a ? p.token_vault_a : p.token_vault_b,
        from_a ? p.price_update_a : p.price_update_b,
        from_a ? p.wooracle_b : p.wooracle_a,
        from_a ? p.woopool_b : p.woopool_a,
        params.destination_token_account,
        from_a ? p.token_vault_b : p.token_vault_a,
        from_a ? p.price_update_b : p.price_update_a,
        p.quote_woopool,
        p.quote_price_update,
        p.quote_token_vault,
        WoofiAmm::FIXED_ACCOUNT,
    };
    for (std::size_t i = 0; i < 17; ++i) {
      EXPECT_EQ(m[i + 1].pubkey, expected[i]) << i + 1;
      EXPECT_FALSE(m[i + 1].is_signer) << i + 1;
      // Indices 3 to 15 are writable, from the source oracle through the quote vault. The config,
      // token program, authority and FIXED_ACCOUNT are read-only, and no account signs.
      EXPECT_EQ(m[i + 1].is_writable, i >= 3 && i < 16) << i + 1;
    }
  }
}

}  // namespace
}  // namespace kestrom::core
