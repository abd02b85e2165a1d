/*
 * Checks that all 29 deployment keys differ, and that both random helpers stay in range and reach
 * every value.
 */
#include "aggregator/deployment.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace kestrom::aggregator {
namespace {

TEST(Deployment, KeysAreDistinct) {
  std::set<solana::Pubkey> keys = {aggregator_program_id()};
  keys.insert(token_ledgers().begin(), token_ledgers().end());
  keys.insert(program_authorities().begin(), program_authorities().end());
  keys.insert(ANTI_MEV_ACCOUNTS.begin(), ANTI_MEV_ACCOUNTS.end());
  EXPECT_EQ(keys.size(),
            1 + TOKEN_LEDGER_COUNT + PROGRAM_AUTHORITY_COUNT + ANTI_MEV_ACCOUNT_COUNT);
}

TEST(Deployment, RandomPickDrawsEveryLedger) {
  std::set<solana::Pubkey> seen;
  // With 1000 uniform draws over four ledgers, the chance of missing one is about 4·(3/4)^1000, so
  // the final count check does not flake in practice.
  for (int i = 0; i < 1000; ++i) {
    const solana::Pubkey ledger = random_pick();
    ASSERT_NE(std::find(token_ledgers().begin(), token_ledgers().end(), ledger),
              token_ledgers().end());
    seen.insert(ledger);
  }
  EXPECT_EQ(seen.size(), TOKEN_LEDGER_COUNT);
}

TEST(Deployment, RandomByteStaysInItsRange) {
  std::set<std::uint8_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::uint8_t id = random_u8_in_range(8, 16);
    ASSERT_GE(id, 8);
    ASSERT_LT(id, 16);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 8u);
  // The one-value range [200, 201) must give 200; the empty range (255, 255) falls back to low.
  EXPECT_EQ(random_u8_in_range(200, 201), 200);
  EXPECT_EQ(random_u8_in_range(255, 255), 255);
}

}  // namespace
}  // namespace kestrom::aggregator
