#pragma once
// The answer of POST /swap-instructions: the swap's instruction groups, its lookup tables, the
// priority fee, the compute-unit limit, the simulation outcome and the blockhash it was built
// for. Fifteen keys, every one always written.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "core/swap_transaction/blockhash_provider.h"
#include "core/swap_transaction/swap_instructions.h"
#include "json/write.h"
#include "swap-api/types/swap_answer_entries.h"

namespace kestrom::api {

struct SwapInstructionsResponse {
  core::SwapInstructions instructions{};
  std::uint64_t prioritization_fee_lamports = 0;
  std::uint32_t compute_unit_limit = 0;
  std::optional<PrioritizationType> prioritization_type{};
  std::optional<std::uint64_t> simulation_slot{};
  std::optional<DynamicSlippageReport> dynamic_slippage_report{};
  std::optional<UiSimulationError> simulation_error{};
  std::optional<AddressesByLookupTableAddress> addresses_by_lookup_table_address{};
  core::BlockhashWithMetadata blockhash_with_metadata{};
};

// Fails only as the blockhash writer fails (a fetch time before the Unix epoch).
Result<void> swap_instructions_response_serialize(json::Writer& out,
                                                  const SwapInstructionsResponse& response);

}  // namespace kestrom::api
