/*
 * Checks that a base58 hash round-trips, what a default Hash prints, and that a too-short decode
 * and text with characters outside the base58 alphabet give their two distinct messages.
 */
#include "solana/blockhash.h"

#include <gtest/gtest.h>

namespace kestrom::solana {
namespace {

TEST(Hash, ReadsAndWritesBase58) {
  const auto hash = Hash::from_base58("EkSnNWid2cvwEVnVx9aBqawnmiCNiDgp3gUdkDPTKN1N");
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->to_base58(), "EkSnNWid2cvwEVnVx9aBqawnmiCNiDgp3gUdkDPTKN1N");
  EXPECT_EQ(Hash().to_base58(), "11111111111111111111111111111111");
  EXPECT_EQ(Hash::from_base58("1111").error().message(), "string decoded to wrong size for hash");
  EXPECT_EQ(Hash::from_base58("0OIl").error().message(), "failed to decoded string to hash");
}

}  // namespace
}  // namespace kestrom::solana
