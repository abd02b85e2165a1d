/*
 * Tests the Unstake.it pool against hand-traced numbers: Precise rounding, flat and linear fees
 * forward and reverse, the slumdog reserve bounds and the payout's rent check, the protocol-fee
 * share, decoding in update_pool and the instant-unstake account list. flat_pool and linear_pool
 * set the records directly without decoding, and kStake is a ten-SOL stake used as the deposit
 * side of the quote tests.
 */
#include "pools/unstake_it/pool.h"

#include <gtest/gtest.h>

#include <limits>

#include "pools/common/account_testing.h"
#include "solana/borsh.h"

namespace kestrom::pools::unstake_it {
namespace {

using pools::testing::account_with;

// A 0.1% flat fee with a 10% protocol share; the kind stays at its FlatFee default.
UnstakeItPool flat_pool(std::uint64_t reserve) {
  UnstakeItPool p;
  p.fee.flat = {1, 1'000};
  p.protocol_fee.protocol_fee_fraction = {1, 10};
  p.sol_reserve_lamports = reserve;
  return p;
}

// Built on flat_pool, so the 10% protocol share and the reserve carry over; only the kind and the
// two linear fractions change.
UnstakeItPool linear_pool(std::uint64_t reserve, FeeFraction full, FeeFraction none) {
  UnstakeItPool p = flat_pool(reserve);
  p.fee.kind = UnstakeItFee::Kind::LiquidityLinearFee;
  p.fee.fee_at_full_liquidity = full;
  p.fee.fee_at_no_liquidity = none;
  return p;
}

// lamports_staked takes off 2,282,880, one stake account's rent, since the slumdog target of
// 4,565,760 is two of them.
const WithdrawStakeQuote kStake{.voter = Pubkey::from_seed_text("voter"),
                                .lamports_out = 10'000'000'000,
                                .lamports_staked = 10'000'000'000 - 2'282'880};

// Traced: 1/3 is (10^24 + 5·10^11) / (3·10^12) = 333,333,333,333.5 units, floored; 2/3 is
// 666,666,666,666.8, still floored. Squaring 0.333333333333 gives 111,111,111,110.89 units, which
// the half-up mul lifts to 111,111,111,111.
TEST(UnstakeItPrecise, RoundsHalfUpAndFailsLikeTheProgram) {
  const Precise one = Precise::from_int(1);
  const Precise three = Precise::from_int(3);
  const Precise third = *one.div(three);  // 0.333333333333
  EXPECT_EQ(third.raw(), math::U256(333'333'333'333u));
  // The division adds half of one unit of 10^12 to the dividend, not half the divisor.
  EXPECT_EQ(Precise::from_int(2).div(three)->raw(), math::U256(666'666'666'666u));
  EXPECT_EQ(third.mul(third)->raw(), math::U256(111'111'111'111u));
  EXPECT_EQ(third.ceiling(), one);
  EXPECT_EQ(one.ceiling(), one);
  // to_u64 turns up at exactly half a unit: 1.499999999999 gives 1 and 1.5 gives 2.
  EXPECT_EQ(Precise::from_raw(math::U256(1'499'999'999'999u)).to_u64(), 1u);
  EXPECT_EQ(Precise::from_raw(math::U256(1'500'000'000'000u)).to_u64(), 2u);
  EXPECT_FALSE(one.div(Precise()));
  EXPECT_FALSE(one.sub(three));
  // 2^64 fits in 256 bits, so add succeeds and only the narrowing to 64 bits fails.
  EXPECT_FALSE(Precise::from_int(std::numeric_limits<std::uint64_t>::max()).add(one)->to_u64());
}

TEST(UnstakeItFees, FlatFeeForwardAndReverse) {
  const UnstakeItPool p = flat_pool(1'000'000'000'000);
  EXPECT_EQ(p.unstake_fee(1'000'000'000, 0, 0), 1'000'000u);
  EXPECT_EQ(p.pseudo_reverse(4'565'760, 0, 0), 4'570'331u);  // 4,570,330.33 rounded up
  // The fee is 0.1% of the 10 SOL, tokens_out plus fee_amount is all of lamports_out, and the
  // 10^12 reserve easily covers the slumdog first.
  EXPECT_EQ(p.quote_deposit_stake(kStake),
            (DepositStakeQuote{
                .voter = kStake.voter, .tokens_out = 9'990'000'000, .fee_amount = 10'000'000}));
}

TEST(UnstakeItFees, LinearFeeGrowsWithTheLiquidityConsumed) {
  const UnstakeItPool p = linear_pool(100'000'000'000, {1, 1'000}, {1, 100});
  // The fee lies between the 0.1% and 1% ends of the linear fee, 10,000,000 and 100,000,000 for 10
  // SOL, with a tenth of the reserve consumed.
  EXPECT_EQ(p.unstake_fee(10'000'000'000, 0, 100'000'000'000), 18'982'916u);
  EXPECT_EQ(p.slumdog_unstake_lamports(0, 100'000'000'000), 4'570'333u);
  // fee_amount 18,987,025 exceeds the bare 18,982,916 because the quote prices the stake after the
  // slumdog unstake has drawn the reserve down; the two parts still sum to 10 SOL.
  EXPECT_EQ(p.quote_deposit_stake(kStake),
            (DepositStakeQuote{
                .voter = kStake.voter, .tokens_out = 9'981'012'975, .fee_amount = 18'987'025}));

  // Equal fractions (D = 0): the forward fee cannot be solved, the reverse one still answers.
  const UnstakeItPool flat_linear = linear_pool(100'000'000'000, {1, 1'000}, {1, 1'000});
  EXPECT_FALSE(flat_linear.unstake_fee(10'000'000'000, 0, 100'000'000'000));
  EXPECT_EQ(flat_linear.pseudo_reverse(4'565'760, 0, 100'000'000'000), 4'570'331u);
  // A failed forward fee turns the whole quote into the all-zero record.
  EXPECT_TRUE(flat_linear.quote_deposit_stake(kStake).is_zero());
  // Falling fractions (z below m) fail both ways.
  const UnstakeItPool falling = linear_pool(100'000'000'000, {1, 100}, {1, 1'000});
  EXPECT_FALSE(falling.pseudo_reverse(4'565'760, 0, 100'000'000'000));
  // A fee of 100% or more leaves nothing to divide by.
  UnstakeItPool all = flat_pool(100'000'000'000);
  all.fee.flat = {1, 1};
  EXPECT_EQ(all.slumdog_unstake_lamports(0, 100'000'000'000).error().message(),
            "pseudo_reverse() MathError");
}

TEST(UnstakeItFees, SlumdogReserveBoundsAndThePayoutCheck) {
  // One lamport below MIN_SLUMDOG_RESERVE = 4,565,760 + 890,880 = 5,456,640, so the slumdog and
  // the quote are both refused.
  UnstakeItPool p = flat_pool(5'456'639);
  EXPECT_EQ(p.slumdog_unstake_lamports(0, 5'456'639).error().message(),
            "Not enough liquidity for slumdog instant unstake");
  EXPECT_TRUE(p.quote_deposit_stake(kStake).is_zero());
  EXPECT_EQ(p.slumdog_unstake_lamports(0, 5'456'640), 4'570'331u);
  EXPECT_TRUE(UnstakeItPool{}.quote_deposit_stake(kStake).is_zero());

  // With a reserve R the slumdog leaves R' = R - 4,565,760 - 457; a 1,000,000-lamport stake
  // pays 999,000. Find the reserves that leave 0, 1 and 890,879 / 890,880 after the payout.
  p.fee.flat = {1, 1'000};
  const WithdrawStakeQuote small{.voter = {}, .lamports_out = 1'000'000, .lamports_staked = 0};
  auto quote_with_left = [&](std::uint64_t left) {
    // The slumdog fee is 4,570,331 − 4,565,760 = 4,571, whose 10% protocol share is the 457
    // subtracted above; adding these and the 999,000 payout leaves exactly `left` after the
    // deposit.
    p.sol_reserve_lamports = 999'000 + left + 4'565'760 + 457;
    return p.quote_deposit_stake(small);
  };
  EXPECT_EQ(quote_with_left(0).tokens_out, 999'000u);
  // The payout must leave the reserve either empty or at its 890,880-lamport rent-exempt minimum:
  // 0 and 890,880 pass, 1 and 890,879 fail.
  EXPECT_TRUE(quote_with_left(1).is_zero());
  EXPECT_TRUE(quote_with_left(890'879).is_zero());
  EXPECT_EQ(quote_with_left(890'880).tokens_out, 999'000u);
}

TEST(UnstakeItPool, ProtocolFeeShare) {
  UnstakeItPool p = flat_pool(0);
  // floor(4,571 / 10) = 457, the share the slumdog fee yields.
  EXPECT_EQ(p.protocol_fee_share(4'571), 457u);
  p.protocol_fee.protocol_fee_fraction = {3, 0};
  EXPECT_FALSE(p.protocol_fee_share(4'571));
  p.protocol_fee.protocol_fee_fraction = {std::numeric_limits<std::uint64_t>::max(), 1};
  EXPECT_FALSE(p.protocol_fee_share(2));
  // With this share the quote's fee arithmetic leaves 64 bits, and the quote is refused.
  EXPECT_TRUE(p.quote_deposit_stake(kStake).is_zero());
}

std::vector<std::uint8_t> with_discriminator(solana::BorshWriter w) {
  // Eight 0xab bytes fill the discriminator slot; decoding skips it without comparing, so any
  // value passes.
  std::vector<std::uint8_t> out(8, 0xab);
  const auto body = std::move(w).take();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(UnstakeItPool, UpdateDecodesEachAccountInOrder) {
  const Pubkey dest = Pubkey::from_seed_text("protocol fee destination");
  solana::BorshWriter pool_w, fee_w, protocol_w;
  pool_w.pubkey(Pubkey::from_seed_text("a")).pubkey(Pubkey::from_seed_text("b")).u64(777);
  // Tag 1 (linear), then full-liquidity 1/1,000 and no-liquidity 1/100.
  fee_w.u8(1).u64(1).u64(1'000).u64(1).u64(100);
  protocol_w.pubkey(dest).pubkey(Pubkey::from_seed_text("c")).u64(1).u64(10).u64(2).u64(3);
  amm::AccountMap accounts;
  accounts[UNSTAKE_IT_POOL] = account_with(with_discriminator(std::move(pool_w)));
  accounts[UNSTAKE_IT_FEE] = account_with(with_discriminator(std::move(fee_w)));
  accounts[UNSTAKE_IT_PROTOCOL_FEE] = account_with(with_discriminator(std::move(protocol_w)));
  // Only the reserve's lamports are read, so its data can be empty.
  accounts[UNSTAKE_IT_SOL_RESERVES] = account_with({}, 123'456'789);

  UnstakeItPool p;
  // The fetch list puts the reserve second, though update_pool reads it last.
  EXPECT_EQ(p.pool_accounts_to_update(),
            (std::vector<Pubkey>{UNSTAKE_IT_POOL, UNSTAKE_IT_SOL_RESERVES, UNSTAKE_IT_FEE,
                                 UNSTAKE_IT_PROTOCOL_FEE}));
  ASSERT_TRUE(p.update_pool(accounts));
  EXPECT_EQ(p.pool.incoming_stake, 777u);
  EXPECT_EQ(p.fee.kind, UnstakeItFee::Kind::LiquidityLinearFee);
  EXPECT_EQ(p.fee.fee_at_no_liquidity, (FeeFraction{1, 100}));
  EXPECT_EQ(p.protocol_fee.protocol_fee_destination, dest);
  EXPECT_EQ(p.protocol_fee.protocol_fee_fraction, (FeeFraction{1, 10}));
  EXPECT_EQ(p.sol_reserve_lamports, 123'456'789u);

  // Failures keep the records replaced before them.
  accounts[UNSTAKE_IT_FEE].data[8] = 2;
  UnstakeItPool q;
  EXPECT_EQ(q.update_pool(accounts).error().message(), "Unexpected variant tag: 2");
  // The pool record was decoded before the fee failed, so it stays; the reserve is never reached
  // and keeps 0.
  EXPECT_EQ(q.pool.incoming_stake, 777u);
  EXPECT_EQ(q.sol_reserve_lamports, 0u);

  accounts[UNSTAKE_IT_FEE].data = std::vector<std::uint8_t>(8 + 1 + 15, 0);  // flat, one short
  EXPECT_EQ(q.update_pool(accounts).error().message(), "failed to fill whole buffer");
  // Seven bytes do not even cover the discriminator; the pool is read first, so its error comes
  // before the fee's.
  accounts[UNSTAKE_IT_POOL].data.resize(7);
  EXPECT_EQ(q.update_pool(accounts).error().message(), "failed to fill whole buffer");
  accounts.erase(UNSTAKE_IT_POOL);
  EXPECT_EQ(q.update_pool(accounts).error().message(),
            UNSTAKE_IT_POOL.to_base58() + " missing in accounts_map");
}

TEST(UnstakeItPool, DepositStakeAccounts) {
  UnstakeItPool p;
  p.protocol_fee.protocol_fee_destination = Pubkey::from_seed_text("dest");
  const Pubkey stake = Pubkey::from_seed_text("slumdog");
  const auto metas = p.deposit_stake_account_metas(stake);
  // Spot checks: the program first, the stake's account record at 4, the protocol fee destination
  // at 6, the token program last; no meta is marked a signer.
  ASSERT_EQ(metas.size(), 11u);
  EXPECT_EQ(metas[0], AccountMeta::readonly(UNSTAKE_IT_PROGRAM_ID));
  EXPECT_EQ(metas[4], AccountMeta::writable(stakedex::find_stake_account_record(stake)));
  EXPECT_EQ(metas[6], AccountMeta::writable(p.protocol_fee.protocol_fee_destination));
  EXPECT_EQ(metas[10], AccountMeta::readonly(solana::TOKEN_PROGRAM_ID));
  for (const auto& m : metas) EXPECT_FALSE(m.is_signer);
}

}  // namespace
}  // namespace kestrom::pools::unstake_it
