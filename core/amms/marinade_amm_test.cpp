/*
 * Tests the Marinade liquid-unstake pool through the registry. Each pool is built from the state
 * account with amm_from_keyed_account, then updated from the same fixture accounts that
 * testing::marinade_accounts assembles. The cases cover the pool's identity and update list,
 * quotes along the fee curve and at both of its ends, the failures of quote and of each step of
 * update, and the account list of the swap instruction. A pool that is only built has zero SOL-leg
 * lamports, so the quote tests update it first.
 */
#include "core/amms/marinade_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/stake_pools.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;
namespace marinade = pools::marinade;

// The pools are keyed by the program's real state account, so the SOL leg derived from it is the
// real one that the first test checks.
const Pubkey STATE = marinade::MARINADE_STATE;
const Pubkey MSOL = marinade::MSOL_MINT;
// The SOL leg of the example: 5,000 SOL above its rent reserve.
constexpr std::uint64_t SOL_LEG = 5'000'002'039'280;

// This goes through the registry rather than MarinadeAmm directly, so it also checks that the
// state account is recognised. A success holding a null pointer means no pool kind claimed the
// account, and it is reported as unsupported.
amm::AmmPtr built(const amm::AccountMap& accounts, const Pubkey& key = STATE) {
  amm::KeyedAccount keyed{key, accounts.at(key), std::nullopt};
  auto pool = amm_from_keyed_account(keyed, amm::AmmContext{});
  EXPECT_TRUE(pool && *pool) << (pool ? "unsupported" : pool.error().message());
  return pool ? std::move(*pool) : nullptr;
}

// Builds and updates from one account set: the state fixture, with the SOL leg holding sol_leg
// lamports. It returns null only after a failed build, so callers can ASSERT on it. A failed
// update is only an EXPECT, and the pool is still returned.
amm::AmmPtr updated(std::uint64_t sol_leg, const marinade::MarinadeStateAccount& state) {
  const amm::AccountMap accounts = testing::marinade_accounts(state, STATE, sol_leg);
  amm::AmmPtr pool = built(accounts);
  if (!pool) return nullptr;
  const auto done = pool->update(accounts);
  EXPECT_TRUE(done) << done.error().message();
  return pool;
}

TEST(MarinadeAmm, SlotsOfTheStateAccount) {
  const marinade::MarinadeStateAccount state = testing::marinade_state(MSOL);
  const amm::AmmPtr pool = updated(SOL_LEG, state);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->label(), "Marinade");
  EXPECT_EQ(pool->program_id(), marinade::MARINADE_PROGRAM_ID);
  EXPECT_EQ(pool->key(), STATE);
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector<Pubkey>{MSOL, solana::WSOL_MINT}));
  // The liquidity pool's SOL leg of the real state account.
  const Pubkey sol_leg = Pubkey::from_str_unchecked("UefNb6z6yvArqe4cJHTXCqStRsKmWhGxnZzuHbikP5Q");
  // Update reads these accounts: the state, then the SOL leg derived from its key, then the mSOL
  // leg named inside the state.
  EXPECT_EQ(pool->get_accounts_to_update(), (std::vector<Pubkey>{STATE, sol_leg, state.msol_leg}));
  EXPECT_FALSE(pool->underlying_liquidities());
  EXPECT_TRUE(pool->dependent_programs().empty());
  testing::expect_registry_answers(*pool);
  const auto& marinade_pool = dynamic_cast<const MarinadeAmm&>(*pool);
  // The update kept both legs: the lamports exactly as given, and the mSOL amount from the
  // fixture's token account.
  EXPECT_EQ(marinade_pool.liq_pool_sol_leg_lamports(), SOL_LEG);
  EXPECT_EQ(marinade_pool.msol_leg_amount(), 1'000'000'000u);
}

TEST(MarinadeAmm, QuotesTheLiquidUnstakeAtTheStatePrice) {
  const marinade::MarinadeStateAccount state = testing::marinade_state(MSOL);
  struct Case {
    const char* name;
    std::uint64_t sol_leg;
    std::uint64_t msol;
    std::uint64_t out;
    std::uint64_t fee;
    const char* fee_pct;
  };
  // Every case prices 1 mSOL at 1.1 SOL gross. The fee is taken in mSOL as amount × fee_pct, and
  // the output is 1.1 SOL × (1 − fee_pct). For example, 1,100,000,000 × 0.9834 = 1,081,740,000
  // lamports out, and 1,000,000,000 × 0.0166 = 16,600,000 fee. At the liquidity target the fee is
  // 0.30%; the drained leg of the third case pays 3%.
  const Case cases[] = {
      // 4,998,900 SOL left after the payout: 300 - floor(270 x 0.49989) = 166 basis points.
      {"fee on the linear curve", SOL_LEG, 1'000'000'000, 1'081'740'000, 16'600'000, "0.0166"},
      {"at the liquidity target", 12'000'000'000'000, 1'000'000'000, 1'096'700'000, 3'000'000,
       "0.0030"},
      // 1.1 SOL gross against 1.1 SOL available: the maximum fee, and the rest still fits.
      {"gross beyond what is available", 2'039'280 + 1'100'000'000, 1'000'000'000, 1'067'000'000,
       30'000'000, "0.0300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const amm::AmmPtr pool = updated(c.sol_leg, state);
    ASSERT_TRUE(pool);
    const auto quote = pool->quote(exact_in(c.msol, MSOL, solana::WSOL_MINT));
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->in_amount, c.msol);
    EXPECT_EQ(quote->out_amount, c.out);
    EXPECT_EQ(quote->fee_amount, c.fee);
    EXPECT_EQ(quote->fee_mint, MSOL);
    EXPECT_EQ(quote->fee_pct.to_string(), c.fee_pct);
  }

  // The net payout does not fit beside the rent reserve; nor anything before the first update.
  EXPECT_EQ(error_of(updated(2'039'280 + 1'066'999'999, state)
                         ->quote(exact_in(1'000'000'000, MSOL, solana::WSOL_MINT))),
            "Insufficient liquidity");
  // A pool that was built but never updated has zero SOL-leg lamports, so even 1 mSOL finds no
  // liquidity. In the case just above, 1,066,999,999 lamports beside the reserve is one short of
  // the 1,067,000,000 net payout at the 3% fee.
  const amm::AmmPtr fresh = built(testing::marinade_accounts(state, STATE, SOL_LEG));
  EXPECT_EQ(error_of(fresh->quote(exact_in(1, MSOL, solana::WSOL_MINT))), "Insufficient liquidity");

  // mSOL in only; the output mint is not compared.
  const amm::AmmPtr pool = updated(SOL_LEG, state);
  // The message quotes the failed condition, then the given input mint and the pool's mSOL mint.
  EXPECT_EQ(error_of(pool->quote(exact_in(1, solana::WSOL_MINT, MSOL))),
            "Condition failed: `quote_params.input_mint == self.marinade.msol_mint` (" +
                solana::WSOL_MINT.to_base58() + " vs " + MSOL.to_base58() + ")");
  // Only the input mint is checked, so asking for mSOL out still yields a quote.
  EXPECT_TRUE(pool->quote(exact_in(1'000, MSOL, MSOL)));

  // A value beyond 64 bits.
  marinade::MarinadeStateAccount rich = state;
  // With this balance over a supply of 1, quote returns the program's CalculationFailure error
  // instead of a wrapped amount.
  rich.total_active_balance = ~std::uint64_t{0} / 2;
  rich.msol_supply = 1;
  EXPECT_EQ(error_of(updated(SOL_LEG, rich)->quote(exact_in(10, MSOL, solana::WSOL_MINT))),
            "Marinade CommonError CalculationFailure");
}

// Update reads the SOL leg first and keeps its lamports at once. So only the case that removes the
// SOL leg leaves a fresh pool's zero; every later failure, in the state or the mSOL leg, still
// shows the 7 lamports set below.
TEST(MarinadeAmm, UpdateFailuresKeepWhatWasReadBefore) {
  const marinade::MarinadeStateAccount state = testing::marinade_state(MSOL);
  const amm::AccountMap good = testing::marinade_accounts(state, STATE, SOL_LEG);
  const Pubkey sol_leg = marinade::liq_pool_sol_leg_address(STATE);
  struct Case {
    const char* name;
    std::function<void(amm::AccountMap&)> change;
    std::string error;
    std::uint64_t sol_leg_lamports;  // after the failed update
  };
  // Byte 108 is the state byte of a 165-byte SPL token account. One extra byte, a state value
  // outside the known ones, or the uninitialised state each fails the mSOL-leg read with its own
  // error.
  const Case cases[] = {
      {"no SOL leg", [&](amm::AccountMap& m) { m.erase(sol_leg); }, "Missing liq_pool_sol_leg", 0},
      {"no state", [](amm::AccountMap& m) { m.erase(STATE); },
       "Could not find address: " + STATE.to_base58(), 7},
      {"a short state", [](amm::AccountMap& m) { m[STATE].data.resize(7); },
       "Not enough data for discriminator", 7},
      {"a truncated state", [](amm::AccountMap& m) { m[STATE].data.resize(600); },
       "failed to fill whole buffer", 7},
      {"no mSOL leg", [&](amm::AccountMap& m) { m.erase(state.msol_leg); },
       "Could not find address: " + state.msol_leg.to_base58(), 7},
      {"a 166-byte mSOL leg", [&](amm::AccountMap& m) { m[state.msol_leg].data.push_back(0); },
       "An account's data contents was invalid", 7},
      {"an mSOL leg of state 3", [&](amm::AccountMap& m) { m[state.msol_leg].data[108] = 3; },
       "An account's data contents was invalid", 7},
      {"an uninitialised mSOL leg", [&](amm::AccountMap& m) { m[state.msol_leg].data[108] = 0; },
       "An attempt to operate on an account that hasn't been initialized", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    amm::AmmPtr pool = built(good);
    amm::AccountMap accounts = good;
    // Seven lamports differs from both the fixture's value and zero, so it shows whether the
    // failed update had already kept the SOL leg.
    accounts[sol_leg].lamports = 7;
    c.change(accounts);
    EXPECT_EQ(error_of(pool->update(accounts)), c.error);
    EXPECT_EQ(dynamic_cast<const MarinadeAmm&>(*pool).liq_pool_sol_leg_lamports(),
              c.sol_leg_lamports);
  }

  // Construction reads the state the same way.
  amm::AccountMap short_state = good;
  // Seven bytes is one short of the 8-byte discriminator, so construction fails the same way as
  // the update case above.
  short_state[STATE].data.resize(7);
  EXPECT_EQ(error_of(amm_from_keyed_account({STATE, short_state[STATE], std::nullopt}, {})),
            "Not enough data for discriminator");
}

TEST(MarinadeAmm, TheLegUnstakesIntoTheTemporarySolAccount) {
  const marinade::MarinadeStateAccount state = testing::marinade_state(MSOL);
  const amm::AmmPtr pool = updated(SOL_LEG, state);
  ASSERT_TRUE(pool);
  amm::SwapParams params;
  params.source_mint = MSOL;
  params.destination_mint = solana::WSOL_MINT;
  params.source_token_account = testing::stake_pool_key("user", "msol");
  params.destination_token_account = testing::stake_pool_key("user", "wsol");
  params.token_transfer_authority = testing::stake_pool_key("user", "authority");
  params.aggregator_program_id = testing::stake_pool_key("aggregator", "program");
  const auto swap = pool->get_swap_and_account_metas(params);
  ASSERT_TRUE(swap) << swap.error().message();
  EXPECT_EQ(swap->swap, aggregator::make_swap<14>());
  // The unstaked SOL goes to the temporary SOL account derived from the aggregator program and the
  // transfer authority, and the user's destination token account closes the list.
  const std::vector<AccountMeta> expected = {
      AccountMeta::readonly(marinade::MARINADE_PROGRAM_ID),
      AccountMeta::writable(STATE),
      AccountMeta::writable(MSOL),
      AccountMeta::writable(marinade::liq_pool_sol_leg_address(STATE)),
      AccountMeta::writable(state.msol_leg),
      AccountMeta::writable(state.treasury_msol_account),
      AccountMeta::writable(params.source_token_account),
      AccountMeta::readonly(params.token_transfer_authority),
      AccountMeta::writable(program_interfaces::find_temporary_sol_account(
          params.aggregator_program_id, params.token_transfer_authority)),
      AccountMeta::readonly(solana::SYSTEM_PROGRAM_ID),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
      AccountMeta::writable(params.destination_token_account),
  };
  EXPECT_EQ(swap->account_metas, expected);

  // Only the source mint is checked, with the same condition-style message that quote gives.
  params.source_mint = solana::WSOL_MINT;
  EXPECT_EQ(error_of(pool->get_swap_and_account_metas(params)),
            "Condition failed: `swap_params.source_mint == self.marinade.msol_mint` (" +
                solana::WSOL_MINT.to_base58() + " vs " + MSOL.to_base58() + ")");
}

}  // namespace
}  // namespace kestrom::core
