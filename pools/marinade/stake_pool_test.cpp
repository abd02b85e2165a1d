/*
 * Exercises the Marinade decoder against a vector file and hand-placed byte offsets, along with
 * the pricing and overflow paths, the stake-deposit gates, the update order with its record
 * limits, and the instruction account lists. Most pools are built field by field from a zeroed
 * state. There a zero mSOL supply makes every price one to one. priced_pool is the exception,
 * pricing 2 lamports per mSOL.
 */
#include "pools/marinade/stake_pool.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "pools/common/account_testing.h"
#include "pools/common/vectors_testing.h"
#include "solana/borsh.h"

namespace kestrom::pools::marinade {
namespace {

using pools::testing::account_with;
using pools::testing::from_hex;

// The state layout against the Marinade SDK's own account coder: every field the protocol reads,
// and the last field of the 638 bytes.
TEST(MarinadeState, DecodesLikeTheMarinadeSdk) {
  const auto lines = pools::testing::load_vector_lines(
      pools::testing::source_root() / "pools/marinade/testdata/state_vectors.txt", "state");
  // The exact count makes a missing or truncated vector file fail here instead of passing with no
  // checks.
  ASSERT_EQ(lines.size(), 40u);
  for (const auto& v : lines) {
    const auto data = from_hex(v[0]);
    // Every vector is a full 638-byte account, so none of them exercises trailing bytes.
    ASSERT_EQ(data.size(), MARINADE_STATE_DECODED_LEN);
    const auto s = decode_marinade_state(data);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->stake_list.account.to_base58(), v[1]);
    EXPECT_EQ(std::to_string(s->delayed_unstake_cooling_down), v[2]);
    EXPECT_EQ(std::to_string(s->min_stake), v[3]);
    EXPECT_EQ(s->validator_list.account.to_base58(), v[4]);
    EXPECT_EQ(std::to_string(s->total_active_balance), v[5]);
    EXPECT_EQ(std::to_string(s->auto_add_validator_enabled), v[6]);
    EXPECT_EQ(s->msol_leg.to_base58(), v[7]);
    EXPECT_EQ(std::to_string(s->available_reserve_balance), v[8]);
    EXPECT_EQ(std::to_string(s->msol_supply), v[9]);
    EXPECT_EQ(std::to_string(s->circulating_ticket_balance), v[10]);
    EXPECT_EQ(std::to_string(s->staking_sol_cap), v[11]);
    EXPECT_EQ(std::to_string(s->emergency_cooling_down), v[12]);
    EXPECT_EQ(s->paused ? "1" : "0", v[13]);
    EXPECT_EQ(s->withdraw_stake_account_enabled ? "1" : "0", v[14]);
    EXPECT_EQ(std::to_string(s->max_stake_moved_per_epoch), v[15]);
  }
}

TEST(MarinadeState, ShortDataAndBadBools) {
  const std::vector<std::uint8_t> data(MARINADE_STATE_DECODED_LEN, 0);
  // An all-zero account decodes because zero is a valid bool. 637 bytes fail on the final u32, and
  // 3 bytes fail while skipping the discriminator.
  EXPECT_TRUE(decode_marinade_state(data));
  EXPECT_EQ(decode_marinade_state(std::span(data).first(637)).error().message(),
            "failed to fill whole buffer");
  EXPECT_EQ(decode_marinade_state(std::span(data).first(3)).error().message(),
            "failed to fill whole buffer");
  // These are the offsets of paused and withdraw_stake_account_enabled in the 638-byte layout.
  for (std::size_t at : {608u, 617u}) {
    auto bad = data;
    bad[at] = 2;
    EXPECT_EQ(decode_marinade_state(bad).error().message(), "Invalid bool representation: 2");
  }
}

// Under control 2,000 lamports (500 + 300 cooling, 700 active, 500 reserve) for 1,000 mSOL.
MarinadeStakePool priced_pool() {
  MarinadeStakePool p;
  p.state.emergency_cooling_down = 500;
  p.state.delayed_unstake_cooling_down = 300;
  p.state.total_active_balance = 700;
  p.state.available_reserve_balance = 500;
  p.state.msol_supply = 1'000;
  p.state.staking_sol_cap = std::numeric_limits<std::uint64_t>::max();
  return p;
}

TEST(MarinadeQuotes, SolDepositsAtTheStatePrice) {
  MarinadeStakePool p = priced_pool();
  // 3 * 1,000 / 2,000 = 1.5, which floors to 1.
  EXPECT_EQ(p.quote_deposit_sol(3),
            (DepositSolQuote{.in_amount = 3, .out_amount = 1, .fee_amount = 0}));
  p.state.circulating_ticket_balance = 2'000;  // nothing left after tickets: one to one
  EXPECT_EQ(p.quote_deposit_sol(1'000'000)->out_amount, 1'000'000u);
  p.state.circulating_ticket_balance = 0;
  p.state.msol_supply = 0;
  EXPECT_EQ(p.quote_deposit_sol(1'000'000)->out_amount, 1'000'000u);

  // 1,000,000 times the u64 maximum, divided by 2,000, needs more than 64 bits. That reaches the
  // range check instead of wrapping.
  p.state.msol_supply = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(p.quote_deposit_sol(1'000'000).error().message(),
            "out of range integral type conversion attempted");
  struct Case {
    std::uint64_t emergency, delayed, active, reserve;
    const char* error;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Each case overflows at exactly one stage: the cooling sum, then cooling plus active, then the
  // reserve. The maximum plus zero still fits, which is what moves the failure to the later stage.
  const Case overflows[] = {
      {kMax, 1, 0, 0, "Total cooling down overflow"},
      {kMax, 0, 1, 0, "Stake balance overflow"},
      {kMax, 0, 0, 1, "Total SOLs under control overflow"},
  };
  for (const auto& c : overflows) {
    MarinadeStakePool o;
    o.state.emergency_cooling_down = c.emergency;
    o.state.delayed_unstake_cooling_down = c.delayed;
    o.state.total_active_balance = c.active;
    o.state.available_reserve_balance = c.reserve;
    EXPECT_EQ(o.quote_deposit_sol(1).error().message(), c.error);
  }
}

TEST(MarinadeQuotes, StakeDepositBoundsCapAndValidator) {
  // No supply keeps the price at one to one, so the mSOL out equals the lamports and the fee is
  // lamports_out minus lamports_staked.
  MarinadeStakePool p;
  p.state.staking_sol_cap = 10'000'000'000;
  p.state.min_stake = 1'000'000'000;
  p.state.auto_add_validator_enabled = 1;
  const WithdrawStakeQuote stake{.voter = Pubkey::from_seed_text("vote"),
                                 .lamports_out = 1'002'282'880,
                                 .lamports_staked = 1'000'000'000};
  EXPECT_EQ(p.quote_deposit_stake(stake),
            (DepositStakeQuote{
                .voter = stake.voter, .tokens_out = 1'000'000'000, .fee_amount = 2'282'880}));

  WithdrawStakeQuote small = stake;
  small.lamports_staked -= 1;
  // One lamport under min_stake is refused even though lamports_out is well above it.
  EXPECT_TRUE(p.quote_deposit_stake(small).is_zero());

  // A cap equal to the new total passes; one lamport below refuses the stake, not SOL.
  p.state.total_active_balance = 9'000'000'000;
  EXPECT_FALSE(p.quote_deposit_stake(stake).is_zero());
  p.state.staking_sol_cap -= 1;
  EXPECT_TRUE(p.quote_deposit_stake(stake).is_zero());
  EXPECT_EQ(p.check_staking_cap(1'000'000'000).error().message(),
            "Staking cap reached 10000000000/9999999999");
  EXPECT_TRUE(p.quote_deposit_sol(1'000'000'000'000));
  // Restores the 10,000,000,000 cap so the cap does not cause the validator checks below to
  // refuse.
  p.state.staking_sol_cap += 1;

  // Unknown validators pass only while auto-add is on (any non-zero byte).
  p.state.auto_add_validator_enabled = 0;
  EXPECT_TRUE(p.quote_deposit_stake(stake).is_zero());
  // A record with only the voter set is enough, since the check compares validator_account alone.
  p.validator_records.push_back({.validator_account = stake.voter});
  EXPECT_FALSE(p.quote_deposit_stake(stake).is_zero());
  p.validator_records.clear();
  p.state.auto_add_validator_enabled = 7;
  EXPECT_FALSE(p.quote_deposit_stake(stake).is_zero());
}

// Builds a list of a u64 limit, then `whole` 61-byte slots, each a 53-byte record plus 8 zero
// bytes, then `tail` filler bytes. Record i holds i as its active balance.
std::vector<std::uint8_t> records_bytes(std::uint64_t limit, std::size_t whole, std::size_t tail) {
  solana::BorshWriter w;
  w.u64(limit);
  for (std::size_t i = 0; i < whole; ++i) {
    w.pubkey(Pubkey::from_seed_text("validator " + std::to_string(i))).u64(i).u32(7).u64(9).u8(1);
    w.u64(0);  // the slot's last 8 bytes
  }
  for (std::size_t i = 0; i < tail; ++i) w.u8(0xee);
  return std::move(w).take();
}

TEST(MarinadeStakePool, UpdateReadsStateThenRecords) {
  std::vector<std::uint8_t> state(MARINADE_STATE_DECODED_LEN, 0);
  const Pubkey list = Pubkey::from_seed_text("validator list");
  // 264 is the offset of the validator list key in the state layout, and 504 is the offset of
  // msol_supply.
  std::copy(list.bytes().begin(), list.bytes().end(), state.begin() + 264);
  state[504] = 42;  // mSOL supply

  amm::AccountMap accounts;
  // Only the state is in the map, so the update below fails on the list lookup after the state has
  // already been replaced.
  accounts[MARINADE_STATE] = account_with(state);
  MarinadeStakePool p = *MarinadeStakePool::from_state_account(
      {.key = MARINADE_STATE, .account = account_with(state), .params = std::nullopt}, {});
  EXPECT_EQ(p.pool_accounts_to_update(), (std::vector<Pubkey>{MARINADE_STATE, list}));
  // A default pool reports the default key as its list.
  EXPECT_EQ(MarinadeStakePool{}.pool_accounts_to_update()[1], Pubkey());

  // The list is missing: the new state stays, the records keep their old content.
  p.validator_records.push_back({});
  // Zeroing the supply shows whether the failed update still wrote back the decoded 42.
  p.state.msol_supply = 0;
  EXPECT_EQ(p.update_pool(accounts).error().message(),
            list.to_base58() + " missing in accounts_map");
  EXPECT_EQ(p.state.msol_supply, 42u);
  EXPECT_EQ(p.validator_records.size(), 1u);

  struct Case {
    std::uint64_t limit;
    std::size_t whole, tail, records;
  };
  // Each case is limit, whole slots, trailing bytes and expected records. A limit of 10 is cut to
  // 3 slots, a limit of 2 stays 2, a limit of 0 gives none, and 60 trailing bytes never form a
  // slot.
  const Case cases[] = {{10, 3, 60, 3}, {2, 3, 0, 2}, {0, 3, 0, 0}, {5, 0, 60, 0}};
  for (const auto& c : cases) {
    accounts[list] = account_with(records_bytes(c.limit, c.whole, c.tail));
    ASSERT_TRUE(p.update_pool(accounts));
    EXPECT_EQ(p.validator_records.size(), c.records);
  }
  // The last case left no records, which shows that each update replaces the list rather than
  // appending to it.
  EXPECT_EQ(p.validator_records.size(), 0u);
  accounts[list] = account_with(records_bytes(3, 3, 0));
  ASSERT_TRUE(p.update_pool(accounts));
  EXPECT_EQ(p.validator_records[2].validator_account, Pubkey::from_seed_text("validator 2"));
  EXPECT_EQ(p.validator_records[2].active_balance, 2u);

  // Three bytes cannot hold the length prefix. The error comes before the clear, so the three
  // earlier records remain.
  accounts[list] = account_with({1, 2, 3});
  EXPECT_EQ(p.update_pool(accounts).error().message(), "Could not read validator records len");
  EXPECT_EQ(p.validator_records.size(), 3u);

  // A bad bool in the state stops the update before assignment, so msol_supply keeps 42.
  accounts[MARINADE_STATE].data[608] = 5;
  EXPECT_EQ(p.update_pool(accounts).error().message(), "Invalid bool representation: 5");
  EXPECT_EQ(p.state.msol_supply, 42u);
}

TEST(MarinadeStakePool, AccountListsAndTheDuplicationFlag) {
  MarinadeStakePool p;
  p.state.msol_leg = Pubkey::from_seed_text("msol leg");
  p.state.validator_list.account = Pubkey::from_seed_text("list");
  p.state.stake_list.account = Pubkey::from_seed_text("stakes");
  const auto sol = p.deposit_sol_account_metas();
  ASSERT_EQ(sol.size(), 7u);
  EXPECT_EQ(sol[3], AccountMeta::writable(p.state.msol_leg));
  EXPECT_EQ(sol[6], AccountMeta::readonly(MARINADE_MSOL_MINT_AUTHORITY));
  // Only the voter matters to the account list, so the amounts are left at zero.
  const DepositStakeQuote quote{.voter = Pubkey::from_seed_text("vote")};
  const auto stake = p.deposit_stake_account_metas(quote);
  ASSERT_EQ(stake.size(), 11u);
  EXPECT_EQ(stake[2], AccountMeta::writable(p.state.validator_list.account));
  EXPECT_EQ(stake[3], AccountMeta::writable(p.state.stake_list.account));
  EXPECT_EQ(stake[4], AccountMeta::writable(duplication_flag_address(quote.voter)));
  EXPECT_EQ(stake[10], AccountMeta::readonly(stakedex::STAKE_PROGRAM_ID));

  const auto path = pools::testing::source_root() / "pools/stakedex/testdata/addresses.txt";
  int compared = 0;
  // Each line pairs a vote account with its expected flag address. The count check below catches
  // an empty or absent section.
  for (const auto& v : pools::testing::load_vector_lines(path, "marinade_duplication_flag")) {
    EXPECT_EQ(duplication_flag_address(*Pubkey::from_base58(v[0])), *Pubkey::from_base58(v[1]));
    ++compared;
  }
  EXPECT_EQ(compared, 20);
}

}  // namespace
}  // namespace kestrom::pools::marinade
