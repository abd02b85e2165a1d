/*
 * Exercises BoopFunAmm with the BoopCurve fixture, which yields the curve and configuration
 * accounts. The tests cover construction and configuration handling, a buy capped by the room with
 * its fee, the first-buy cap, a table of refusals, and the exact buy and sell account lists.
 * error_of yields "ok" for a success, as the expectations on successful calls show.
 */
#include "core/amms/boop_fun_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "program-interfaces/boop_curve.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::QuoteParams;
using solana::AccountMeta;
using solana::Pubkey;
using testing::BoopCurve;
using testing::error_of;

const Pubkey kProgram = program_interfaces::BOOP_PROGRAM_ID;
const Pubkey kWsol = solana::WSOL_MINT;

amm::AmmPtr updated(const BoopCurve& c) {
  // Unlike from_keyed_account alone, this gives an instance that has a configuration, so quotes
  // get past "Missing config".
  return testing::updated_pool(c.accounts());
}

QuoteParams buy(const BoopCurve& c, std::uint64_t amount) {
  return {amount, kWsol, c.mint, amm::SwapMode::ExactIn};
}
QuoteParams sell(const BoopCurve& c, std::uint64_t amount) {
  return {amount, c.mint, kWsol, amm::SwapMode::ExactIn};
}

TEST(BoopFunAmm, ConstructionAndTheConfig) {
  BoopCurve c;
  auto keyed = c.accounts().pool;
  // 124 bytes are too few for the curve to decode.
  keyed.account.data.resize(124);
  EXPECT_EQ(error_of(BoopFunAmm::from_keyed_account(keyed, {})),
            "Failed to deserialize bonding curve");

  auto amm = BoopFunAmm::from_keyed_account(c.accounts().pool, {}).value();
  EXPECT_EQ(amm->label(), "Boop.fun");
  EXPECT_EQ(amm->program_id(), kProgram);
  EXPECT_THAT(amm->get_reserve_mints(), ::testing::ElementsAre(c.mint, kWsol));
  EXPECT_THAT(amm->get_accounts_to_update(), ::testing::ElementsAre(c.curve, BOOP_CONFIG));
  testing::expect_registry_answers(*amm);
  // Built but never updated, so no configuration yet.
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000))), "Missing config");

  ASSERT_TRUE(amm->update(c.accounts().all()));
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "ok");
  // A configuration that stops decoding is dropped and the update still succeeds.
  auto map = c.accounts().all();
  // Truncated to 20 bytes, the configuration no longer decodes.
  map[BOOP_CONFIG].data.resize(20);
  EXPECT_EQ(error_of(amm->update(map)), "ok");
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "Missing config");
  map.erase(BOOP_CONFIG);
  // An absent configuration, unlike an unreadable one, fails the update.
  EXPECT_EQ(error_of(amm->update(map)), "Could not find address: " + BOOP_CONFIG.to_base58());
}

TEST(BoopFunAmm, ABuyBeyondTheRoomSwapsTheRoomAndPaysWhatItCosts) {
  BoopCurve c;
  // Leaves 990,000 of room.
  c.sol_reserves_limit = c.real_sol_reserves + 990'000;
  const auto amm = updated(c);
  // 5,000,000 is far past the room, so the buy is cut.
  const auto q = amm->quote(buy(c, 5'000'000)).value();
  EXPECT_EQ(q.in_amount, 990'000u);
  EXPECT_EQ(q.fee_amount, 10'000u);
  EXPECT_EQ(q.in_amount + q.fee_amount, 1'000'000u);  // max in = 990,000 × 10,000 / 9,900
  // The tokens are what the room buys on the curve.
  const auto curve =
      program_interfaces::read_boop_bonding_curve(c.accounts().pool.account.data).value();
  EXPECT_EQ(q.out_amount, program_interfaces::boop_curve_amount_out(curve, 990'000));
  EXPECT_EQ(q.fee_mint, kWsol);
  // The fixture's fee is 100 basis points.
  EXPECT_EQ(q.fee_pct.to_string(), "0.01");

  // Within the room the fee is 1 % rounded down, and the SOL in excludes it.
  const auto small = amm->quote(buy(c, 100'099)).value();
  EXPECT_EQ(small.fee_amount, 1'000u);
  EXPECT_EQ(small.in_amount, 99'099u);

  // A sell pays its fee on the SOL coming out.
  const auto s = amm->quote(sell(c, 1'000'000'000'000)).value();
  EXPECT_EQ(s.in_amount, 1'000'000'000'000u);
  // The fee is 1 % of the gross SOL, out_amount plus fee.
  EXPECT_EQ(s.fee_amount, (s.out_amount + s.fee_amount) / 100);
  EXPECT_EQ(s.fee_mint, kWsol);
}

TEST(BoopFunAmm, TheFirstBuyTakesAtMostHalfTheSupply) {
  // Curve kind 31 with 1 SOL virtual: 1 SOL in leaves floor(10^27 / 2·10^9) = 5·10^17 behind.
  for (const auto& [real_token, want] :
       {std::pair{std::uint64_t{1'000'000'000'000'000'000}, std::string("ok")},
        std::pair{std::uint64_t{1'000'000'000'000'000'001},
                  std::string("First buy must be at most 50% of total supply")}}) {
    BoopCurve c;
    c.curve_kind = 31;
    // With no fee, the whole 1 SOL reaches the curve.
    c.swap_fee_basis_points = 0;
    c.virtual_sol_reserves = 1'000'000'000;
    c.real_sol_reserves = 0;
    // The two reserves straddle FIRST_BUY_LIMIT: the first buy's output stays within it and the
    // second exceeds it.
    c.real_token_reserves = real_token;
    EXPECT_EQ(error_of(updated(c)->quote(buy(c, 1'000'000'000))), want);
    // Once the curve holds SOL the limit no longer applies.
    c.real_sol_reserves = 1;
    EXPECT_EQ(error_of(updated(c)->quote(buy(c, 1'000'000'000))), "ok");
  }
}

TEST(BoopFunAmm, QuoteRefusals) {
  // Each case changes one fixture field, then quotes one direction and expects one message.
  struct Case {
    const char* name;
    void (*setup)(BoopCurve&);
    bool is_buy;
    std::uint64_t amount;
    std::string want;
  };
  // The "no limit" sell succeeds because a zero limit skips the reached-limit check. Curve kinds
  // 29 and 32 fail in the buy and sell curve math. A UINT64_MAX buy fails while computing its fee.
  const Case cases[] = {
      {"paused", [](BoopCurve& c) { c.paused = true; }, true, 1'000, "Program is paused"},
      {"status 1", [](BoopCurve& c) { c.status = 1; }, true, 1'000, "Bonding curve is not trading"},
      {"status 4", [](BoopCurve& c) { c.status = 4; }, false, 1'000,
       "Bonding curve is not trading"},
      {"limit reached", [](BoopCurve& c) { c.real_sol_reserves = c.sol_reserves_limit; }, true,
       1'000, "Bonding curve is not trading"},
      {"no limit", [](BoopCurve& c) { c.sol_reserves_limit = 0; }, false, 1'000'000'000'000, "ok"},
      {"kind 29 buy", [](BoopCurve& c) { c.curve_kind = 29; }, true, 1'000'000,
       "Failed to calculate token amount out"},
      {"kind 32 sell", [](BoopCurve& c) { c.curve_kind = 32; }, false, 1'000'000,
       "Failed to calculate sol amount out"},
      {"tokens beyond the real reserves", [](BoopCurve& c) { c.real_token_reserves = 10; }, true,
       1'000'000, "Not enough token liquidity in pool"},
      {"SOL beyond the real reserves", [](BoopCurve& c) { c.real_sol_reserves = 1; }, false,
       1'000'000'000'000'000, "Not enough SOL liquidity in pool"},
      {"fee overflows", [](BoopCurve&) {}, true, UINT64_MAX, "Failed to calculate swap fee"},
      {"room overflows",
       [](BoopCurve& c) {
         // room becomes UINT64_MAX, and multiplying it by 10,000 overflows.
         c.sol_reserves_limit = UINT64_MAX;
         c.real_sol_reserves = 0;
       },
       true, 1'000, "Failed to calculate max in amount"},
  };
  for (const auto& k : cases) {
    BoopCurve c;
    k.setup(c);
    const auto amm = updated(c);
    EXPECT_EQ(error_of(amm->quote(k.is_buy ? buy(c, k.amount) : sell(c, k.amount))), k.want)
        << k.name;
  }
  BoopCurve c;
  // The same mint on both sides is neither a buy nor a sell.
  EXPECT_EQ(error_of(updated(c)->quote({1'000, c.mint, c.mint, {}})), "Invalid mints for AMM");
}

TEST(BoopFunAmm, SwapAccounts) {
  BoopCurve c;
  c.status = 3;  // the listing looks at neither the status nor the configuration
  // Not updated, so there is no configuration; the listing still succeeds.
  const auto amm = BoopFunAmm::from_keyed_account(c.accounts().pool, {}).value();
  const Pubkey user = Pubkey::from_seed_text("user"), user_wsol = Pubkey::from_seed_text("uw"),
               user_token = Pubkey::from_seed_text("ut"),
               aggregator = Pubkey::from_seed_text("aggregator");
  const auto r = AccountMeta::readonly, w = AccountMeta::writable;
  // Same derivation as the AMM's vaults, so a change to the seeds shows up here.
  const auto pda = [&](std::string_view seed) {
    return Pubkey::find_program_address({solana::seed_bytes(seed), c.mint.as_span()}, kProgram)
        .first;
  };
  amm::SwapParams params;
  params.source_mint = kWsol;
  params.destination_mint = c.mint;
  params.source_token_account = user_wsol;
  params.destination_token_account = user_token;
  params.token_transfer_authority = user;
  params.aggregator_program_id = aggregator;
  auto swap = amm->get_swap_and_account_metas(params).value();
  // The buy lists 16 accounts, ending with the user's wrapped SOL account and the temporary
  // wrapped SOL account.
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 83);
  EXPECT_THAT(swap.account_metas,
              ::testing::ElementsAre(
                  r(kProgram, false), r(c.mint, false), w(c.curve, false),
                  w(pda("trading_fees_vault"), false), w(pda("bonding_curve_vault"), false),
                  w(pda("bonding_curve_sol_vault"), false), w(user_token, false), w(user, false),
                  r(BOOP_CONFIG, false), r(BOOP_BUY_FIXED_ACCOUNT, false), r(kWsol, false),
                  r(solana::SYSTEM_PROGRAM_ID, false), r(solana::TOKEN_PROGRAM_ID, false),
                  r(solana::ASSOCIATED_TOKEN_PROGRAM_ID, false), w(user_wsol, false),
                  w(program_interfaces::find_temporary_wsol_account(aggregator, user), false)));

  // Swapping both mints and both accounts turns the buy into a sell of the same tokens.
  std::swap(params.source_mint, params.destination_mint);
  std::swap(params.source_token_account, params.destination_token_account);
  swap = amm->get_swap_and_account_metas(params).value();
  // The sell lists the user twice, has no fixed account, mint or temporary account, and ends with
  // the wrapped SOL destination.
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 84);
  EXPECT_THAT(swap.account_metas,
              ::testing::ElementsAre(
                  r(kProgram, false), r(c.mint, false), w(c.curve, false),
                  w(pda("trading_fees_vault"), false), w(pda("bonding_curve_vault"), false),
                  w(pda("bonding_curve_sol_vault"), false), w(user_token, false), w(user, false),
                  w(user, false), r(BOOP_CONFIG, false), r(solana::SYSTEM_PROGRAM_ID, false),
                  r(solana::TOKEN_PROGRAM_ID, false), r(solana::ASSOCIATED_TOKEN_PROGRAM_ID, false),
                  w(user_wsol, false)));

  params.destination_mint = Pubkey::from_seed_text("other");
  // A destination that is neither side of the curve fails before any vault is derived.
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(params)), "Invalid swap params");
}

}  // namespace
}  // namespace kestrom::core
