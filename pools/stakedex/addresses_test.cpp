/*
 * Checks every derivation against vector lines read from a test-data file by kind. It also checks
 * that the pair key ignores argument order and differs from the single-protocol key.
 */
#include "pools/stakedex/addresses.h"

#include <gtest/gtest.h>

#include <string>

#include "pools/common/vectors_testing.h"

namespace kestrom::pools::stakedex {
namespace {

// Dereferences the parse result without checking it, so every key in the vectors must be valid
// base58.
Pubkey pk(const std::string& text) {
  return *Pubkey::from_base58(text);
}

std::vector<std::vector<std::string>> vectors(std::string_view kind) {
  return pools::testing::load_vector_lines(
      pools::testing::source_root() / "pools/stakedex/testdata/addresses.txt", kind);
}

// Each derivation against Solana's own @solana/web3.js over random keys.
TEST(StakedexAddresses, MatchSolanasOwnDerivations) {
  int compared = 0;
  for (const auto& v : vectors("route_single")) {
    EXPECT_EQ(route_key_single(pk(v[0])), pk(v[1]));
    ++compared;
  }
  for (const auto& v : vectors("route_pair")) {
    EXPECT_EQ(route_key_pair(pk(v[0]), pk(v[1])), pk(v[2]));
    // Each pair vector is checked in both argument orders against the same expected key.
    EXPECT_EQ(route_key_pair(pk(v[1]), pk(v[0])), pk(v[2]));
    ++compared;
  }
  for (const auto& v : vectors("fee")) {
    EXPECT_EQ(find_fee_token_account(pk(v[0])), pk(v[1]));
    ++compared;
  }
  for (const auto& v : vectors("bridge")) {
    EXPECT_EQ(find_bridge_stake(pk(v[0]), static_cast<std::uint32_t>(std::stoul(v[1]))), pk(v[2]));
    ++compared;
  }
  for (const auto& v : vectors("slumdog")) {
    EXPECT_EQ(slumdog_stake_address(pk(v[0])), pk(v[1]));
    ++compared;
  }
  for (const auto& v : vectors("record")) {
    EXPECT_EQ(find_stake_account_record(pk(v[0])), pk(v[1]));
    ++compared;
  }
  // The fixed total of 120 catches a vector file that loads fewer lines or none, which would
  // otherwise pass without comparing anything.
  EXPECT_EQ(compared, 120);
}

TEST(StakedexAddresses, PairKeyIsSymmetricAndDiffersFromSingle) {
  const Pubkey lido = Pubkey::from_str_unchecked("49Yi1TKkNyYjPAFdR9LBvoHcUjuPX4Df5T5yv39w2XTn");
  const Pubkey spl = Pubkey::from_str_unchecked("stk9ApL5HeVAwPLr3TLhDXdZS8ptVu7zp6ov8HFDuMi");
  EXPECT_EQ(route_key_pair(lido, spl), route_key_pair(spl, lido));
  EXPECT_NE(route_key_pair(lido, spl), route_key_single(lido));
}

}  // namespace
}  // namespace kestrom::pools::stakedex
