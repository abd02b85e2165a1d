/*
 * Tests building PrefundRepayParams from hand-encoded Unstake.it accounts and pricing the
 * repayment. prefund_accounts writes all four accounts with Borsh, each data account led by its
 * discriminator, and both tests vary that map. The first checks decoded fields and repayment
 * amounts across fees and reserves. The second damages one account at a time and checks the error
 * text, and checks that a failed refresh leaves an earlier snapshot intact.
 */
#include "pools/stakedex/prefund.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "solana/borsh.h"

namespace kestrom::pools::stakedex {
namespace {

using unstake_it::UnstakeItFee;

const Pubkey kDestination = Pubkey::from_seed_text("protocol fee destination");

solana::Account data_account(std::vector<std::uint8_t> data) {
  solana::Account a;
  a.data = std::move(data);
  return a;
}

// Discriminator, a variant tag byte 0 (decoded as a flat fee), then numerator and denominator as
// u64: 25 bytes.
std::vector<std::uint8_t> fee_data(std::uint64_t numerator, std::uint64_t denominator) {
  solana::BorshWriter w;
  for (auto b : UNSTAKE_IT_FEE_DISCRIMINATOR) w.u8(b);
  w.u8(0).u64(numerator).u64(denominator);
  return std::move(w).take();
}

amm::AccountMap prefund_accounts(std::uint64_t numerator, std::uint64_t denominator,
                                 std::uint64_t incoming_stake, std::uint64_t reserve) {
  amm::AccountMap m;
  m[unstake_it::UNSTAKE_IT_FEE] = data_account(fee_data(numerator, denominator));
  solana::BorshWriter pool;
  // Pool layout as written here: discriminator at 0, two pubkeys at 8 and 40, incoming stake as a
  // u64 from 72 to 80, which the resize to 79 below cuts into.
  for (auto b : UNSTAKE_IT_POOL_DISCRIMINATOR) pool.u8(b);
  pool.pubkey(Pubkey::from_seed_text("authority")).pubkey(Pubkey::from_seed_text("lp"));
  pool.u64(incoming_stake);
  m[unstake_it::UNSTAKE_IT_POOL] = data_account(std::move(pool).take());
  // Only lamports are set; operator[] default-constructs the rest of the reserves account.
  m[unstake_it::UNSTAKE_IT_SOL_RESERVES].lamports = reserve;
  solana::BorshWriter protocol;
  for (auto b : UNSTAKE_IT_PROTOCOL_FEE_DISCRIMINATOR) protocol.u8(b);
  // The destination starts right after the discriminator at byte 8, the byte flipped in the second
  // test; the four u64s fill bytes 72 to 104, so the resize to 8 + 64 + 31 drops their last byte.
  protocol.pubkey(kDestination).pubkey(Pubkey::from_seed_text("protocol authority"));
  protocol.u64(1).u64(10).u64(1).u64(2);
  m[unstake_it::UNSTAKE_IT_PROTOCOL_FEE] = data_account(std::move(protocol).take());
  return m;
}

TEST(PrefundRepayParams, LoadsTheFourAccountsAndPricesTheRepayment) {
  const auto params = load_prefund_params(prefund_accounts(1, 100, 7, 10'000'000'000));
  ASSERT_TRUE(params) << params.error().message();
  EXPECT_EQ(params->fee.kind, UnstakeItFee::Kind::FlatFee);
  EXPECT_EQ(params->fee.flat, (unstake_it::FeeFraction{1, 100}));
  EXPECT_EQ(params->incoming_stake, 7u);
  EXPECT_EQ(params->sol_reserve_lamports, 10'000'000'000u);
  EXPECT_EQ(params->protocol_fee_destination, kDestination);

  struct Case {
    std::uint64_t numerator, denominator, reserve;
    Result<std::uint64_t> expected;
  };
  // Every case loads with incoming stake 0, so only fee and reserve vary; the zero fee gives
  // 2,282,880, so its slumdog is 4,565,760, two rent reserves, less the one returned.
  const Case cases[] = {
      // 4,565,760 / 0.99 rounded up is 4,611,879; the bridge's rent comes back.
      {1, 100, 10'000'000'000, 2'328'999},
      {0, 1, 10'000'000'000, 2'282'880},
      {1, 100, 5'456'640, std::uint64_t{2'328'999}},
      {1, 100, 5'456'639, fail("Not enough liquidity for slumdog instant unstake")},
      {0, 1, 5'456'639, fail("Not enough liquidity for slumdog instant unstake")},
  };
  for (const Case& c : cases) {
    // With fee 1/100 a reserve of 5,456,640 still pays out and 5,456,639 does not; the zero fee
    // fails at 5,456,639 as well.
    const auto p = load_prefund_params(prefund_accounts(c.numerator, c.denominator, 0, c.reserve));
    ASSERT_TRUE(p);
    const auto lamports = prefund_repay_lamports(*p);
    if (c.expected) {
      ASSERT_TRUE(lamports) << lamports.error().message();
      EXPECT_EQ(*lamports, *c.expected) << c.numerator << "/" << c.denominator;
    } else {
      ASSERT_FALSE(lamports);
      EXPECT_EQ(lamports.error().message(), c.expected.error().message());
    }
  }
}

TEST(PrefundRepayParams, RefusesMissingShortAndForeignAccounts) {
  struct Case {
    const char* name;
    std::function<void(amm::AccountMap&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"no fee", [](auto& m) { m.erase(unstake_it::UNSTAKE_IT_FEE); }, "Missing fee account"},
      {"no pool", [](auto& m) { m.erase(unstake_it::UNSTAKE_IT_POOL); }, "Missing pool account"},
      {"no reserves", [](auto& m) { m.erase(unstake_it::UNSTAKE_IT_SOL_RESERVES); },
       "Missing SOL reserves account"},
      {"no protocol fee", [](auto& m) { m.erase(unstake_it::UNSTAKE_IT_PROTOCOL_FEE); },
       "Missing protocol fee account"},
      // The first failure in the order fee, pool, reserves, protocol fee wins.
      {"no pool nor protocol fee",
       [](auto& m) {
         // Erased in the reverse of the read order, so the expected message shows that the read
         // order decides.
         m.erase(unstake_it::UNSTAKE_IT_PROTOCOL_FEE);
         m.erase(unstake_it::UNSTAKE_IT_POOL);
       },
       "Missing pool account"},
      {"fee discriminator", [](auto& m) { m[unstake_it::UNSTAKE_IT_FEE].data[0] = 0x19; },
       "discm does not match. Expected: [24, 55, 150, 250, 168, 27, 101, 178]. Received: [25, "
       "55, 150, 250, 168, 27, 101, 178]"},
      {"pool with the fee's discriminator",
       [](auto& m) {
         // The fee account still matches, so the pool is the first read that fails, and the
         // message sets the pool's expected bytes against the fee's.
         std::copy(UNSTAKE_IT_FEE_DISCRIMINATOR.begin(), UNSTAKE_IT_FEE_DISCRIMINATOR.end(),
                   m[unstake_it::UNSTAKE_IT_POOL].data.begin());
       },
       "discm does not match. Expected: [241, 154, 109, 4, 17, 177, 109, 188]. Received: [24, "
       "55, 150, 250, 168, 27, 101, 178]"},
      {"short discriminator", [](auto& m) { m[unstake_it::UNSTAKE_IT_FEE].data.resize(7); },
       "failed to fill whole buffer"},
      {"pool ends before incoming stake",
       [](auto& m) { m[unstake_it::UNSTAKE_IT_POOL].data.resize(79); },
       "failed to fill whole buffer"},
      {"protocol fee without its fractions",
       [](auto& m) { m[unstake_it::UNSTAKE_IT_PROTOCOL_FEE].data.resize(8 + 64 + 31); },
       "failed to fill whole buffer"},
      {"fee tag", [](auto& m) { m[unstake_it::UNSTAKE_IT_FEE].data[8] = 2; },
       "Unexpected variant tag: 2"},
  };
  // The snapshot each failed refresh must leave untouched: fee 1/100, incoming stake 5, reserve
  // 9,000,000,000, destination kDestination.
  const PrefundRepayParams old = *load_prefund_params(prefund_accounts(1, 100, 5, 9'000'000'000));
  for (const Case& c : cases) {
    // Every field differs from old (fee 3/100, incoming stake 6, reserve 8,000,000,000, and the
    // destination flipped next), so any field written before a failure would break the equality
    // check below.
    amm::AccountMap m = prefund_accounts(3, 100, 6, 8'000'000'000);
    m[unstake_it::UNSTAKE_IT_PROTOCOL_FEE].data[8] ^= 0xff;  // another destination
    c.change(m);
    const auto loaded = load_prefund_params(m);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().message(), c.message) << c.name;
    // A failed refresh keeps every old value, also those read before the failure.
    PrefundRepayParams refreshed = old;
    const auto r = refresh_prefund_params(refreshed, m);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_EQ(refreshed, old) << c.name;
  }

  // A full refresh replaces all four.
  PrefundRepayParams refreshed = old;
  // A fresh map without the flipped byte, so the destination is kDestination again while the other
  // three fields change.
  ASSERT_TRUE(refresh_prefund_params(refreshed, prefund_accounts(3, 100, 6, 8'000'000'000)));
  EXPECT_EQ(refreshed, *load_prefund_params(prefund_accounts(3, 100, 6, 8'000'000'000)));
  EXPECT_NE(refreshed, old);
}

}  // namespace
}  // namespace kestrom::pools::stakedex
