/*
 * Tests the quote, gate and account-list methods of SplStakePoolState against a fixture pool that
 * values one lamport at 0.9 pool tokens. Every test builds a fresh Pool, edits its stake_pool
 * fields, validator entries, reserve or deposit cap directly, calls a quote method and compares
 * whole quote records or error messages through error_of. SOL quotes report refusals as result
 * errors, while stake-deposit quotes report them as an all-zero record. Stake withdrawals are
 * quoted either per validator entry or through a candidate sequence drained to the end. The last
 * test replays SDK conversion vectors from a text file.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "pools/common/vectors_testing.h"
#include "pools/spl_stake_pool/stake_pool_testing.h"
#include "pools/spl_stake_pool/state.h"
#include "solana/program_ids.h"

namespace kestrom::pools::spl_stake_pool {
namespace {

using fixtures::key;
using u128 = unsigned __int128;

const Pubkey kPoolAddress = Pubkey::from_seed_text("spl pool");
// The program id that derived addresses are computed from, together with kPoolAddress, and that
// every account list carries.
const Pubkey kProgram = Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy");

// The pool of the examples: 1,000,000,000,000 lamports for 900,000,000,000 tokens, fresh, no
// authorities set, no fees.
struct Pool {
  // The epoch of this clock is compared with last_update_epoch by the withdrawal quotes, so moving
  // it past 500 makes the pool out of date.
  amm::ClockRef clock;
  SplStakePoolState s;

  Pool() {
    clock.epoch->store(500);
    // make_empty replaces the whole state, so it must run before the field overrides below.
    s = SplStakePoolState::make_empty(kPoolAddress, kProgram, clock);
    s.stake_pool.total_lamports = 1'000'000'000'000;
    s.stake_pool.pool_token_supply = 900'000'000'000;
    s.stake_pool.last_update_epoch = 500;
    // Using the state's own deposit_authority leaves stake deposits ungated; setting
    // deposit_cap_address instead makes them wait for a fetched cap.
    s.stake_pool.stake_deposit_authority = s.deposit_authority;
    s.stake_pool.validator_list = key(4);
    s.stake_pool.reserve_stake = key(5);
    s.stake_pool.pool_mint = key(6);
    s.stake_pool.manager_fee_account = key(7);
    // With the reserve at the 64-bit maximum, SOL withdrawals are limited only by the 2,282,880
    // lamports that must stay behind, as the conversion test's expectations rely on.
    s.reserve_lamports = std::numeric_limits<std::uint64_t>::max();
  }
  // Status 0 is the entry the quotes accept; the tests use status 1 to make an entry refused.
  void add_validator(std::uint64_t active, std::uint8_t fill, std::uint8_t status = 0) {
    s.validator_list.validators.push_back(
        {.active_stake_lamports = active, .status = status, .vote_account = key(fill)});
  }
};

std::string error_of(const auto& result) {
  // Folding success and failure into one string lets a single EXPECT_EQ check either outcome.
  return result ? "ok" : result.error().message();
}

// 1,000,000,000 lamports buy 900,000,000 tokens; the 1/1000 fee is 900,000, half goes to the
// referrer and stays in out_amount, so out is 899,550,000 and fee_amount 450,000.
TEST(SplQuotes, SolDepositWithFeeAndReferral) {
  Pool p;
  p.s.stake_pool.sol_deposit_fee = {.denominator = 1'000, .numerator = 1};
  p.s.stake_pool.sol_referral_fee = 50;
  EXPECT_EQ(p.s.quote_deposit_sol(1'000'000'000),
            (DepositSolQuote{
                .in_amount = 1'000'000'000, .out_amount = 899'550'000, .fee_amount = 450'000}));
  // With no lamports the rate is one to one: 1,000,000,000 tokens, a 1,000,000 fee, of which
  // 500,000 comes back through the referral.
  p.s.stake_pool.total_lamports = 0;  // an empty pool mints one to one before the fee
  EXPECT_EQ(p.s.quote_deposit_sol(1'000'000'000)->out_amount, 1'000'000'000u - 500'000u);

  // A fee above the tokens, and tokens above 64 bits, are calculation failures.
  p.s.stake_pool.total_lamports = 1;
  // At 3 tokens per lamport the 64-bit maximum deposit converts to more than 64 bits.
  p.s.stake_pool.pool_token_supply = 3;
  EXPECT_EQ(error_of(p.s.quote_deposit_sol(std::numeric_limits<std::uint64_t>::max())),
            "CalculationFailure");
  // A 2/1 fee on 30 tokens would be 60, more than the tokens minted.
  p.s.stake_pool.sol_deposit_fee = {.denominator = 1, .numerator = 2};
  EXPECT_EQ(error_of(p.s.quote_deposit_sol(10)), "CalculationFailure");
}

// The referrer's share is a percent of the fee: 100 passes the whole fee on, more would pay out
// more than was charged and is refused (SOL deposits fail, stake deposits are not taken).
TEST(SplQuotes, ReferralShareAboveTheFeeIsRefused) {
  Pool p;
  p.add_validator(5'000'000'000, 20);
  p.s.stake_pool.sol_deposit_fee = {.denominator = 1'000, .numerator = 1};
  p.s.stake_pool.stake_deposit_fee = {.denominator = 1'000, .numerator = 1};
  const WithdrawStakeQuote stake{
      .voter = key(20), .lamports_out = 1'002'282'880, .lamports_staked = 1'000'000'000};
  // At 100 percent the whole fee returns to the depositor, so fee_amount is 0 and out equals the
  // unfeed conversion, 1,002,282,880 lamports giving 902,054,592 tokens.
  p.s.stake_pool.sol_referral_fee = 100;
  p.s.stake_pool.stake_referral_fee = 100;
  EXPECT_EQ(
      p.s.quote_deposit_sol(1'000'000'000),
      (DepositSolQuote{.in_amount = 1'000'000'000, .out_amount = 900'000'000, .fee_amount = 0}));
  EXPECT_EQ(p.s.quote_deposit_stake(stake),
            (DepositStakeQuote{.voter = key(20), .tokens_out = 902'054'592, .fee_amount = 0}));
  for (const std::uint8_t percent : {101, 255}) {
    SCOPED_TRACE(int{percent});
    p.s.stake_pool.sol_referral_fee = percent;
    p.s.stake_pool.stake_referral_fee = percent;
    EXPECT_EQ(error_of(p.s.quote_deposit_sol(1'000'000'000)), "CalculationFailure");
    EXPECT_TRUE(p.s.quote_deposit_stake(stake).is_zero());
  }
}

TEST(SplQuotes, SolDepositIntoAGuardedPoolHonoursTheCap) {
  Pool p;
  // Naming the cap address as SOL deposit authority gates deposits until deposit_cap is read.
  p.s.stake_pool.sol_deposit_authority = p.s.deposit_cap_address;
  EXPECT_FALSE(p.s.can_accept_sol_deposits());
  EXPECT_EQ(error_of(p.s.quote_deposit_sol(1'000)), "deposit cap state not yet fetched");
  // 1,000,000,000 lamports mint 900,000,000 tokens.
  struct Case {
    DepositCap cap;
    const char* result;
  };
  // The cap bounds the total after the deposit: 900,000,000,000 supply plus 900,000,000 minted, or
  // 1,000,000,000,000 lamports plus 1,000,000,000 deposited, each passing exactly at the cap and
  // failing one below.
  const Case cases[] = {
      {{DepositCap::Kind::PoolTokens, 900'900'000'000}, "ok"},
      {{DepositCap::Kind::PoolTokens, 900'899'999'999}, "deposit will exceed cap"},
      {{DepositCap::Kind::Lamports, 1'001'000'000'000}, "ok"},
      {{DepositCap::Kind::Lamports, 1'000'999'999'999}, "deposit will exceed cap"},
  };
  for (const auto& c : cases) {
    p.s.deposit_cap = c.cap;
    EXPECT_EQ(error_of(p.s.quote_deposit_sol(1'000'000'000)), c.result);
  }
  // A deposit that would overflow the sum saturates and exceeds any cap below the maximum.
  p.s.stake_pool.pool_token_supply = std::numeric_limits<std::uint64_t>::max() - 5;
  p.s.deposit_cap = {DepositCap::Kind::PoolTokens, std::numeric_limits<std::uint64_t>::max() - 1};
  EXPECT_EQ(error_of(p.s.quote_deposit_sol(1'000'000'000)), "deposit will exceed cap");
}

TEST(SplQuotes, SolWithdrawalFeeReserveAndRefusals) {
  Pool p;
  p.s.stake_pool.sol_withdrawal_fee = {.denominator = 1'000, .numerator = 3};
  // 1,000,000,000 tokens less the 3,000,000-token fee convert to 1,107,777,777 lamports;
  // fee_amount is the fee in lamports, 3,333,333. The reserve must keep 2,282,880 more than the
  // payout, which is exactly 1,110,060,657.
  p.s.reserve_lamports = 1'110'060'657;
  EXPECT_EQ(p.s.quote_withdraw_sol(1'000'000'000),
            (WithdrawSolQuote{
                .in_amount = 1'000'000'000, .out_amount = 1'107'777'777, .fee_amount = 3'333'333}));
  p.s.reserve_lamports = 1'110'060'656;
  EXPECT_EQ(error_of(p.s.quote_withdraw_sol(1'000'000'000)), "SolWithdrawalTooLarge");
  // An empty reserve yields its own error, but a zero amount is still reported as
  // WithdrawalTooSmall, so that check comes first.
  p.s.reserve_lamports = 0;
  EXPECT_EQ(error_of(p.s.quote_withdraw_sol(1'000'000'000)), "WrongStakeStake");
  EXPECT_EQ(error_of(p.s.quote_withdraw_sol(0)), "WithdrawalTooSmall");

  Pool stale;
  stale.clock.epoch->store(501);
  EXPECT_EQ(error_of(stale.s.quote_withdraw_sol(1'000)), "StakeListAndPoolOutOfDate");
  // The withdraw-authority check wins over the out-of-date check.
  stale.s.stake_pool.sol_withdraw_authority = key(9);
  EXPECT_EQ(error_of(stale.s.quote_withdraw_sol(1'000)), "InvalidSolWithdrawAuthority");
  Pool empty;
  // With no tokens in supply, any amount converts to nothing and counts as too small.
  empty.s.stake_pool.pool_token_supply = 0;
  EXPECT_EQ(error_of(empty.s.quote_withdraw_sol(1'000)), "WithdrawalTooSmall");
}

TEST(SplQuotes, StakeWithdrawalFromOneEntry) {
  Pool p;
  p.add_validator(10'000'000'000, 20);
  p.add_validator(10'000'000'000, 21, 1);
  // 1,000,000,000 tokens at 10/9 give 1,111,111,111 lamports; lamports_staked is that less the
  // 2,282,880 rent reserve, 1,108,828,231.
  EXPECT_EQ(p.s.quote_withdraw_stake_entry(0, 1'000'000'000),
            (WithdrawStakeQuote{.voter = key(20),
                                .lamports_out = 1'111'111'111,
                                .lamports_staked = 1'108'828'231,
                                .fee_amount = 0}));
  EXPECT_EQ(error_of(p.s.quote_withdraw_stake_entry(1, 1'000'000'000)), "InvalidState");
  // Index 2 is past the two entries.
  EXPECT_EQ(error_of(p.s.quote_withdraw_stake_entry(2, 1'000'000'000)), "ValidatorNotFound");

  // Exactly 3,282,880 lamports may stay with the validator; one more withdrawn fails.
  p.s.stake_pool.total_lamports = 900'000'000'000;  // one lamport per token
  // The entry keeps 3,282,880 lamports after the withdrawal: the 2,282,880 rent reserve plus
  // 1,000,000.
  p.s.validator_list.validators[0].active_stake_lamports = 1'000'000'000 + 3'282'880;
  EXPECT_EQ(p.s.quote_withdraw_stake_entry(0, 1'000'000'000)->lamports_out, 1'000'000'000u);
  EXPECT_EQ(error_of(p.s.quote_withdraw_stake_entry(0, 1'000'000'001)), "InvalidState");
  // Below the stake account's rent reserve.
  EXPECT_EQ(error_of(p.s.quote_withdraw_stake_entry(0, 2'282'879)), "CalculationFailure");
  EXPECT_EQ(p.s.quote_withdraw_stake_entry(0, 2'282'880)->lamports_staked, 0u);
  // The fee is in pool tokens and comes off before the conversion.
  p.s.stake_pool.stake_withdrawal_fee = {.denominator = 100, .numerator = 1};
  EXPECT_EQ(p.s.quote_withdraw_stake_entry(0, 1'000'000'000),
            (WithdrawStakeQuote{.voter = key(20),
                                .lamports_out = 990'000'000,
                                .lamports_staked = 987'717'120,
                                .fee_amount = 10'000'000}));
}

// Takes the sequence by value and calls next until it yields nothing, collecting zero records as
// well.
std::vector<WithdrawStakeQuote> drain(SplWithdrawStakeCandidates it) {
  std::vector<WithdrawStakeQuote> out;
  while (auto q = it.next()) out.push_back(*q);
  return out;
}

TEST(SplQuotes, StakeWithdrawalCandidatesInTheProgramsOrder) {
  Pool p;
  EXPECT_TRUE(drain(p.s.withdraw_stake_candidates(1'000'000'000)).empty());

  p.add_validator(10'000'000'000, 20);
  // 1,000 lamports cannot cover a 1,000,000,000-token withdrawal, so its slot yields a zero record
  // rather than being skipped.
  p.add_validator(1'000, 21);  // too small: a zero record in its place
  p.add_validator(20'000'000'000, 22);
  const auto all = drain(p.s.withdraw_stake_candidates(1'000'000'000));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].voter, key(20));
  EXPECT_TRUE(all[1].is_zero());
  EXPECT_EQ(all[2].voter, key(22));

  // The preferred validator alone when it holds more than 3,282,882 lamports.
  p.s.stake_pool.preferred_withdraw_validator_vote_address = key(22);
  const auto preferred = drain(p.s.withdraw_stake_candidates(1'000'000'000));
  ASSERT_EQ(preferred.size(), 1u);
  EXPECT_EQ(preferred[0].voter, key(22));

  // At the threshold: one zero record, then every entry from the first.
  p.s.validator_list.validators[2].active_stake_lamports = 3'282'882;
  const auto fallback = drain(p.s.withdraw_stake_candidates(1'000'000'000));
  ASSERT_EQ(fallback.size(), 4u);
  EXPECT_TRUE(fallback[0].is_zero());
  EXPECT_EQ(fallback[1].voter, key(20));
  EXPECT_TRUE(fallback[3].is_zero());

  // Above the threshold but unable to cover the amount: the sequence ends.
  p.s.validator_list.validators[2].active_stake_lamports = 3'282'883;
  EXPECT_TRUE(drain(p.s.withdraw_stake_candidates(1'000'000'000)).empty());

  // A preferred validator not in the list ends it at once.
  p.s.stake_pool.preferred_withdraw_validator_vote_address = key(99);
  EXPECT_TRUE(drain(p.s.withdraw_stake_candidates(1'000'000'000)).empty());
}

TEST(SplQuotes, StakeDepositWithBothFeesAndReferral) {
  Pool p;
  p.add_validator(5'000'000'000, 20);
  p.s.stake_pool.stake_deposit_fee = {.denominator = 1'000, .numerator = 1};
  p.s.stake_pool.sol_deposit_fee = {.denominator = 1'000, .numerator = 1};
  p.s.stake_pool.stake_referral_fee = 50;
  const WithdrawStakeQuote stake{
      .voter = key(20), .lamports_out = 1'002'282'880, .lamports_staked = 1'000'000'000};
  EXPECT_TRUE(p.s.can_accept_stake_deposits());
  // The stake fee on the 900,000,000 tokens from the staked billion and the SOL fee on the
  // 2,054,592 tokens from the 2,282,880 rent lamports are added, half goes back through the
  // referral, and 451,028 remains as fee_amount.
  EXPECT_EQ(
      p.s.quote_deposit_stake(stake),
      (DepositStakeQuote{.voter = key(20), .tokens_out = 901'603'564, .fee_amount = 451'028}));

  // Refusals: the all-zero record.
  WithdrawStakeQuote unknown = stake;
  unknown.voter = key(21);
  EXPECT_TRUE(p.s.quote_deposit_stake(unknown).is_zero());
  // An entry holding only the 2,282,880 rent reserve refuses deposits; one lamport more accepts
  // them.
  p.s.validator_list.validators[0].active_stake_lamports = 2'282'880;
  EXPECT_TRUE(p.s.quote_deposit_stake(stake).is_zero());
  p.s.validator_list.validators[0].active_stake_lamports = 2'282'881;
  EXPECT_FALSE(p.s.quote_deposit_stake(stake).is_zero());
  // With a preferred deposit validator set, only stake delegated to it is accepted.
  p.s.stake_pool.preferred_deposit_validator_vote_address = key(21);
  EXPECT_TRUE(p.s.quote_deposit_stake(stake).is_zero());
  p.s.stake_pool.preferred_deposit_validator_vote_address = key(20);
  EXPECT_FALSE(p.s.quote_deposit_stake(stake).is_zero());
  p.s.validator_list.validators[0].status = 1;
  EXPECT_TRUE(p.s.quote_deposit_stake(stake).is_zero());
}

TEST(SplQuotes, GatesAndGuardedStakeDeposits) {
  Pool p;
  p.add_validator(5'000'000'000, 20);
  const WithdrawStakeQuote stake{
      .voter = key(20), .lamports_out = 1'002'282'880, .lamports_staked = 1'000'000'000};
  EXPECT_TRUE(p.s.can_accept_sol_deposits());
  // Any SOL deposit authority other than the cap address closes SOL deposits.
  p.s.stake_pool.sol_deposit_authority = key(30);
  EXPECT_FALSE(p.s.can_accept_sol_deposits());

  p.s.stake_pool.stake_deposit_authority = p.s.deposit_cap_address;
  EXPECT_FALSE(p.s.can_accept_stake_deposits());
  EXPECT_TRUE(p.s.quote_deposit_stake(stake).is_zero());  // no cap read yet
  // A lamport cap counts the whole stake account, 1,002,282,880, on top of the 1,000,000,000,000
  // in the pool.
  p.s.deposit_cap = {DepositCap::Kind::Lamports, 1'000'000'000'000 + 1'002'282'880};
  EXPECT_FALSE(p.s.quote_deposit_stake(stake).is_zero());
  p.s.deposit_cap.amount -= 1;
  EXPECT_TRUE(p.s.quote_deposit_stake(stake).is_zero());
}

TEST(SplAccounts, ListsOfEachOperation) {
  Pool p;
  const Pubkey withdraw_authority = withdraw_authority_address(kProgram, kPoolAddress);
  const Pubkey validator_stake = validator_stake_address(kProgram, key(20), kPoolAddress);
  // The SOL-deposit list puts the program first, the withdraw authority third and the writable
  // manager fee account last.
  const auto sol = p.s.deposit_sol_account_metas();
  ASSERT_EQ(sol.size(), 5u);
  EXPECT_EQ(sol[0], AccountMeta::readonly(kProgram));
  EXPECT_EQ(sol[2], AccountMeta::readonly(withdraw_authority));
  EXPECT_EQ(sol[4], AccountMeta::writable(key(7)));

  // Stake deposits name the state's deposit_authority and the stake account derived for the vote
  // key and pool.
  const auto deposit = p.s.deposit_stake_account_metas(key(20));
  ASSERT_EQ(deposit.size(), 12u);
  EXPECT_EQ(deposit[3], AccountMeta::readonly(p.s.deposit_authority));
  EXPECT_EQ(deposit[5], AccountMeta::writable(validator_stake));
  EXPECT_EQ(deposit[9], AccountMeta::readonly(stakedex::SYSVAR_STAKE_HISTORY_ID));
  EXPECT_EQ(deposit[11], AccountMeta::readonly(stakedex::STAKE_PROGRAM_ID));

  const auto withdraw = p.s.withdraw_stake_account_metas(key(20));
  ASSERT_EQ(withdraw.size(), 10u);
  EXPECT_EQ(withdraw[2], AccountMeta::writable(key(4)));
  EXPECT_EQ(withdraw[4], AccountMeta::writable(validator_stake));
  EXPECT_EQ(withdraw[9], AccountMeta::readonly(solana::SYSTEM_PROGRAM_ID));

  // Guarded deposits put the guard program and the cap state first.
  p.s.stake_pool.sol_deposit_authority = p.s.deposit_cap_address;
  p.s.stake_pool.stake_deposit_authority = p.s.deposit_cap_address;
  for (const auto& metas :
       {p.s.deposit_sol_account_metas(), p.s.deposit_stake_account_metas(key(20))}) {
    EXPECT_EQ(metas[0], AccountMeta::readonly(SPL_DEPOSIT_CAP_GUARD_PROGRAM_ID));
    EXPECT_EQ(metas[1], AccountMeta::readonly(p.s.deposit_cap_address));
    EXPECT_EQ(metas[2], AccountMeta::readonly(kProgram));
  }
}

// Reads decimal digits only, with no sign or separators, in the form the vector file writes.
u128 parse_u128(const std::string& text) {
  u128 v = 0;
  for (char c : text) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

// Pool tokens for a deposit and lamports for a withdrawal, against @solana/spl-stake-pool's own
// calculations over random pools with extreme values.
TEST(SplQuotes, ConversionsMatchTheStakePoolSdk) {
  const auto dir = pools::testing::source_root() / "pools/spl_stake_pool/testdata";
  const auto deposits = pools::testing::load_vector_lines(dir / "conversions.txt", "deposit");
  const auto withdrawals = pools::testing::load_vector_lines(dir / "conversions.txt", "withdraw");
  ASSERT_GE(deposits.size(), 600u);
  ASSERT_GE(withdrawals.size(), 500u);
  // Expected values wider than 39 digits cannot fit in 128 bits, so they are mapped to one past
  // the 64-bit maximum, which counts as overflow below.
  const u128 u64_max = std::numeric_limits<std::uint64_t>::max();
  int matched = 0;
  for (const auto& v : deposits) {
    Pool p;
    p.s.stake_pool.total_lamports = std::stoull(v[0]);
    p.s.stake_pool.pool_token_supply = std::stoull(v[1]);
    const u128 expected = v[3].size() > 39 ? u64_max + 1 : parse_u128(v[3]);
    const auto q = p.s.quote_deposit_sol(std::stoull(v[2]));
    if (expected > u64_max) {
      EXPECT_EQ(error_of(q), "CalculationFailure") << v[0] << " " << v[1] << " " << v[2];
    } else {
      ASSERT_TRUE(q) << q.error().message();
      EXPECT_EQ(q->out_amount, static_cast<std::uint64_t>(expected)) << v[0] << " " << v[1];
    }
    ++matched;
  }
  for (const auto& v : withdrawals) {
    Pool p;
    p.s.stake_pool.total_lamports = std::stoull(v[0]);
    p.s.stake_pool.pool_token_supply = std::stoull(v[1]);
    const u128 expected = v[3].size() > 39 ? u64_max + 1 : parse_u128(v[3]);
    const auto q = p.s.quote_withdraw_sol(std::stoull(v[2]));
    // Expected payouts within 2,282,880 of the 64-bit maximum cannot leave the rent reserve behind
    // in the maximal reserve set by Pool.
    const char* want = expected == 0                    ? "WithdrawalTooSmall"
                       : expected > u64_max             ? "CalculationFailure"
                       : expected > u64_max - 2'282'880 ? "SolWithdrawalTooLarge"
                                                        : "ok";
    EXPECT_EQ(error_of(q), want) << v[0] << " " << v[1] << " " << v[2];
    if (q) {
      EXPECT_EQ(q->out_amount, static_cast<std::uint64_t>(expected));
    }
    ++matched;
  }
  EXPECT_EQ(matched, static_cast<int>(deposits.size() + withdrawals.size()));
}

}  // namespace
}  // namespace kestrom::pools::spl_stake_pool
