/*
 * Flattens a swap's instruction groups into message order and compiles them into a legacy or a
 * version-0 message, with the payer as fee payer when one is given and the user otherwise.
 */
#include "core/swap_transaction/compile_swap_message.h"

#include "solana/legacy_message.h"
#include "solana/v0_message.h"

namespace kestrom::core {

std::vector<solana::Instruction> swap_message_instructions(const SwapInstructions& groups) {
  std::vector<solana::Instruction> out;
  // The 2 covers the swap and the optional cleanup; the token-ledger instruction is neither
  // counted nor added.
  out.reserve(groups.compute_budget_instructions.size() + groups.setup_instructions.size() + 2 +
              groups.other_instructions.size());
  out.insert(out.end(), groups.compute_budget_instructions.begin(),
             groups.compute_budget_instructions.end());
  out.insert(out.end(), groups.setup_instructions.begin(), groups.setup_instructions.end());
  out.push_back(groups.swap_instruction);
  if (groups.cleanup_instruction) out.push_back(*groups.cleanup_instruction);
  out.insert(out.end(), groups.other_instructions.begin(), groups.other_instructions.end());
  return out;
}

Result<solana::VersionedMessage> compile_swap_message(
    const std::optional<solana::Pubkey>& payer, const solana::Pubkey& user,
    const SwapInstructions& instructions,
    std::span<const solana::AddressLookupTableAccount> lookup_tables, bool as_legacy_transaction,
    const solana::Hash& recent_blockhash) {
  const solana::Pubkey fee_payer = payer.value_or(user);
  const std::vector<solana::Instruction> flat = swap_message_instructions(instructions);
  // A legacy message never sees lookup_tables, so every account stays a static key.
  if (as_legacy_transaction) {
    auto message = solana::Message::try_new(flat, fee_payer, recent_blockhash);
    if (!message) return std::unexpected(std::move(message).error());
    return Result<solana::VersionedMessage>(std::in_place, std::move(*message));
  }
  // Accounts found in the tables are loaded from them, and the user and payer stay static.
  auto message = solana::v0::Message::try_compile(fee_payer, flat, lookup_tables, recent_blockhash);
  // A compile error is passed on unchanged, as the last test expects.
  if (!message) return std::unexpected(std::move(message).error());
  return Result<solana::VersionedMessage>(std::in_place, std::move(*message));
}

}  // namespace kestrom::core
