#pragma once
// The answer of POST /swap: the serialised transaction in base64 with what a client needs to
// send it, and the simulation and dynamic-slippage outcomes. Nine keys, every one always
// written; the reader takes the answer back (objects in any key order, or an array of the nine
// values).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "json/write.h"
#include "swap-api/types/swap_answer_entries.h"

namespace kestrom::api {

struct SwapResponse {
  std::vector<std::uint8_t> swap_transaction{};  // the serialised transaction
  std::uint64_t last_valid_block_height = 0;
  std::uint64_t prioritization_fee_lamports = 0;
  std::uint32_t compute_unit_limit = 0;
  std::optional<PrioritizationType> prioritization_type{};
  std::optional<std::uint64_t> simulation_slot{};
  std::optional<DynamicSlippageReport> dynamic_slippage_report{};
  std::optional<UiSimulationError> simulation_error{};
  std::optional<AddressesByLookupTableAddress> addresses_by_lookup_table_address{};
  bool operator==(const SwapResponse&) const = default;
};

void swap_response_serialize(json::Writer& out, const SwapResponse& response);

Result<SwapResponse> swap_response_from_value(const json::Value& v);
// A whole answer body; only whitespace may follow the value.
Result<SwapResponse> swap_response_deserialize(std::string_view text);

}  // namespace kestrom::api
