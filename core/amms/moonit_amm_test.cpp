/*
 * Tests the curve pool against a fixture curve with its configuration account. The tests cover
 * construction and the order of update failures, the pool losing its curve after an unsupported,
 * closed or failing curve, buy and sell quotes on both curves with their fees and errors, the
 * strict market-cap threshold, and the account lists of both swap directions. Each quote
 * expectation is the exact integer the fixture produces.
 */
#include "core/amms/moonit_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::QuoteParams;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::MoonitCurve;

const Pubkey kWsol = solana::WSOL_MINT;
const Pubkey kProgram = program_interfaces::MOONIT_PROGRAM_ID;

// Buys take wrapped SOL in; both helpers use exact-in, the only mode the pool handles.
QuoteParams buy(const MoonitCurve& c, std::uint64_t amount) {
  return {amount, kWsol, c.mint, amm::SwapMode::ExactIn};
}
QuoteParams sell(const MoonitCurve& c, std::uint64_t amount) {
  return {amount, c.mint, kWsol, amm::SwapMode::ExactIn};
}

// 1e9 tokens of 9 decimals on the flat curve: 1,000 lamports per whole token, 73 * 10^15 sold.
MoonitCurve flat_curve() {
  MoonitCurve c;
  c.curve_type = 3;
  // The threshold equals the market cap at 49 % sold (4.9 * 10^17 base units at 1,000 lamports per
  // whole token, i.e. 4.9 * 10^11 lamports), which the threshold test relies on.
  c.marketcap_threshold = 490'000'000'000;
  return c;
}

TEST(MoonitAmm, ConstructionAndUpdate) {
  const MoonitCurve c;
  // Built but not updated, so the first quote below fails for lack of a curve.
  auto amm = testing::built_pool(c.accounts());
  ASSERT_NE(amm, nullptr);
  EXPECT_EQ(amm->label(), "Moonit");
  EXPECT_EQ(amm->program_id(), kProgram);
  EXPECT_EQ(amm->key(), c.curve);
  EXPECT_THAT(amm->get_reserve_mints(), ::testing::ElementsAre(kWsol, c.mint));
  EXPECT_THAT(amm->get_accounts_to_update(), ::testing::ElementsAre(MOONIT_CONFIG, c.curve));
  testing::expect_registry_answers(*amm);
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "Curve not supported or curve account closed");

  // Configuration failures, in the order they are checked.
  struct ConfigCase {
    std::size_t len;
    bool discriminator_ok;
    std::string want;
  };
  const ConfigCase config_cases[] = {
      {7, true, "Not the config account"},
      {200, false, "Not the config account"},
      {103, true, "Could not get config slice"},
      {169, true, "failed to fill whole buffer"},
  };
  // Each case updates the same pool; the message shows which size or discriminator check rejected
  // the configuration.
  for (const auto& cc : config_cases) {
    SCOPED_TRACE(cc.want);
    MoonitCurve bad = c;
    bad.config_len = cc.len;
    auto map = bad.accounts().all();
    // Flipping one bit of the first byte keeps the length at 200 but breaks the discriminator
    // match.
    if (!cc.discriminator_ok) map[MOONIT_CONFIG].data[0] ^= 1;
    EXPECT_EQ(error_of(amm->update(map)), cc.want);
  }
  auto no_config = c.accounts().all();
  no_config.erase(MOONIT_CONFIG);
  // Without the configuration the update fails outright, unlike a missing curve account.
  EXPECT_FALSE(amm->update(no_config));

  // Curves the pool cannot price leave it without a curve; the update succeeds.
  for (std::uint8_t type : {0, 2}) {
    // Types 0 and 2 are neither constant product nor flat, so update returns success but leaves no
    // curve.
    MoonitCurve unsupported = c;
    unsupported.curve_type = type;
    ASSERT_TRUE(amm->update(unsupported.accounts().all()));
    EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))),
              "Curve not supported or curve account closed");
  }
  ASSERT_TRUE(amm->update(c.accounts().all()));
  // A successful quote reads as "ok" through error_of.
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "ok");
  auto closed = c.accounts().all();
  // A closed curve account is absent from the map; update still succeeds and the pool stops
  // quoting.
  closed.erase(c.curve);
  ASSERT_TRUE(amm->update(closed));
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "Curve not supported or curve account closed");
  closed = c.accounts().all();
  // Cut to 40 bytes the curve no longer decodes, which has the same effect as a closed account.
  closed[c.curve].data.resize(40);
  ASSERT_TRUE(amm->update(closed));
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "Curve not supported or curve account closed");

  // Failing updates leave no curve.
  MoonitCurve oversold = c;
  // One token more on the curve than the total supply would make the sold amount negative.
  oversold.curve_amount = c.total_supply + 1;
  EXPECT_EQ(error_of(amm->update(oversold.accounts().all())),
            "Underflow while evaluation allocation");
  // The curve was reset to None before the failing check, so the earlier good curve is not kept.
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "Curve not supported or curve account closed");
  MoonitCurve twenty = flat_curve();
  // Twenty decimals make the flat curve's price or market-cap arithmetic fail, and that error
  // surfaces from update.
  twenty.decimals = 20;
  EXPECT_EQ(error_of(amm->update(twenty.accounts().all())),
            "AnchorError occurred. Error Code: Arithmetics. Error Number: 6000. Error Message: "
            "arithmetics.");
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "Curve not supported or curve account closed");
}

TEST(MoonitAmm, Quotes) {
  struct Case {
    std::string name;
    MoonitCurve curve;
    QuoteParams params;
    std::uint64_t out;
    std::uint64_t fee;
    std::string error = "ok";
  };
  const MoonitCurve cp;
  MoonitCurve no_fee = cp;
  no_fee.trade_fee_bps = 0;
  MoonitCurve fee_above_amount = cp;
  // 10,001 basis points is more than 100 %, so the fee exceeds any amount and the buy underflows.
  fee_above_amount.trade_fee_bps = 10'001;
  const MoonitCurve flat = flat_curve();
  const Case cases[] = {
      // 1 % of 1,000,000 lamports, then 990,000 lamports into T = 10^18, S = 32.19 * 10^9.
      {"constant-product buy", cp, buy(cp, 1'000'000), 30'753'946'989'515, 10'000},
      // 32,190 gross lamports for 10^12 tokens, 1 % of them kept.
      {"constant-product sell", cp, sell(cp, 1'000'000'000'000), 31'869, 321},
      {"no fee", no_fee, buy(no_fee, 1'000'000), 31'064'583'268'616, 0},
      {"fee above the amount", fee_above_amount, buy(cp, 10'000), 0, 0,
       "Underflow subtracting fees"},
      {"nothing in", cp, buy(cp, 0), 0, 0,
       "AnchorError thrown in constant_product_v1.rs:190. Error Code: TradeAmountTooLow. Error "
       "Number: 6001. Error Message: trade amount is too low."},
      // 990 SOL after the fee would take about 9.7 * 10^17 tokens; 9.27 * 10^17 are left.
      {"buy beyond the curve", cp, buy(cp, 1'000'000'000'000), 0, 0,
       "AnchorError occurred. Error Code: CurveLimit. Error Number: 6003. Error Message: curve "
       "limit."},
      {"flat buy", flat, buy(flat, 1'000'000), 990'000'000'000, 10'000},
      {"flat sell", flat, sell(flat, 1'000'000'000'000), 990'000, 10'000},
      {"other mints",
       cp,
       {1'000, kWsol, Pubkey::from_seed_text("other"), amm::SwapMode::ExactIn},
       0,
       0,
       "Invalid mints for amm"},
  };
  // Each case builds and updates a fresh pool from its own fixture, so the fee rates do not leak
  // between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto amm = testing::updated_pool(c.curve.accounts());
    ASSERT_NE(amm, nullptr);
    const auto q = amm->quote(c.params);
    ASSERT_EQ(error_of(q), c.error);
    // Failing cases stop after the error check; their out and fee fields are placeholders.
    if (!q) continue;
    EXPECT_EQ(q->in_amount, c.params.amount);
    EXPECT_EQ(q->out_amount, c.out);
    EXPECT_EQ(q->fee_amount, c.fee);
    EXPECT_EQ(q->fee_mint, kWsol);
    // quote never sets the fee percentage, so it stays at its zero default.
    EXPECT_TRUE(q->fee_pct.is_zero());
  }
}

TEST(MoonitAmm, MarketCapThresholdIsCheckedAtUpdate) {
  // The default curve's market cap is 32.19 * 73 * 10^15 / 10^9 = 2,349,870,000 lamports.
  MoonitCurve c;
  // Exactly the computed market cap: strictly-below fails, so both directions are refused.
  c.marketcap_threshold = 2'349'870'000;
  auto amm = testing::updated_pool(c.accounts());
  ASSERT_NE(amm, nullptr);
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "Market cap threshold reached");
  EXPECT_EQ(error_of(amm->quote(sell(c, 1'000'000))), "Market cap threshold reached");
  c.marketcap_threshold += 1;
  // One lamport more puts the cap below the threshold at the next update, which is the only time
  // it is evaluated.
  ASSERT_TRUE(amm->update(c.accounts().all()));
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "ok");

  // The flat curve reaches its threshold once 49 % of the supply has left it.
  MoonitCurve flat = flat_curve();
  // Leaves 4.9 * 10^17 base units sold, 4.9 * 10^8 whole tokens at 1,000 lamports each, equal to
  // the 4.9 * 10^11 threshold.
  flat.curve_amount = flat.total_supply - 490'000'000'000'000'000;
  amm = testing::updated_pool(flat.accounts());
  EXPECT_EQ(error_of(amm->quote(buy(flat, 1'000'000))), "Market cap threshold reached");
  // One whole token back on the curve lowers the cap by 1,000 lamports to 489,999,999,000, below
  // the threshold.
  flat.curve_amount += 1'000'000'000;
  ASSERT_TRUE(amm->update(flat.accounts().all()));
  EXPECT_EQ(error_of(amm->quote(buy(flat, 1'000'000))), "ok");
}

TEST(MoonitAmm, SwapAccounts) {
  const MoonitCurve c;
  const Pubkey user = Pubkey::from_seed_text("user"), user_wsol = Pubkey::from_seed_text("uw"),
               user_token = Pubkey::from_seed_text("ut"),
               aggregator = Pubkey::from_seed_text("aggregator");
  const auto r = AccountMeta::readonly, w = AccountMeta::writable;
  const auto curve_token = solana::get_associated_token_address(c.curve, c.mint);

  amm::SwapParams params;
  params.source_mint = kWsol;
  params.destination_mint = c.mint;
  params.source_token_account = user_wsol;
  params.destination_token_account = user_token;
  params.token_transfer_authority = user;
  params.aggregator_program_id = aggregator;

  // The fee accounts come from the configuration: nothing before an update.
  auto fresh = testing::built_pool(c.accounts());
  // Built without an update, the pool has no stored configuration and so cannot name the fee
  // accounts.
  EXPECT_EQ(error_of(fresh->get_swap_and_account_metas(params)), "Missing partial config");

  auto amm = testing::updated_pool(c.accounts());
  // Both directions: the program, then the same eleven accounts with the user's token account
  // of `mint` second, then the user's wrapped SOL account; a buy adds the temporary wrapped SOL
  // account and the wrapped SOL mint.
  const auto expected = [&](bool buy) {
    // Only the program and the configuration-derived and fixed accounts are read-only; no account
    // is marked as a signer, not even the authority.
    std::vector<AccountMeta> metas = {r(kProgram, false),
                                      w(user, false),
                                      w(user_token, false),
                                      w(c.curve, false),
                                      w(curve_token, false),
                                      w(c.fee_account_two, false),
                                      w(c.fee_account_one, false),
                                      r(c.mint, false),
                                      r(MOONIT_CONFIG, false),
                                      r(solana::TOKEN_PROGRAM_ID, false),
                                      r(solana::ASSOCIATED_TOKEN_PROGRAM_ID, false),
                                      r(solana::SYSTEM_PROGRAM_ID, false),
                                      w(user_wsol, false)};
    if (buy) {
      metas.push_back(w(program_interfaces::find_temporary_wsol_account(aggregator, user), false));
      metas.push_back(r(kWsol, false));
    }
    return metas;
  };
  auto swap = amm->get_swap_and_account_metas(params).value();
  // Wrapped SOL in and the token out is a buy, variant 54, with two accounts more than a sell.
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 54);
  EXPECT_EQ(swap.account_metas, expected(true));

  // Swapping both the mints and the token accounts turns the same parameters into a sell.
  std::swap(params.source_mint, params.destination_mint);
  std::swap(params.source_token_account, params.destination_token_account);
  swap = amm->get_swap_and_account_metas(params).value();
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 55);
  EXPECT_EQ(swap.account_metas, expected(false));

  params.destination_mint = Pubkey::from_seed_text("other");
  // A destination that is neither wrapped SOL nor the mint is rejected before any account is
  // built.
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(params)), "Invalid mints for amm");
}

}  // namespace
}  // namespace kestrom::core
