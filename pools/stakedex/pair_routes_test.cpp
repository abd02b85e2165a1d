/*
 * Tests the pair routes against an SPL pool fixture and hand-written Unstake.it prefund accounts.
 * spl_pool builds a pool whose mint is key(fill + 3), and prefund_accounts writes the three
 * Unstake.it state accounts, each starting with its discriminator, and sets a 10 SOL reserve. Each
 * test first checks the route's fixed answers and its refusals before any update. It then applies
 * a partial map that still builds the prefund, and checks quotes and account lists. A fixed seed
 * source makes the bridge addresses easy to recompute.
 */
#include "pools/stakedex/pair_routes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "pools/spl_stake_pool/stake_pool_testing.h"
#include "pools/stakedex/addresses.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::pools::stakedex {
namespace {

using spl_stake_pool::fixtures::key;

const Pubkey kSplProgram =
    Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy");

// A fresh SPL pool of 1,000 SOL for 900 tokens with one validator, key(20), whose stake both
// pools take.
SplStakePoolState spl_pool(const amm::ClockRef& clock, std::uint8_t fill) {
  // The pool is keyed by key(fill), and its validator list, reserve stake, mint and manager fee
  // account are the next four keys, so pools built with fills of 10 and 30 share no keys.
  SplStakePoolState s = SplStakePoolState::make_empty(key(fill), kSplProgram, clock);
  s.label = "Pool " + std::to_string(fill) + " stake pool";
  // 1,000 SOL backs 900 tokens, so one token is worth about 1.11 SOL.
  s.stake_pool.total_lamports = 1'000'000'000'000;
  s.stake_pool.pool_token_supply = 900'000'000'000;
  // Matches the epoch of 500 that the tests store in the clock; the last test sets 499 to make the
  // pool stale.
  s.stake_pool.last_update_epoch = 500;
  s.stake_pool.stake_deposit_authority = s.deposit_authority;
  s.stake_pool.validator_list = key(fill + 1);
  s.stake_pool.reserve_stake = key(fill + 2);
  s.stake_pool.pool_mint = key(fill + 3);
  s.stake_pool.manager_fee_account = key(fill + 4);
  s.reserve_lamports = std::numeric_limits<std::uint64_t>::max();
  s.validator_list.validators.push_back(
      {.active_stake_lamports = 100'000'000'000, .vote_account = key(20)});
  return s;
}

solana::Account with_data(std::vector<std::uint8_t> data) {
  solana::Account a;
  a.data = std::move(data);
  return a;
}

// The four Unstake.it accounts of the prefund: a zero fee, a reserve of 10 SOL.
amm::AccountMap prefund_accounts() {
  amm::AccountMap m;
  solana::BorshWriter fee, pool, protocol;
  for (auto b : UNSTAKE_IT_FEE_DISCRIMINATOR) fee.u8(b);
  // BorshWriter writes the fields after the discriminator in order. These values are what the
  // comment above calls a zero fee.
  fee.u8(0).u64(0).u64(1);
  for (auto b : UNSTAKE_IT_POOL_DISCRIMINATOR) pool.u8(b);
  pool.pubkey(key(40)).pubkey(key(41)).u64(0);
  for (auto b : UNSTAKE_IT_PROTOCOL_FEE_DISCRIMINATOR) protocol.u8(b);
  protocol.pubkey(key(42)).pubkey(key(43)).u64(0).u64(1).u64(0).u64(1);
  m[unstake_it::UNSTAKE_IT_FEE] = with_data(std::move(fee).take());
  m[unstake_it::UNSTAKE_IT_POOL] = with_data(std::move(pool).take());
  m[unstake_it::UNSTAKE_IT_PROTOCOL_FEE] = with_data(std::move(protocol).take());
  // Only the lamports of the reserves account are set; the loaded prefund reports them as
  // sol_reserve_lamports.
  m[unstake_it::UNSTAKE_IT_SOL_RESERVES].lamports = 10'000'000'000;
  return m;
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
  p.source_token_account = key(50);
  p.destination_token_account = key(51);
  p.token_transfer_authority = key(52);
  p.in_amount = 1'000'000'000;
  p.aggregator_program_id = key(53);
  return p;
}

// Gives "ok" on success, so a single string comparison covers both outcomes for Result<void> and
// for valued results.
std::string error_of(const auto& result) {
  return result ? "ok" : result.error().message();
}

TEST(OneWayPairRoute, QuotesOnlyAfterItsFirstUpdate) {
  amm::ClockRef clock;
  clock.epoch->store(500);
  const SplStakePoolState spl = spl_pool(clock, 10);
  UnstakeItPool unstake;
  unstake.sol_reserve_lamports = 1'000'000'000'000;
  // The seed source always returns 9, so the swap's seed and the bridge address can be checked.
  OneWayPairRoute route(spl, unstake, std::nullopt, [] { return 9u; });

  EXPECT_EQ(route.label(), "Sanctum");
  EXPECT_EQ(route.program_id(), STAKEDEX_PROGRAM_ID);
  // The expected key passes the two main accounts in the opposite order from construction.
  EXPECT_EQ(route.key(), route_key_pair(unstake_it::UNSTAKE_IT_POOL, key(10)));
  // key(13) is the SPL mint, key(fill + 3) with a fill of 10.
  EXPECT_EQ(route.get_reserve_mints(), (std::vector<Pubkey>{key(13), solana::WSOL_MINT}));
  EXPECT_TRUE(route.is_one_way());
  EXPECT_EQ(route.swap_accounts_len(), 41u);
  EXPECT_FALSE(route.underlying_liquidities());
  EXPECT_EQ(route.dependent_programs(),
            (std::vector<std::pair<Pubkey, std::string>>{
                {kSplProgram, "Pool 10 stake pool"},
                {unstake_it::UNSTAKE_IT_PROGRAM_ID, "Unstake.it"},
                {unstake_it::UNSTAKE_IT_PROGRAM_ID, "unstake.it"},
                {SPL_DEPOSIT_CAP_GUARD_PROGRAM_ID, "spl_deposit_cap_guard"}}));
  // The Unstake.it accounts twice: the deposit side's order, then the prefund's.
  std::vector<Pubkey> expected = spl.pool_accounts_to_update();
  for (const Pubkey& k : {unstake_it::UNSTAKE_IT_POOL, unstake_it::UNSTAKE_IT_SOL_RESERVES,
                          unstake_it::UNSTAKE_IT_FEE, unstake_it::UNSTAKE_IT_PROTOCOL_FEE,
                          unstake_it::UNSTAKE_IT_POOL, unstake_it::UNSTAKE_IT_FEE,
                          unstake_it::UNSTAKE_IT_SOL_RESERVES, unstake_it::UNSTAKE_IT_PROTOCOL_FEE})
    expected.push_back(k);
  EXPECT_EQ(route.get_accounts_to_update(), expected);

  const auto params = quote_params(1'000'000'000, key(13), solana::WSOL_MINT);
  EXPECT_EQ(error_of(route.quote(params)), "prefund_repay_params not initialized");
  EXPECT_EQ(error_of(route.get_swap_and_account_metas(swap_params(key(13), solana::WSOL_MINT))),
            "prefund_repay_params not initialized");
  // A one-way route refuses the reverse direction, and the message names both mints in base58.
  EXPECT_EQ(error_of(route.quote(quote_params(1, solana::WSOL_MINT, key(13)))),
            "Cannot handle So11111111111111111111111111111111111111112 -> " + key(13).to_base58());

  // The SPL side's update fails on this map (its accounts are absent), Unstake.it's too, yet
  // the prefund is built; the first error is the withdraw side's.
  const amm::AccountMap m = prefund_accounts();
  // The map holds only the prefund accounts, so both protocol sides fail to find their own
  // accounts.
  const auto updated = route.update(m);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), key(10).to_base58() + " missing in accounts_map");
  ASSERT_TRUE(route.prefund_repay_params());
  // The quote succeeds despite the failed update: spl_pool already filled in the SPL state, and
  // the prefund was the only thing missing.
  const auto q = route.quote(params);
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->fee_mint, solana::WSOL_MINT);
  EXPECT_GT(q->out_amount, 0u);

  const auto swap = route.get_swap_and_account_metas(swap_params(key(13), solana::WSOL_MINT));
  ASSERT_TRUE(swap) << swap.error().message();
  // The seed from the source, 9, is carried inside the swap.
  EXPECT_EQ(swap->swap, aggregator::make_swap<41>(std::uint32_t{9}));
  // Entry 3 is the bridge stake derived from the transfer authority key(52) and seed 9.
  EXPECT_EQ(swap->account_metas[3].pubkey, find_bridge_stake(key(52), 9));

  // A copy is independent of later updates.
  const amm::AmmPtr copy = route.clone_boxed();
  amm::AccountMap dry = m;
  dry.erase(unstake_it::UNSTAKE_IT_PROTOCOL_FEE);
  dry[unstake_it::UNSTAKE_IT_SOL_RESERVES].lamports = 1;
  // With the protocol-fee account gone, the prefund load fails and the earlier 10 SOL snapshot
  // stays.
  EXPECT_FALSE(route.update(dry));
  EXPECT_EQ(route.prefund_repay_params()->sol_reserve_lamports, 10'000'000'000u);
  dry[unstake_it::UNSTAKE_IT_PROTOCOL_FEE] = m.at(unstake_it::UNSTAKE_IT_PROTOCOL_FEE);
  // The update still fails on the SPL side, but the prefund now loads with a 1-lamport reserve and
  // replaces the snapshot.
  EXPECT_FALSE(route.update(dry));
  EXPECT_EQ(error_of(route.quote(params)), "Not enough liquidity for slumdog instant unstake");
  // The clone kept the 10 SOL snapshot, so it still quotes.
  EXPECT_TRUE(copy->quote(params));
}

TEST(OneWayPairRoute, LidoRoutesCarryTheLidoStateAsLiquidity) {
  amm::ClockRef clock;
  const OneWayPairRoute to_spl(LidoStakePool::fallback(), spl_pool(clock, 10),
                               std::unordered_set<Pubkey>{lido::LIDO_STATE});
  // Lido withdrawing into an SPL pool is the one pairing that reports 42.
  EXPECT_EQ(to_spl.swap_accounts_len(), 42u);
  EXPECT_EQ(to_spl.underlying_liquidities(), (std::unordered_set<Pubkey>{lido::LIDO_STATE}));
  // The main accounts are again given in the opposite order from construction.
  EXPECT_EQ(to_spl.key(), route_key_pair(key(10), lido::LIDO_STATE));
  const OneWayPairRoute to_marinade(LidoStakePool::fallback(), MarinadeStakePool{},
                                    std::unordered_set<Pubkey>{lido::LIDO_STATE});
  EXPECT_EQ(to_marinade.swap_accounts_len(), 41u);
  EXPECT_EQ(to_marinade.get_reserve_mints(),
            (std::vector<Pubkey>{lido::STSOL_MINT, marinade::MSOL_MINT}));
}

TEST(TwoWayPairRoute, QuotesBothWaysAndRefusesOtherMints) {
  amm::ClockRef clock;
  clock.epoch->store(500);
  const SplStakePoolState a = spl_pool(clock, 10), b = spl_pool(clock, 30);
  // The seed source always returns 5.
  TwoWayPairRoute route(a, b, [] { return 5u; });
  // Swapping the pools gives the same key.
  EXPECT_EQ(route.key(), TwoWayPairRoute(b, a).key());
  EXPECT_FALSE(route.is_one_way());
  EXPECT_EQ(route.swap_accounts_len(), 43u);
  EXPECT_FALSE(route.underlying_liquidities());
  std::vector<Pubkey> expected = a.pool_accounts_to_update();
  for (const Pubkey& k : b.pool_accounts_to_update()) expected.push_back(k);
  for (const Pubkey& k : PREFUND_ACCOUNTS) expected.push_back(k);
  EXPECT_EQ(route.get_accounts_to_update(), expected);

  const Pubkey mint_a = key(13), mint_b = key(33);
  EXPECT_EQ(error_of(route.quote(quote_params(1'000'000'000, mint_a, mint_b))),
            "prefund_repay_params not initialized");
  (void)route.update(prefund_accounts());
  ASSERT_TRUE(route.prefund_repay_params());

  const auto ab = route.quote(quote_params(1'000'000'000, mint_a, mint_b));
  const auto ba = route.quote(quote_params(1'000'000'000, mint_b, mint_a));
  ASSERT_TRUE(ab) << ab.error().message();
  ASSERT_TRUE(ba) << ba.error().message();
  // The fee is reported in the output mint, whichever direction is taken.
  EXPECT_EQ(ab->fee_mint, mint_b);
  EXPECT_EQ(ba->fee_mint, mint_a);
  EXPECT_EQ(ab->out_amount, ba->out_amount);  // the two pools are alike

  // A mint paired with itself and an unknown input mint are both refused, by quote and by the
  // account-list build alike.
  for (const auto& [in, out] : {std::pair{mint_a, mint_a}, std::pair{key(99), mint_b}}) {
    const std::string text = "Cannot handle " + in.to_base58() + " -> " + out.to_base58();
    EXPECT_EQ(error_of(route.quote(quote_params(1'000'000'000, in, out))), text);
    EXPECT_EQ(error_of(route.get_swap_and_account_metas(swap_params(in, out))), text);
  }

  // B to A: B's withdrawal accounts before the middle aggregator entry, A's deposit accounts
  // after the five deposit accounts.
  const auto swap = route.get_swap_and_account_metas(swap_params(mint_b, mint_a));
  ASSERT_TRUE(swap) << swap.error().message();
  EXPECT_EQ(swap->swap, aggregator::make_swap<41>(std::uint32_t{5}));
  const auto& m = swap->account_metas;
  const StakePoolState sb(b), sa(a);
  // Both lists are built for the shared validator key(20), the voter that the fixture pools hold.
  const auto withdraw_list = *sb.withdraw_stake_account_metas({.voter = key(20)});
  const auto deposit_list = *sa.deposit_stake_account_metas({.voter = key(20)}, {});
  ASSERT_EQ(m.size(), 1 + 16 + withdraw_list.size() + 1 + 5 + deposit_list.size() + 1);
  const std::size_t mid = 17 + withdraw_list.size();
  EXPECT_TRUE(std::equal(withdraw_list.begin(), withdraw_list.end(), m.begin() + 17));
  EXPECT_EQ(m[mid].pubkey, key(53));
  // The output mint sits five entries after the middle aggregator entry; an SPL mint is writable
  // here, unlike wrapped SOL in the Unstake.it route.
  EXPECT_EQ(m[mid + 5], AccountMeta::writable(mint_a));
  // The bridge at mid + 2 comes from key(52) and seed 5.
  EXPECT_EQ(m[mid + 2].pubkey, find_bridge_stake(key(52), 5));
  EXPECT_EQ(m.back(), AccountMeta::readonly(key(53)));

  // A pool that refuses stake deposits fails the direction into it, not the other.
  SplStakePoolState closed = b;
  closed.stake_pool.last_update_epoch = 499;  // stale: no deposits, no withdrawals
  TwoWayPairRoute half(a, closed);
  (void)half.update(prefund_accounts());
  // Depositing into the stale pool is refused with a deposit error.
  EXPECT_EQ(error_of(half.quote(quote_params(1'000'000'000, mint_a, mint_b))),
            "Stake pool cannot accept stake deposits at this time");
  // Withdrawing from the stale pool is refused with a withdrawal error instead.
  EXPECT_EQ(error_of(half.quote(quote_params(1'000'000'000, mint_b, mint_a))),
            "Stake pool cannot accept stake withdrawal at this time");
}

}  // namespace
}  // namespace kestrom::pools::stakedex
