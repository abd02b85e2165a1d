/*
 * Tests the two wrapped-SOL routes of one stake pool against fixed pool numbers, checking their
 * quotes, route fee, refusals and the order of the accounts in their swap lists. spl_pool builds
 * an SPL-family pool in a known state, and each test copies it and changes only what it is
 * checking. quote_params and swap_params fill in the mints under test, and swap_params uses
 * distinct keys 50 to 53 so each account can be found by its position in a list. The Marinade test
 * covers the deposit-only route, which refuses the reverse direction.
 */
#include "pools/stakedex/sol_routes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "pools/spl_stake_pool/stake_pool_testing.h"
#include "pools/stakedex/addresses.h"
#include "solana/program_ids.h"

namespace kestrom::pools::stakedex {
namespace {

using spl_stake_pool::fixtures::key;

// The pool program given to make_empty; it comes back in dependent_programs and at w[8] of the
// withdrawal list.
const Pubkey kSplProgram =
    Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy");

// 1,000 SOL for 900 pool tokens, fresh in epoch 500, no authorities, no fees.
SplStakePoolState spl_pool(const amm::ClockRef& clock) {
  SplStakePoolState s = SplStakePoolState::make_empty(key(10), kSplProgram, clock);
  s.label = "Pool stake pool";
  s.stake_pool.total_lamports = 1'000'000'000'000;
  s.stake_pool.pool_token_supply = 900'000'000'000;
  s.stake_pool.last_update_epoch = 500;
  // The stake deposit authority is set to the pool's own default deposit authority, so no outside
  // authority guards stake deposits.
  s.stake_pool.stake_deposit_authority = s.deposit_authority;
  s.stake_pool.validator_list = key(11);
  s.stake_pool.reserve_stake = key(12);
  s.stake_pool.pool_mint = key(13);
  s.stake_pool.manager_fee_account = key(14);
  // A token program distinct from every mint and from kSplProgram, so w[16] can only match the
  // pool's own token program.
  s.stake_pool.token_program_id = key(15);
  s.reserve_lamports = std::numeric_limits<std::uint64_t>::max();
  return s;
}

amm::QuoteParams quote_params(std::uint64_t amount, const Pubkey& in, const Pubkey& out) {
  amm::QuoteParams p;
  p.amount = amount;
  p.input_mint = in;
  p.output_mint = out;
  return p;
}

amm::SwapParams swap_params(const Pubkey& in, const Pubkey& out) {
  amm::SwapParams p;
  p.source_mint = in;
  p.destination_mint = out;
  // Keys 50 to 53 appear nowhere else: the transfer authority is expected at index 1 and the
  // aggregator program last in every list.
  p.source_token_account = key(50);
  p.destination_token_account = key(51);
  p.token_transfer_authority = key(52);
  p.aggregator_program_id = key(53);
  return p;
}

// Gives "ok" on success, so comparing it with an expected error message still fails, and prints
// the actual text.
std::string error_of(const auto& result) {
  return result ? "ok" : result.error().message();
}
// Goes through the decimal's text form to get a double that EXPECT_NEAR can compare.
double pct(const amm::Quote& q) {
  return std::stod(q.fee_pct.to_string());
}

TEST(SolRoutes, RouteFeeOnWithdrawals) {
  // One basis point of 9,999 is 0.9999 lamports and rounds to 0, so the one-lamport floor applies;
  // 10,000,000 / 10,000 gives 1,000 exactly.
  EXPECT_EQ(sol_withdrawal_route_fee(1), 1u);
  EXPECT_EQ(sol_withdrawal_route_fee(9'999), 1u);
  EXPECT_EQ(sol_withdrawal_route_fee(10'000'000), 1'000u);
  EXPECT_EQ(sol_route_fee_pct(0, 0), math::Decimal::ZERO);
  EXPECT_EQ(sol_route_fee_pct(0, 5), math::Decimal::ZERO);
}

TEST(StakedexDepositWithdrawSolAmm, QuotesBothWaysWithTheRouteFee) {
  amm::ClockRef clock;
  clock.epoch->store(500);
  SplStakePoolState pool = spl_pool(clock);
  // A 3/1000 SOL-withdrawal fee: on 1,000,000,000 pool tokens that is 3,000,000 tokens.
  pool.stake_pool.sol_withdrawal_fee = {.denominator = 1'000, .numerator = 3};
  const StakedexDepositWithdrawSolAmm route(pool);
  EXPECT_EQ(route.label(), "Sanctum");
  EXPECT_EQ(route.key(), route_key_single(key(10)));
  EXPECT_EQ(route.get_reserve_mints(), (std::vector<Pubkey>{solana::WSOL_MINT, key(13)}));
  EXPECT_FALSE(route.is_one_way());
  EXPECT_EQ(route.swap_accounts_len(), 20u);
  EXPECT_EQ(route.dependent_programs(),
            (std::vector<std::pair<Pubkey, std::string>>{{kSplProgram, "Pool stake pool"}}));

  // 1,107,777,777 lamports less the pool's 3,333,333-worth fee, then the route's 110,777.
  const auto out = route.quote(quote_params(1'000'000'000, key(13), solana::WSOL_MINT));
  ASSERT_TRUE(out) << out.error().message();
  // The gross value is 1e9 × 1e12 / 9e11 = 1,111,111,111 lamports. Taking off the pool fee leaves
  // 1,107,777,777, and one basis point of that is 110,777, which leaves 1,107,667,000.
  EXPECT_EQ(out->out_amount, 1'107'667'000u);
  EXPECT_EQ(out->fee_amount, 3'444'110u);
  EXPECT_EQ(out->fee_mint, solana::WSOL_MINT);
  // fee_pct is fee / (out + fee), computed from the combined pool and route fee.
  EXPECT_NEAR(pct(*out), 3'444'110.0 / (1'107'667'000.0 + 3'444'110.0), 1e-12);

  const auto in = route.quote(quote_params(1'000'000'000, solana::WSOL_MINT, key(13)));
  ASSERT_TRUE(in) << in.error().message();
  // 1e9 lamports × 9e11 supply / 1e12 total gives 900,000,000 pool tokens. No route fee is charged
  // on deposits, so fee_pct is zero.
  EXPECT_EQ(in->out_amount, 900'000'000u);
  EXPECT_EQ(in->fee_mint, key(13));
  EXPECT_EQ(in->fee_pct, math::Decimal::ZERO);

  // The same mint on both sides, and an unknown mint, both fail. quote and
  // get_swap_and_account_metas give the same message.
  for (const auto& [a, b] : {std::pair{key(13), key(13)}, std::pair{key(99), solana::WSOL_MINT}}) {
    const std::string text = "Cannot handle " + a.to_base58() + " -> " + b.to_base58();
    EXPECT_EQ(error_of(route.quote(quote_params(1, a, b))), text);
    EXPECT_EQ(error_of(route.get_swap_and_account_metas(swap_params(a, b))), text);
  }

  // A pool guarded by the deposit cap refuses wrapped SOL in yet lists the guard's state.
  SplStakePoolState guarded = spl_pool(clock);
  // Pointing the SOL deposit authority at the deposit-cap address is what makes the pool guarded.
  guarded.stake_pool.sol_deposit_authority = guarded.deposit_cap_address;
  const StakedexDepositWithdrawSolAmm capped(guarded);
  EXPECT_EQ(error_of(capped.quote(quote_params(1, solana::WSOL_MINT, key(13)))),
            "Stake pool cannot accept SOL deposits at this time");
  const auto keys = capped.get_accounts_to_update();
  // The guard's account is still listed for updates even though deposits are refused, so the route
  // can see when the cap lifts.
  EXPECT_NE(std::find(keys.begin(), keys.end(), guarded.deposit_cap_address), keys.end());
}

TEST(StakedexDepositWithdrawSolAmm, AccountListsPerDirection) {
  amm::ClockRef clock;
  const StakedexDepositWithdrawSolAmm route(spl_pool(clock));
  const auto deposit = route.get_swap_and_account_metas(swap_params(solana::WSOL_MINT, key(13)));
  ASSERT_TRUE(deposit);
  EXPECT_EQ(deposit->swap, aggregator::make_swap<32>());
  const auto& d = deposit->account_metas;
  // The deposit list has 17 accounts. In it, the LST's fee account and the pool mint come after
  // the two bridge accounts.
  ASSERT_EQ(d.size(), 17u);
  EXPECT_EQ(d[0], AccountMeta::readonly(STAKEDEX_PROGRAM_ID));
  EXPECT_EQ(d[1], AccountMeta::readonly(key(52)));
  EXPECT_EQ(d[4], AccountMeta::writable(STAKEDEX_SOL_BRIDGE_IN));
  EXPECT_EQ(d[5], AccountMeta::writable(STAKEDEX_SOL_BRIDGE_OUT));
  EXPECT_EQ(d[6], AccountMeta::writable(find_fee_token_account(key(13))));
  EXPECT_EQ(d[7], AccountMeta::writable(key(13)));
  EXPECT_EQ(d[8], AccountMeta::readonly(solana::WSOL_MINT));
  EXPECT_EQ(d.back(), AccountMeta::readonly(key(53)));

  SplStakePoolState guarded = spl_pool(clock);
  guarded.stake_pool.sol_deposit_authority = guarded.deposit_cap_address;
  // A guarded pool adds two accounts, giving 19.
  EXPECT_EQ(StakedexDepositWithdrawSolAmm(guarded)
                .get_swap_and_account_metas(swap_params(solana::WSOL_MINT, key(13)))
                ->account_metas.size(),
            19u);

  const auto withdraw = route.get_swap_and_account_metas(swap_params(key(13), solana::WSOL_MINT));
  ASSERT_TRUE(withdraw);
  EXPECT_EQ(withdraw->swap, aggregator::make_swap<68>());
  const auto& w = withdraw->account_metas;
  ASSERT_EQ(w.size(), 18u);
  // Here the fee account is the one for wrapped SOL, the output mint, whereas a deposit uses the
  // fee account for the LST.
  EXPECT_EQ(w[4], AccountMeta::writable(find_fee_token_account(solana::WSOL_MINT)));
  EXPECT_EQ(w[5], AccountMeta::writable(key(13)));
  EXPECT_EQ(w[6], AccountMeta::readonly(solana::WSOL_MINT));
  EXPECT_EQ(w[8], AccountMeta::readonly(kSplProgram));
  // The withdraw authority is derived from the pool program and the pool address key(10).
  EXPECT_EQ(w[10], AccountMeta::readonly(
                       spl_stake_pool::withdraw_authority_address(kSplProgram, key(10))));
  EXPECT_EQ(w[16], AccountMeta::readonly(key(15)));  // the pool's own token program
  EXPECT_EQ(w.back(), AccountMeta::readonly(key(53)));
  // None of the withdrawal accounts signs, not even the transfer authority at index 1.
  for (const auto& m : w) EXPECT_FALSE(m.is_signer);
}

TEST(StakedexDepositSolAmm, WrappedSolToMsolOnly) {
  MarinadeStakePool marinade;
  marinade.state.total_active_balance = 700;
  marinade.state.available_reserve_balance = 500;
  marinade.state.msol_supply = 1'000;
  // The maximum staking cap keeps the cap from refusing the test deposit.
  marinade.state.staking_sol_cap = std::numeric_limits<std::uint64_t>::max();
  const StakedexDepositSolAmm route(marinade);
  EXPECT_EQ(route.key(), route_key_single(marinade::MARINADE_STATE));
  EXPECT_EQ(route.get_reserve_mints(),
            (std::vector<Pubkey>{solana::WSOL_MINT, marinade::MSOL_MINT}));
  EXPECT_TRUE(route.is_one_way());
  EXPECT_EQ(route.swap_accounts_len(), 18u);
  EXPECT_EQ(route.dependent_programs(),
            (std::vector<std::pair<Pubkey, std::string>>{
                {marinade::MARINADE_PROGRAM_ID, "Marinade"},
                {spl_stake_pool::SPL_DEPOSIT_CAP_GUARD_PROGRAM_ID, "spl_deposit_cap_guard"}}));

  const auto q = route.quote(quote_params(1'200, solana::WSOL_MINT, marinade::MSOL_MINT));
  ASSERT_TRUE(q) << q.error().message();
  // The test expects 1,200 lamports in to give 1,000 mSOL out. This fits 700 active plus 500
  // reserve, 1,200 in all, standing behind a supply of 1,000.
  EXPECT_EQ(q->out_amount, 1'000u);
  EXPECT_EQ(q->fee_amount, 0u);
  EXPECT_EQ(q->fee_mint, marinade::MSOL_MINT);
  EXPECT_EQ(q->fee_pct, math::Decimal::ZERO);
  // The route is one-way, so mSOL to wrapped SOL is refused with the same "Cannot handle" message.
  EXPECT_EQ(error_of(route.quote(quote_params(1, marinade::MSOL_MINT, solana::WSOL_MINT))),
            "Cannot handle mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So -> "
            "So11111111111111111111111111111111111111112");

  const auto swap =
      route.get_swap_and_account_metas(swap_params(solana::WSOL_MINT, marinade::MSOL_MINT));
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->swap, aggregator::make_swap<32>());
  EXPECT_EQ(swap->account_metas.size(), 19u);
  // As with the SPL deposit, the route's fee account is the one for the output LST.
  EXPECT_EQ(swap->account_metas[6],
            AccountMeta::writable(find_fee_token_account(marinade::MSOL_MINT)));
}

}  // namespace
}  // namespace kestrom::pools::stakedex
