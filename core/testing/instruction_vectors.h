#pragma once
// Test helper: checks a built System, Compute Budget or SPL Token instruction against the
// reference encodings of the Solana layer (solana/testdata/vectors.txt, "ix" lines, made by
// Solana's own JavaScript library): same program, same data bytes, same signer and writable
// flags in the same places. The account keys are the test's own.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "solana/account.h"
#include "solana/test_vectors.h"

namespace kestrom::testing {

// The first "ix" line of `name` whose argument `arg_index` is `arg` (an amount or a program).
inline void expect_matches_instruction_vector(const solana::Instruction& built,
                                              std::string_view name, std::size_t arg_index,
                                              std::string_view arg) {
  const auto vectors = solana::testing::load_vectors("ix", KESTROM_SOURCE_DIR "/solana/testdata");
  for (const auto& v : vectors) {
    const std::size_t argc = std::stoul(v[1]);
    if (v[0] != name || arg_index >= argc || v[2 + arg_index] != arg) continue;
    std::size_t at = 2 + argc;
    EXPECT_EQ(built.program_id.to_base58(), v[at]) << name << " " << arg;
    const std::size_t metas = std::stoul(v[at + 1]);
    at += 2;
    ASSERT_EQ(built.accounts.size(), metas) << name << " " << arg;
    for (std::size_t i = 0; i < metas; ++i, ++at) {
      const std::string& meta = v[at];
      const auto colon = meta.find(':');
      EXPECT_EQ(built.accounts[i].is_signer, meta[colon + 1] == 's') << name << " meta " << i;
      EXPECT_EQ(built.accounts[i].is_writable, meta[colon + 2] == 'w') << name << " meta " << i;
    }
    EXPECT_EQ(built.data, solana::testing::hex_bytes(v[at])) << name << " " << arg;
    return;
  }
  ADD_FAILURE() << "no reference vector for " << name << " " << arg;
}

}  // namespace kestrom::testing
