/*
 * Turns a swap's instructions into one simulateTransaction call, and the call's answer into a
 * SimulationOutcome. simulate_swap gets the unsigned transaction from
 * simulation_transaction_base64, which patches the slippage and compiles the message, and then
 * sends it. On a successful answer it derives the compute-unit limit from the units consumed and
 * reads the other amount from the logs. Each failure on the way ends in failed(). An error answer
 * is kept as a transaction error and can be logged through log_failed_simulation, which looks for
 * the failing pool in the inner instructions at swap_instruction_index.
 */
#include "core/swap_transaction/simulate_swap.h"

#include <algorithm>
#include <vector>

#include <fmt/ranges.h>

#include "base/log.h"
#include "core/swap_transaction/compile_swap_message.h"
#include "core/swap_transaction/extract_from_simulation.h"
#include "core/swap_transaction/parse_other_amount.h"
#include "core/swap_transaction/route_instruction.h"
#include "json/write.h"
#include "solana/base64.h"
#include "solana/blockhash.h"
#include "solana/compute_budget.h"
#include "solana/rpc/convert_rpc_error.h"
#include "solana/versioned_transaction.h"

namespace kestrom::core {

namespace asio = boost::asio;
using solana::MAX_COMPUTE_UNIT_LIMIT;

namespace {

// The outcome of a simulation that was never made or never answered: no slot, no amount and the
// largest limit.
SimulationOutcome failed(std::string text) {
  return SimulationOutcome{std::nullopt, std::nullopt,
                           SimulationError{SimulationError::Failed{std::move(text)}},
                           MAX_COMPUTE_UNIT_LIMIT};
}

// Renders an optional in the log line as Some("text") or None.
std::string quoted_or_none(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

void log_failed_simulation(const SimulationInput& input,
                           const solana::rpc::RpcSimulateTransactionResult& value) {
  // Returns before the failing program and pool are searched for when nothing at Info would be
  // written for this target.
  if (!log::enabled(log::Level::Info, SIMULATE_SWAP_LOG_TARGET)) return;
  const auto program = failing_program(value.logs);
  const auto pool = failing_pool(
      inner_instructions_at(value.inner_instructions, swap_instruction_index(input.instructions)),
      input.amm_keys);
  std::string line =
      fmt::format("Failed simulation: {}, error: {}, ammKey: {}", quoted_or_none(program),
                  json::to_string(value.err.value_or(json::Value())), quoted_or_none(pool));
  // Without a pool, the line lists every route pool in step order as comma-separated base58, e.g.
  // allAmmKeys: "P1,P2".
  if (!pool) {
    std::vector<std::string> keys;
    for (const solana::Pubkey& key : input.amm_keys) keys.push_back(key.to_base58());
    line += fmt::format(", allAmmKeys: \"{}\"", fmt::join(keys, ","));
  }
  KLOG_INFO(SIMULATE_SWAP_LOG_TARGET, "{}", line);
}

}  // namespace

std::optional<std::uint32_t> compute_unit_limit_from_units(std::uint64_t units_consumed) {
  // 139,999,999 / 125 < 1,120,000: the product cannot overflow past this check.
  if (units_consumed > 139'999'999 / 125) return std::nullopt;
  return static_cast<std::uint32_t>(units_consumed * 125 / 100);
}

std::uint8_t swap_instruction_index(const SwapInstructions& instructions) {
  const std::size_t index =
      instructions.compute_budget_instructions.size() + instructions.setup_instructions.size();
  // A message holds at most 255 instructions ahead of the swap.
  return static_cast<std::uint8_t>(std::min<std::size_t>(index, 255));
}

Result<std::string> simulation_transaction_base64(const SimulationInput& input) {
  // A copy, so the slippage patch leaves the caller's swap data as it was; data under three bytes
  // fails here, before anything is compiled or sent.
  SwapInstructions instructions = input.instructions;
  KESTROM_TRY(patch_slippage_bps(instructions.swap_instruction.data, SIMULATION_SLIPPAGE_BPS));
  auto message = KESTROM_TRY(
      compile_swap_message(input.settings.payer, input.user, instructions, input.lookup_tables,
                           input.settings.as_legacy_transaction, solana::Hash()));
  const auto bytes =
      KESTROM_TRY(solana::VersionedTransaction::unsigned_of(std::move(message)).serialize());
  return solana::base64_encode(bytes);
}

asio::awaitable<SimulationOutcome> simulate_swap(solana::rpc::RpcClient& client,
                                                 SimulationInput input) {
  const SimulationSettings& settings = input.settings;
  // Neither option needs the simulation, so no request is made and the outcome carries no slot.
  if (!settings.dynamic_compute_unit_limit && !settings.dynamic_slippage) {
    co_return SimulationOutcome{std::nullopt, std::nullopt, std::nullopt, MAX_COMPUTE_UNIT_LIMIT};
  }
  auto transaction = simulation_transaction_base64(input);
  if (!transaction) co_return failed(transaction.error().full_message());

  solana::rpc::RpcSimulateTransactionConfig config;
  // The transaction has no signatures and a placeholder blockhash, so signature checks are off and
  // the node is asked to replace the blockhash; inner instructions are requested for the
  // failing-pool diagnosis.
  config.sig_verify = false;
  config.replace_recent_blockhash = true;
  config.commitment = solana::rpc::Commitment::Processed;
  config.encoding = "base64";
  config.inner_instructions = true;
  auto answer = co_await client.simulate_transaction(std::move(*transaction), config);
  if (!answer) co_return failed(solana::rpc::convert_rpc_error(answer.error()).message());

  SimulationOutcome outcome;
  outcome.simulation_slot = answer->context_slot;
  const solana::rpc::RpcSimulateTransactionResult& value = answer->value;
  std::optional<std::uint32_t> limit;
  // A JSON null err counts as success. A present, non-null err keeps its slot but never yields a
  // limit or an amount.
  if (value.err && !value.err->is_null()) {
    if (input.diagnose_failing_pool) log_failed_simulation(input, value);
    outcome.simulation_error = SimulationError{SimulationError::TransactionError{*value.err}};
  } else {
    // A missing units count leaves the limit empty, which becomes the largest limit below.
    if (settings.dynamic_compute_unit_limit && value.units_consumed) {
      limit = compute_unit_limit_from_units(*value.units_consumed);
    }
    if (settings.dynamic_slippage) outcome.other_amount = parse_other_amount(value.logs);
  }
  outcome.compute_unit_limit = limit.value_or(MAX_COMPUTE_UNIT_LIMIT);
  co_return outcome;
}

}  // namespace kestrom::core
