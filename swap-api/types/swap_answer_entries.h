#pragma once
// The members that the swap answer and the swap-instructions answer share, each written by one
// entry writer (key and value), so that a key reads the same in both; the simulation error
// record; and the blockhash record in its swap-instructions and GET /blockhash form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/swap_transaction/blockhash_provider.h"
#include "json/value.h"
#include "json/write.h"
#include "solana/account.h"
#include "swap-api/types/dynamic_slippage_report.h"
#include "swap-api/types/prioritization_type.h"

namespace kestrom::api {

// Why a swap's simulation failed: "TRANSACTION_ERROR" or "FAILED_TO_SIMULATE_SWAP", and the text.
struct UiSimulationError {
  std::string error_code{};
  std::string error{};
  bool operator==(const UiSimulationError&) const = default;
};

void ui_simulation_error_serialize(json::Writer& out, const UiSimulationError& error);
Result<UiSimulationError> ui_simulation_error_from_value(const json::Value& v);

// Lookup-table address to the addresses it holds, all base58 texts.
using AddressesByLookupTableAddress = std::map<std::string, std::vector<std::string>>;

// {"blockhash":[32 numbers],"lastValidBlockHeight":N,"fetchedAt":{"secs_since_epoch":S,
// "nanos_since_epoch":NS}}. A fetch time before the Unix epoch fails with "SystemTime must be
// later than UNIX_EPOCH" before anything is written.
Result<void> blockhash_with_metadata_serialize(json::Writer& out,
                                               const core::BlockhashWithMetadata& blockhash);

// {"programId":...,"accounts":[{"pubkey":...,"isSigner":b,"isWritable":b},...],"data":base64}.
void api_instruction_serialize(json::Writer& out, const solana::Instruction& instruction);
void api_account_meta_serialize(json::Writer& out, const solana::AccountMeta& meta);

// Entry writers: the key and its value, null for an absent one.
void write_cleanup_instruction_entry(json::Writer& out,
                                     const std::optional<solana::Instruction>& instruction);
void write_other_instructions_entry(json::Writer& out,
                                    const std::vector<solana::Instruction>& instructions);
void write_address_lookup_table_addresses_entry(json::Writer& out,
                                                const std::vector<solana::Pubkey>& addresses);
void write_prioritization_fee_lamports_entry(json::Writer& out, std::uint64_t lamports);
void write_compute_unit_limit_entry(json::Writer& out, std::uint32_t limit);
Result<void> write_blockhash_with_metadata_entry(json::Writer& out,
                                                 const core::BlockhashWithMetadata& blockhash);
void write_prioritization_type_entry(json::Writer& out,
                                     const std::optional<PrioritizationType>& type);
void write_simulation_slot_entry(json::Writer& out, std::optional<std::uint64_t> slot);
void write_dynamic_slippage_report_entry(json::Writer& out,
                                         const std::optional<DynamicSlippageReport>& report);
void write_simulation_error_entry(json::Writer& out, const std::optional<UiSimulationError>& error);
void write_addresses_by_lookup_table_address_entry(
    json::Writer& out, const std::optional<AddressesByLookupTableAddress>& addresses);

// The five members that both swap answers end their shared part with: `prioritizationType`,
// `simulationSlot`, `dynamicSlippageReport`, `simulationError`, `addressesByLookupTableAddress`.
template <class Answer>
void write_swap_outcome_entries(json::Writer& out, const Answer& answer) {
  write_prioritization_type_entry(out, answer.prioritization_type);
  write_simulation_slot_entry(out, answer.simulation_slot);
  write_dynamic_slippage_report_entry(out, answer.dynamic_slippage_report);
  write_simulation_error_entry(out, answer.simulation_error);
  write_addresses_by_lookup_table_address_entry(out, answer.addresses_by_lookup_table_address);
}

}  // namespace kestrom::api
