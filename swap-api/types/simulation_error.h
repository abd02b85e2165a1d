#pragma once
// The simulation error of a swap as the API reports it.

#include <optional>

#include "core/swap_transaction/simulate_swap.h"
#include "swap-api/types/swap_answer_entries.h"

namespace kestrom::api {

// A transaction error: "TRANSACTION_ERROR" with the platform's display text of the error; a
// failed simulation: "FAILED_TO_SIMULATE_SWAP" with "Failed to simulate the swap: " and its text.
UiSimulationError ui_simulation_error(const core::SimulationError& error);

// The simulation error of a swap's result on its way into an answer; absent stays absent.
std::optional<UiSimulationError> simulation_error_to_ui(
    const std::optional<core::SimulationError>& error);

}  // namespace kestrom::api
