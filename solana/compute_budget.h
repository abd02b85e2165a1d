#pragma once
// Instructions of the Compute Budget program: no accounts, a one-byte instruction number and its
// argument.

#include <cstdint>

#include "solana/account.h"

namespace kestrom::solana {

// The most compute units a transaction may ask for, and the limit a swap asks for by default.
inline constexpr std::uint32_t MAX_COMPUTE_UNIT_LIMIT = 1'400'000;

// `SetComputeUnitLimit` (2, u32 units).
Instruction set_compute_unit_limit(std::uint32_t units);
// `SetComputeUnitPrice` (3, u64 micro-lamports per compute unit).
Instruction set_compute_unit_price(std::uint64_t micro_lamports);

}  // namespace kestrom::solana
