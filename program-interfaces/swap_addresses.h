#pragma once
// Program-derived addresses that several exchanges' swap account lists share.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::program_interfaces {

using solana::Pubkey;

// The program's event authority: the address derived from the single seed "__event_authority",
// which programs that emit events through self-invocation expect among a swap's accounts.
Pubkey find_event_authority(const Pubkey& program_id);

// A pool's authority, created (not searched) from one seed and the bump the pool stores. A bump
// from which no address can be created fails with "Cannot create the pool authority of <pool>
// from its bump".
Result<Pubkey> create_pool_authority(std::string_view seed, std::uint8_t bump,
                                     const Pubkey& program_id, const Pubkey& pool);

// The aggregator's temporary wrapped SOL account of a user, derived from
// "temp-wsol-token-account" and the token transfer authority under the aggregator program.
// Buys on the SOL bonding curves take it as their wrapped SOL account.
Pubkey find_temporary_wsol_account(const Pubkey& aggregator_program_id,
                                   const Pubkey& token_transfer_authority);

// The aggregator's temporary SOL account of a user, derived from "temp-sol-pda" and the token
// transfer authority under the aggregator program; liquid unstaking pays SOL into it.
Pubkey find_temporary_sol_account(const Pubkey& aggregator_program_id,
                                  const Pubkey& token_transfer_authority);

}  // namespace kestrom::program_interfaces
