// The System, Compute Budget and SPL Token instructions of swaps against the reference
// encodings (testdata/vectors.txt, "ix" lines).

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "solana/compute_budget.h"
#include "solana/system_instruction.h"
#include "solana/test_vectors.h"
#include "solana/token_instruction.h"

namespace kestrom::solana {
namespace {

using testing::hex_bytes;
using testing::load_vectors;

// The parse result is dereferenced without a check, so each key in the vectors must be valid
// base58.
Pubkey key_of(const std::string& text) {
  return *Pubkey::from_base58(text);
}

// from_chars leaves `v` unchanged when it reads no digits, so such text gives 0.
std::uint64_t u64_of(const std::string& text) {
  std::uint64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// "<key>:<s|-><w|->"
AccountMeta meta_of(const std::string& text) {
  // The flags are the two characters right after the colon: "s" marks a signer and "w" a writable
  // account, and anything else clears the flag, so "<key>:-w" is a writable non-signer.
  const auto colon = text.find(':');
  return {key_of(text.substr(0, colon)), text[colon + 1] == 's', text[colon + 2] == 'w'};
}

TEST(InstructionVectors, EveryInstructionMatchesTheReference) {
  const auto vectors = load_vectors("ix");
  // The count is exact, so adding or removing an "ix" line means changing it here.
  ASSERT_EQ(vectors.size(), 19u);
  for (const auto& v : vectors) {
    const std::string& name = v[0];
    // A line holds the name, the argument count, the arguments, the program id, the meta count,
    // the metas, and finally the data in hex.
    const std::size_t argc = std::stoul(v[1]);
    const auto arg = [&](std::size_t i) -> const std::string& { return v[2 + i]; };
    std::size_t at = 2 + argc;
    Instruction expected{.program_id = key_of(v[at]), .accounts = {}, .data = {}};
    const std::size_t metas = std::stoul(v[at + 1]);
    at += 2;
    for (std::size_t i = 0; i < metas; ++i) expected.accounts.push_back(meta_of(v[at++]));
    expected.data = hex_bytes(v[at]);

    Instruction built;
    if (name == "transfer") {
      built = system_transfer(key_of(arg(0)), key_of(arg(1)), u64_of(arg(2)));
    } else if (name == "set_compute_unit_limit") {
      built = set_compute_unit_limit(static_cast<std::uint32_t>(u64_of(arg(0))));
    } else if (name == "set_compute_unit_price") {
      built = set_compute_unit_price(u64_of(arg(0)));
    } else if (name == "sync_native") {
      built = sync_native(key_of(arg(0)), key_of(arg(1)));
    } else if (name == "close_account") {
      built = close_account(key_of(arg(0)), key_of(arg(1)), key_of(arg(2)), key_of(arg(3)));
    } else {
      // An unknown name fails the test, but the remaining vectors still run.
      ADD_FAILURE() << "unknown instruction " << name;
      continue;
    }
    EXPECT_EQ(built, expected) << name << " " << arg(0);
  }
}

}  // namespace
}  // namespace kestrom::solana
