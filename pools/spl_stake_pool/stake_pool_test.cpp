/*
 * Checks decode_stake_pool_state on accounts built by the fixture encoder from plain_pool and on
 * base64 accounts from the vector file. With every option absent and every future fee None, the
 * encoding is exactly STAKE_POOL_MIN_LEN bytes, which sets the byte offsets that the tag tests
 * overwrite.
 */
#include "pools/spl_stake_pool/stake_pool.h"

#include <gtest/gtest.h>

#include "pools/common/vectors_testing.h"
#include "pools/spl_stake_pool/stake_pool_testing.h"
#include "solana/base64.h"
#include "solana/borsh.h"

namespace kestrom::pools::spl_stake_pool {
namespace {

using fixtures::encode;
using fixtures::key;

// Every optional key stays absent and every future fee None, giving the 435-byte layout in which
// the next-epoch-fee tag sits at byte 346.
StakePoolAccount plain_pool() {
  StakePoolAccount s;
  s.account_type = 1;
  s.manager = key(1);
  s.staker = key(2);
  s.stake_deposit_authority = key(3);
  s.stake_withdraw_bump_seed = 254;
  s.validator_list = key(4);
  s.reserve_stake = key(5);
  s.pool_mint = key(6);
  s.manager_fee_account = key(7);
  s.token_program_id = key(8);
  s.total_lamports = 1'234'567'890'123;
  s.pool_token_supply = 1'100'000'000'000;
  s.last_update_epoch = 700;
  s.lockup = {.unix_timestamp = -5, .epoch = 9, .custodian = key(9)};
  s.epoch_fee = {100, 3};
  s.stake_deposit_fee = {1'000, 1};
  s.stake_withdrawal_fee = {1'000, 2};
  s.stake_referral_fee = 50;
  s.sol_deposit_fee = {10'000, 5};
  s.sol_referral_fee = 100;
  s.sol_withdrawal_fee = {10'000, 30};
  s.last_epoch_pool_token_supply = 77;
  s.last_epoch_total_lamports = 88;
  return s;
}

TEST(StakePoolAccount, TheShortestAccountDecodesAndLongerOnesToTheSameValues) {
  const StakePoolAccount pool = plain_pool();
  auto data = encode(pool);
  ASSERT_EQ(data.size(), STAKE_POOL_MIN_LEN);
  EXPECT_EQ(decode_stake_pool_state(data), pool);

  // Losing the final byte cuts off the last u64, so decoding reports a short read.
  const auto short_read = decode_stake_pool_state(std::span(data).first(434));
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().message(), "failed to fill whole buffer");

  // One hundred trailing zero bytes must leave the decoded values unchanged.
  data.resize(data.size() + 100, 0);
  EXPECT_EQ(decode_stake_pool_state(data), pool);
}

TEST(StakePoolAccount, PresentKeysAndFutureFeesMoveTheLaterFields) {
  StakePoolAccount pool = plain_pool();
  pool.next_epoch_fee = {FutureFee::Kind::One, {10, 1}};
  pool.preferred_deposit_validator_vote_address = key(10);
  pool.preferred_withdraw_validator_vote_address = key(11);
  pool.next_stake_withdrawal_fee = {FutureFee::Kind::Two, {20, 2}};
  pool.sol_deposit_authority = key(12);
  pool.sol_withdraw_authority = key(13);
  pool.next_sol_withdrawal_fee = {FutureFee::Kind::Two, {30, 3}};
  const auto data = encode(pool);
  // Four present keys add 32 bytes each and three future fees with a ratio add 16 bytes each.
  EXPECT_EQ(data.size(), STAKE_POOL_MIN_LEN + 4 * 32 + 3 * 16);
  EXPECT_EQ(decode_stake_pool_state(data), pool);
  const auto short_read = decode_stake_pool_state(std::span(data).first(data.size() - 1));
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().message(), "failed to fill whole buffer");
}

TEST(StakePoolAccount, BadTagsAreNamed) {
  const auto data = encode(plain_pool());
  // Offsets 347 and 348 hold the two preferred-validator option tags, each a single byte because
  // no key precedes them.
  const struct {
    std::size_t offset;
    std::uint8_t tag;
    std::string message;
  } cases[] = {
      {0, 3, "Unexpected variant tag: 3"},
      {346, 3, "Unexpected variant tag: 3"},  // next epoch fee
      {347, 2, "Invalid Option representation: 2. The first byte must be 0 or 1"},
      {348, 255, "Invalid Option representation: 255. The first byte must be 0 or 1"},
  };
  for (const auto& c : cases) {
    auto bad = data;
    bad[c.offset] = c.tag;
    const auto r = decode_stake_pool_state(bad);
    ASSERT_FALSE(r) << c.offset;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // All three account types the program knows decode; the type is not required to be 1.
  for (std::uint8_t type : {0, 1, 2}) {
    auto ok = data;
    ok[0] = type;
    EXPECT_TRUE(decode_stake_pool_state(ok)) << int(type);
  }
}

// Accounts written by the stake-pool program's own client layout: the decoded fields must match.
TEST(StakePoolAccount, DecodesAccountsWrittenByTheClientLayout) {
  const auto lines = testing::load_vector_lines(
      testing::source_root() / "pools/meteora/testdata/sdk_vectors.txt", "stake_pool");
  ASSERT_FALSE(lines.empty());
  for (const auto& f : lines) {
    // base64 total_lamports pool_token_supply last_update_epoch sol_deposit_authority|-
    // sol_deposit_fee_numerator sol_withdrawal_fee_denominator next_sol_withdrawal_fee_kind
    // last_epoch_total_lamports
    ASSERT_EQ(f.size(), 9u);
    const auto data = solana::base64_decode(f[0]);
    ASSERT_TRUE(data);
    const auto s = decode_stake_pool_state(*data);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->total_lamports, std::stoull(f[1]));
    EXPECT_EQ(s->pool_token_supply, std::stoull(f[2]));
    EXPECT_EQ(s->last_update_epoch, std::stoull(f[3]));
    // The vector file marks an absent SOL deposit authority with a dash.
    if (f[4] == "-") {
      EXPECT_FALSE(s->sol_deposit_authority);
    } else {
      EXPECT_EQ(s->sol_deposit_authority, Pubkey::parse(f[4]).value());
    }
    EXPECT_EQ(s->sol_deposit_fee.numerator, std::stoull(f[5]));
    EXPECT_EQ(s->sol_withdrawal_fee.denominator, std::stoull(f[6]));
    EXPECT_EQ(static_cast<int>(s->next_sol_withdrawal_fee.kind), std::stoi(f[7]));
    EXPECT_EQ(s->last_epoch_total_lamports, std::stoull(f[8]));
  }
}

}  // namespace
}  // namespace kestrom::pools::spl_stake_pool
