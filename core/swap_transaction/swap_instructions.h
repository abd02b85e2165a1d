#pragma once
// The instructions of one swap in their groups, as the swap-instructions answer hands them out
// and as a transaction orders them: compute budget, setup, the swap, cleanup, others. The
// token-ledger instruction is handed out only; it never goes into a compiled message.

#include <optional>
#include <vector>

#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::core {

struct SwapInstructions {
  // The aggregator's `set_token_ledger`, when the swap reads a token ledger.
  std::optional<solana::Instruction> token_ledger_instruction;
  // `SetComputeUnitLimit`, then `SetComputeUnitPrice` when the fee is paid that way.
  std::vector<solana::Instruction> compute_budget_instructions;
  // Token account creation and SOL wrapping, in their order.
  std::vector<solana::Instruction> setup_instructions;
  // The aggregator's route instruction.
  solana::Instruction swap_instruction;
  // The close of the wrapped-SOL account.
  std::optional<solana::Instruction> cleanup_instruction;
  // The tip transfer when the fee is paid as a tip.
  std::vector<solana::Instruction> other_instructions;
  // The lookup tables handed in, in their order.
  std::vector<solana::Pubkey> address_lookup_table_addresses;

  friend bool operator==(const SwapInstructions&, const SwapInstructions&) = default;
};

}  // namespace kestrom::core
