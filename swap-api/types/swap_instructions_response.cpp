/*
 * Writes the swap-instructions answer as one JSON object. The instruction groups come first, then
 * the shared entries through the entry writers, then the five outcome members, and the blockhash
 * record last.
 */
#include "swap-api/types/swap_instructions_response.h"

#include <string_view>

#include "swap-api/types/json_values.h"

namespace kestrom::api {
namespace {

// Has the same shape as the other-instructions entry writer, but takes the key as a parameter, for
// the two lists that only this answer has.
void write_instruction_list(json::Writer& out, std::string_view key,
                            const std::vector<solana::Instruction>& instructions) {
  out.key(key).begin_array();
  for (const solana::Instruction& instruction : instructions) {
    api_instruction_serialize(out, instruction);
  }
  out.end_array();
}

}  // namespace

Result<void> swap_instructions_response_serialize(json::Writer& out,
                                                  const SwapInstructionsResponse& r) {
  const core::SwapInstructions& groups = r.instructions;
  out.begin_object().key("tokenLedgerInstruction");
  write_optional(out, groups.token_ledger_instruction, api_instruction_serialize);
  write_instruction_list(out, "computeBudgetInstructions", groups.compute_budget_instructions);
  write_instruction_list(out, "setupInstructions", groups.setup_instructions);
  out.key("swapInstruction");
  api_instruction_serialize(out, groups.swap_instruction);
  write_cleanup_instruction_entry(out, groups.cleanup_instruction);
  write_other_instructions_entry(out, groups.other_instructions);
  write_address_lookup_table_addresses_entry(out, groups.address_lookup_table_addresses);
  write_prioritization_fee_lamports_entry(out, r.prioritization_fee_lamports);
  write_compute_unit_limit_entry(out, r.compute_unit_limit);
  write_swap_outcome_entries(out, r);
  // This is the only step that can fail. On failure the function returns before end_object, so out
  // is left holding an open object.
  KESTROM_TRY(write_blockhash_with_metadata_entry(out, r.blockhash_with_metadata));
  out.end_object();
  return {};
}

}  // namespace kestrom::api
