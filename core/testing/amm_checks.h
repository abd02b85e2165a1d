#pragma once
// Checks shared by the pool kinds' tests. Header-only; used by tests only.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "amm-interface/amm.h"
#include "core/amms/registry.h"
#include "solana/pubkey.h"

namespace kestrom::testing {

// An exact-in quote request.
inline amm::QuoteParams exact_in(std::uint64_t amount, const solana::Pubkey& input,
                                 const solana::Pubkey& output) {
  return amm::QuoteParams{.amount = amount, .input_mint = input, .output_mint = output};
}

// The error message of a failed result, or "ok".
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "ok" : result.error().message();
}

// The pool answers the fixed answers of its label's registry row.
inline void expect_registry_answers(const amm::Amm& amm) {
  const auto* entry = core::registry_entry_for_label(amm.label());
  ASSERT_NE(entry, nullptr) << amm.label();
  const auto& a = entry->answers;
  // An absent answer depends on the pool's state and is not compared.
  if (a.has_changing_accounts) {
    EXPECT_EQ(amm.has_changing_accounts(), *a.has_changing_accounts);
  }
  if (a.needs_update_for_reserve_mints) {
    EXPECT_EQ(amm.needs_update_for_reserve_mints(), *a.needs_update_for_reserve_mints);
  }
  if (a.can_quote_exact_out) {
    EXPECT_EQ(amm.can_quote_exact_out(), *a.can_quote_exact_out);
  }
  if (a.is_one_way) {
    EXPECT_EQ(amm.is_one_way(), *a.is_one_way);
  }
  if (a.swap_accounts_len) {
    EXPECT_EQ(amm.swap_accounts_len(), *a.swap_accounts_len);
  }
}

// The first bump from which no program address can be created with `seed` under `program`.
inline std::uint8_t bump_without_address(std::string_view seed, const solana::Pubkey& program) {
  for (int bump = 0; bump < 256; ++bump) {
    const auto b = static_cast<std::uint8_t>(bump);
    if (!solana::Pubkey::create_program_address(
            {solana::seed_bytes(seed), std::span<const std::uint8_t>(&b, 1)}, program))
      return b;
  }
  ADD_FAILURE() << "every bump gives an address";
  return 0;
}

}  // namespace kestrom::testing
