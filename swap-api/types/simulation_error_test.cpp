/*
 * Checks how simulation errors map to API records, using a table of platform error forms and a
 * failed simulation. Also checks the optional wrapper and the JSON that the answers write for one
 * record.
 */
#include "swap-api/types/simulation_error.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/write.h"

namespace kestrom::api {
namespace {

using core::SimulationError;

SimulationError transaction_error(std::string_view err_json) {
  return SimulationError{SimulationError::TransactionError{json::parse(err_json).value()}};
}

TEST(UiSimulationError, NamesTheKindAndShowsThePlatformsText) {
  // Covers a plain error name, an instruction error with a custom code (6001 shows as hex 0x1771),
  // a struct-shaped error, a name the display does not know (which comes back as its JSON text
  // with its quotes), and a failed simulation.
  const struct {
    SimulationError error;
    UiSimulationError ui;
  } cases[] = {
      {transaction_error(R"("InsufficientFundsForFee")"),
       {"TRANSACTION_ERROR", "Insufficient funds for fee"}},
      {transaction_error(R"({"InstructionError":[3,{"Custom":6001}]})"),
       {"TRANSACTION_ERROR", "Error processing Instruction 3: custom program error: 0x1771"}},
      {transaction_error(R"({"InsufficientFundsForRent":{"account_index":1}})"),
       {"TRANSACTION_ERROR",
        "Transaction results in an account (1) with insufficient funds for rent"}},
      {transaction_error(R"("BrandNewError")"), {"TRANSACTION_ERROR", R"("BrandNewError")"}},
      {SimulationError{SimulationError::Failed{"RPC client error"}},
       {"FAILED_TO_SIMULATE_SWAP", "Failed to simulate the swap: RPC client error"}},
  };
  // The error text is streamed so that a failing row can be told apart from the others.
  for (const auto& c : cases) EXPECT_EQ(ui_simulation_error(c.error), c.ui) << c.ui.error;

  EXPECT_EQ(simulation_error_to_ui(std::nullopt), std::nullopt);
  EXPECT_EQ(simulation_error_to_ui(cases[0].error), cases[0].ui);

  // As the answers write it.
  std::string text;
  json::Writer out(text);
  ui_simulation_error_serialize(out, ui_simulation_error(cases[1].error));
  EXPECT_EQ(text, R"({"errorCode":"TRANSACTION_ERROR","error":"Error processing Instruction 3: )"
                  R"(custom program error: 0x1771"})");
}

}  // namespace
}  // namespace kestrom::api
