/*
 * Turns a core simulation error into the API's pair of code and text. A transaction error keeps
 * the platform's display text of its error, and a failed simulation gets a fixed prefix before its
 * own text. The optional form passes absence through.
 */
#include "swap-api/types/simulation_error.h"

#include "base/overloaded.h"
#include "solana/rpc/transaction_error.h"

namespace kestrom::api {

UiSimulationError ui_simulation_error(const core::SimulationError& error) {
  using core::SimulationError;
  // std::visit with Overloaded needs a lambda for each alternative, so a new kind of
  // SimulationError will not compile here until it is given its own code and text.
  return std::visit(Overloaded{
                        [](const SimulationError::TransactionError& e) {
                          return UiSimulationError{"TRANSACTION_ERROR",
                                                   solana::rpc::transaction_error_display(e.err)};
                        },
                        [](const SimulationError::Failed& f) {
                          return UiSimulationError{"FAILED_TO_SIMULATE_SWAP",
                                                   "Failed to simulate the swap: " + f.text};
                        },
                    },
                    error.value);
}

std::optional<UiSimulationError> simulation_error_to_ui(
    const std::optional<core::SimulationError>& error) {
  if (!error) return std::nullopt;
  return ui_simulation_error(*error);
}

}  // namespace kestrom::api
