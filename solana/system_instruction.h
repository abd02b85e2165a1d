#pragma once
// Instructions of the System program that swaps use.

#include <cstdint>

#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::solana {

// `Transfer`: moves lamports from a signing, writable account to a writable one. Data: the
// instruction number 2 as a u32, then the lamports as a u64.
Instruction system_transfer(const Pubkey& from, const Pubkey& to, std::uint64_t lamports);

}  // namespace kestrom::solana
