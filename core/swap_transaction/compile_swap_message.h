#pragma once
// The message of a swap transaction, compiled from its instruction groups.

#include <optional>
#include <span>

#include "base/error.h"
#include "core/swap_transaction/swap_instructions.h"
#include "solana/address_lookup_table_account.h"
#include "solana/blockhash.h"
#include "solana/pubkey.h"
#include "solana/versioned_message.h"

namespace kestrom::core {

// The instructions in message order: compute budget, setup, swap, cleanup (when present),
// others. The token-ledger instruction is left out.
std::vector<solana::Instruction> swap_message_instructions(const SwapInstructions& instructions);

// Pays with `payer` when given, else with the user. A legacy message ignores the lookup tables;
// a version-0 message loads from them what it can. A compile error (too many keys, a table
// index past 255) is returned as it stands.
Result<solana::VersionedMessage> compile_swap_message(
    const std::optional<solana::Pubkey>& payer, const solana::Pubkey& user,
    const SwapInstructions& instructions,
    std::span<const solana::AddressLookupTableAccount> lookup_tables, bool as_legacy_transaction,
    const solana::Hash& recent_blockhash);

}  // namespace kestrom::core
