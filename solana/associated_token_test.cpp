/*
 * Compares derived addresses with the "ata" reference vectors, whose rows are wallet, mint, token
 * program and expected address. It needs at least 20 rows and at least one row for each token
 * program, so both programs are covered. For SPL Token rows it also checks the two-argument
 * shorthand.
 */
#include "solana/associated_token.h"

#include <gtest/gtest.h>

#include "solana/test_vectors.h"

namespace kestrom::solana {
namespace {

TEST(AssociatedToken, MatchesReferenceAddressesForBothTokenPrograms) {
  const auto vectors = testing::load_vectors("ata");
  ASSERT_GE(vectors.size(), 20u);
  int token = 0, token_2022 = 0;
  for (const auto& v : vectors) {
    const Pubkey wallet = *Pubkey::from_base58(v[0]);
    const Pubkey mint = *Pubkey::from_base58(v[1]);
    const Pubkey program = *Pubkey::from_base58(v[2]);
    // Each comparison adds 0 or 1, counting the rows per program for the checks at the end.
    token += program == TOKEN_PROGRAM_ID;
    token_2022 += program == TOKEN_2022_PROGRAM_ID;
    EXPECT_EQ(get_associated_token_address_with_program_id(wallet, mint, program).to_base58(),
              v[3]);
    if (program == TOKEN_PROGRAM_ID) {
      EXPECT_EQ(get_associated_token_address(wallet, mint).to_base58(), v[3]);
    }
  }
  EXPECT_GT(token, 0);
  EXPECT_GT(token_2022, 0);
}

}  // namespace
}  // namespace kestrom::solana
