/*
 * Tests the Lido pool against recorded vectors and hand-built byte buffers: state and
 * validator-list decoding, the decoders' error messages, the single candidate and its limits, the
 * epoch gate's shared clock, and the withdrawal account list with its derived stake address.
 * Buffers are zero-filled and then patched at fixed offsets of the Borsh layout, so a change to
 * the decoder's field order or sizes shows up here as wrong offsets.
 */
#include "pools/lido/stake_pool.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "pools/common/account_testing.h"
#include "pools/common/vectors_testing.h"
#include "solana/borsh.h"

namespace kestrom::pools::lido {
namespace {

using pools::testing::account_with;
using pools::testing::from_hex;

// State and validator list against the Solido SDK's own readers, the heaviest validator's choice
// (the later on a tie) and its stake account's derivation.
TEST(LidoState, DecodesLikeTheSolidoSdk) {
  const auto lines = pools::testing::load_vector_lines(
      pools::testing::source_root() / "pools/lido/testdata/state_vectors.txt", "lido");
  // The vector file must hold exactly 30 lines, so a truncated file fails instead of passing with
  // fewer checks.
  ASSERT_EQ(lines.size(), 30u);
  for (const auto& v : lines) {
    amm::AccountMap accounts;
    accounts[LIDO_STATE] = account_with(from_hex(v[0]));
    const Pubkey list = *Pubkey::from_base58(v[6]);
    accounts[list] = account_with(from_hex(v[1]));
    LidoStakePool pool = LidoStakePool::fallback();
    ASSERT_TRUE(pool.update_pool(accounts));
    EXPECT_EQ(std::to_string(pool.state.account_type), v[2]);
    EXPECT_EQ(std::to_string(pool.state.computed_in_epoch), v[3]);
    EXPECT_EQ(std::to_string(pool.state.st_sol_supply), v[4]);
    EXPECT_EQ(std::to_string(pool.state.sol_balance), v[5]);
    EXPECT_EQ(pool.state.validator_list, list);
    EXPECT_EQ(std::to_string(pool.state.max_commission_percentage), v[7]);
    ASSERT_EQ(std::to_string(pool.validator_records.size()), v[8]);

    // A 1:1 rate makes 1,000,000,000 stSOL worth exactly 1,000,000,000 lamports, so the candidate
    // doesn't depend on the vector's own exchange rate.
    pool.state.st_sol_supply = pool.state.sol_balance = 1;
    const auto candidate = pool.withdraw_stake_candidate(1'000'000'000);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->voter.to_base58(), v[9]);
    const auto metas = pool.withdraw_stake_account_metas(*candidate);
    ASSERT_TRUE(metas);
    EXPECT_EQ((*metas)[3].pubkey.to_base58(), v[11]);
  }
}

TEST(LidoState, ShortDataBadTypeAndBadRecords) {
  std::vector<std::uint8_t> state(LIDO_STATE_DECODED_LEN, 0);
  // 418 zero bytes decode, since every field accepts zero, including account type 0.
  EXPECT_TRUE(decode_lido_state(state));
  // One byte short fails at the last field, max_commission_percentage.
  EXPECT_EQ(decode_lido_state(std::span(state).first(417)).error().message(),
            "failed to fill whole buffer");
  state[0] = 4;
  EXPECT_EQ(decode_lido_state(state).error().message(), "Unexpected variant index: 4");

  LidoStakePool pool = LidoStakePool::fallback();
  pool.validator_records.resize(2);
  std::vector<std::uint8_t> list(10 + 89 * 2, 0);
  // Byte 6 is the low byte of the u32 count, giving 2 records of 89 bytes after the 10-byte
  // header.
  list[6] = 2;
  list[10 + 89 + 88] = 3;  // the second record's active byte
  EXPECT_EQ(pool.read_lido_validators(list).error().message(), "Invalid bool representation: 3");
  // The failed read leaves the two earlier records in place.
  EXPECT_EQ(pool.validator_records.size(), 2u);
  // 9 bytes can't hold the count, which ends at byte 10.
  EXPECT_EQ(pool.read_lido_validators(std::span(list).first(9)).error().message(),
            "failed to fill whole buffer");

  // Only whole records up to the count.
  list[10 + 89 + 88] = 1;
  // A count of 9 over 2 whole records plus 88 stray bytes: (276 - 10) / 89 = 2, so only 2 records
  // are read.
  list[6] = 9;
  list.resize(list.size() + 88);
  ASSERT_TRUE(pool.read_lido_validators(list));
  EXPECT_EQ(pool.validator_records.size(), 2u);
  list[6] = 1;
  ASSERT_TRUE(pool.read_lido_validators(list));
  EXPECT_EQ(pool.validator_records.size(), 1u);
}

// Rate of 1,100 lamports per 1,000 stSOL; validator i gets seed i and the given effective stake.
LidoStakePool rate_pool(std::vector<std::uint64_t> balances) {
  LidoStakePool pool = LidoStakePool::fallback();
  pool.state.sol_balance = 1'100;
  pool.state.st_sol_supply = 1'000;
  for (std::size_t i = 0; i < balances.size(); ++i)
    pool.validator_records.push_back(
        {.vote_account = Pubkey::from_seed_text("vote " + std::to_string(i)),
         .stake_seeds_begin = i,
         .effective_stake_balance = balances[i]});
  return pool;
}

// Takes the sequence by value and calls next until it ends, collecting every quote.
std::vector<WithdrawStakeQuote> drain(LidoWithdrawStakeCandidates it) {
  std::vector<WithdrawStakeQuote> out;
  while (auto q = it.next()) out.push_back(*q);
  return out;
}

TEST(LidoCandidates, OneCandidateWithinThePoolsLimits) {
  // 50,000,000,000,000 is the heaviest balance; 1,000,000,000 stSOL becomes 1,100,000,000
  // lamports, under its limit of 5,010,000,000,000, and the staked part is that less the 2,282,880
  // rent.
  LidoStakePool pool = rate_pool({1'000, 50'000'000'000'000, 7});
  const auto all = drain(pool.withdraw_stake_candidates(1'000'000'000));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], (WithdrawStakeQuote{.voter = Pubkey::from_seed_text("vote 1"),
                                        .lamports_out = 1'100'000'000,
                                        .lamports_staked = 1'097'717'120,
                                        .fee_amount = 0}));
  // The later of two equal balances.
  EXPECT_EQ(rate_pool({5'000'000'000'000, 5'000'000'000'000})
                .withdraw_stake_candidate(1'000'000'000)
                ->voter,
            Pubkey::from_seed_text("vote 1"));

  struct Case {
    std::uint64_t balance, lamports;
    bool candidate;
  };
  // Each case runs at a 1:1 rate; 2,282,880 is the rent minimum and 1,002,282,880 the stake that
  // must remain.
  const Case cases[] = {
      {100'000'000'000, 20'000'000'000, true},   // M = 10 SOL + 10 SOL
      {100'000'000'000, 20'000'000'001, false},  // above M
      {1'000'000'000'000, 2'282'880, true},      // the smallest withdrawal
      {1'000'000'000'000, 2'282'879, false},
      {3'002'282'880, 2'000'000'000, true},  // leaves exactly 1,002,282,880
      {3'002'282'879, 2'000'000'000, false},
      {0, 2'282'880, false},
  };
  for (const auto& c : cases) {
    LidoStakePool one = rate_pool({c.balance});
    one.state.sol_balance = one.state.st_sol_supply = 1;
    const auto q = one.withdraw_stake_candidate(c.lamports);
    EXPECT_EQ(q.has_value(), c.candidate) << c.balance << " " << c.lamports;
    if (q) {
      EXPECT_EQ(q->lamports_out, c.lamports);
      EXPECT_EQ(q->lamports_staked, c.lamports - 2'282'880);
    }
  }
  LidoStakePool no_supply = rate_pool({50'000'000'000'000});
  no_supply.state.st_sol_supply = 0;
  // A zero stSOL supply has no exchange rate, so no candidate comes out.
  EXPECT_TRUE(drain(no_supply.withdraw_stake_candidates(1'000'000'000)).empty());
  EXPECT_TRUE(drain(rate_pool({}).withdraw_stake_candidates(1'000'000'000)).empty());
}

TEST(LidoStakePool, EpochGateFollowsTheSharedClock) {
  amm::AmmContext context;
  std::vector<std::uint8_t> state(LIDO_STATE_DECODED_LEN, 0);
  // Byte 66 is computed_in_epoch's low byte, after type, version and two 32-byte keys.
  state[66] = 10;  // computed in epoch 10
  const LidoStakePool pool = *LidoStakePool::from_state_account(
      {.key = LIDO_STATE, .account = account_with(state), .params = std::nullopt}, context);
  // The copy shares the same epoch cell, so stores on the context's clock reach it.
  const LidoStakePool copy = pool;
  context.clock_ref.epoch->store(10);
  EXPECT_TRUE(copy.can_accept_stake_withdrawals());
  context.clock_ref.epoch->store(11);
  EXPECT_FALSE(copy.can_accept_stake_withdrawals());
  EXPECT_EQ(copy.underlying_liquidity(), LIDO_STATE);
  // The fallback's own epoch 0 equals the zeroed state's, so the gate is open.
  EXPECT_TRUE(LidoStakePool::fallback().can_accept_stake_withdrawals());
}

TEST(LidoStakePool, UpdateAndWithdrawalAccounts) {
  std::vector<std::uint8_t> state(LIDO_STATE_DECODED_LEN, 0);
  const Pubkey list = Pubkey::from_seed_text("lido list");
  // Byte 353 is where validator_list starts in the state layout.
  std::copy(list.bytes().begin(), list.bytes().end(), state.begin() + 353);
  amm::AccountMap accounts;
  accounts[LIDO_STATE] = account_with(state);
  LidoStakePool pool = rate_pool({1});
  // Only the state is in the map, so the list lookup fails after the state has already been
  // replaced.
  EXPECT_EQ(pool.update_pool(accounts).error().message(),
            list.to_base58() + " missing in accounts_map");
  EXPECT_EQ(pool.state.validator_list, list);  // the new state stays with the old records
  EXPECT_EQ(pool.validator_records.size(), 1u);
  EXPECT_EQ(pool.pool_accounts_to_update(), (std::vector<Pubkey>{LIDO_STATE, list}));

  // rate_pool({1}) has vote 0 with stake_seeds_begin 0, hence seed 0 below.
  const WithdrawStakeQuote quote{.voter = Pubkey::from_seed_text("vote 0")};
  const auto metas = pool.withdraw_stake_account_metas(quote);
  ASSERT_TRUE(metas);
  ASSERT_EQ(metas->size(), 10u);
  EXPECT_EQ((*metas)[2], AccountMeta::readonly(quote.voter));
  EXPECT_EQ((*metas)[3], AccountMeta::writable(lido_validator_stake_address(quote.voter, 0)));
  EXPECT_EQ((*metas)[5], AccountMeta::writable(list));
  EXPECT_EQ(pool.withdraw_stake_account_metas({.voter = Pubkey::from_seed_text("other")})
                .error()
                .message(),
            "could not find validator");

  const auto path = pools::testing::source_root() / "pools/stakedex/testdata/addresses.txt";
  int compared = 0;
  for (const auto& v : pools::testing::load_vector_lines(path, "lido_validator_stake")) {
    EXPECT_EQ(lido_validator_stake_address(*Pubkey::from_base58(v[0]), std::stoull(v[1])),
              *Pubkey::from_base58(v[2]));
    ++compared;
  }
  // Requires 20 comparisons, so an empty vector set doesn't pass silently.
  EXPECT_EQ(compared, 20);
}

}  // namespace
}  // namespace kestrom::pools::lido
