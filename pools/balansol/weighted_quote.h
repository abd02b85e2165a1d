#pragma once
// Balansol quoting: the weighted constant-product rule in double precision, every operand and
// result guarded (finite, and zero or normal), the fee taken from the input and the tax from the
// output, the amounts then truncated to integers.

#include <cstdint>
#include <optional>

#include "math/decimal.h"
#include "pools/balansol/pool.h"

namespace kestrom::pools::balansol {

struct BalansolQuote {
  math::Decimal fee_share;  // the fee over the input
  std::uint64_t out_amount = 0;
  std::uint64_t fee_amount = 0;  // in the input mint
};

// Nothing when a mint is not in the pool (or a list is too short for its position), the weights'
// sum leaves 64 bits, a guarded value is infinite, not a number or subnormal, an amount leaves
// (-1, 2^64), or the fee share is no 96-bit decimal.
std::optional<BalansolQuote> balansol_pool_quote(const BalansolPool& pool, std::uint64_t amount,
                                                 const solana::Pubkey& input_mint,
                                                 const solana::Pubkey& output_mint);

}  // namespace kestrom::pools::balansol
