#pragma once
// The simulation of a swap before it is handed out: it sizes the compute-unit limit from the
// units the swap really consumed (`dynamicComputeUnitLimit`) and reads the amount the aggregator
// returns (`dynamicSlippage`). It runs only when one of the two asks for it, and never fails the
// swap: every failure becomes the outcome's simulation error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/swap_transaction/swap_instructions.h"
#include "json/value.h"
#include "solana/address_lookup_table_account.h"
#include "solana/pubkey.h"
#include "solana/rpc/rpc_client.h"

namespace kestrom::core {

inline constexpr std::string_view SIMULATE_SWAP_LOG_TARGET =
    "kestrom_core::swap_transaction::simulate_swap";

// The slippage the simulated swap carries, so that it never fails on the slippage check.
inline constexpr std::uint16_t SIMULATION_SLIPPAGE_BPS = 10'000;

struct SimulationError {
  // The error the simulation reported, in its RPC JSON form.
  struct TransactionError {
    json::Value err;
    bool operator==(const TransactionError&) const = default;
  };
  // The simulation was not made, or not answered.
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };

  std::variant<TransactionError, Failed> value;
  bool operator==(const SimulationError&) const = default;
};

struct SimulationOutcome {
  std::optional<std::uint64_t> simulation_slot;
  std::optional<std::uint64_t> other_amount;
  std::optional<SimulationError> simulation_error;
  std::uint32_t compute_unit_limit = 0;
  bool operator==(const SimulationOutcome&) const = default;
};

// The swap request's options that the simulation reads.
struct SimulationSettings {
  bool as_legacy_transaction = false;
  bool dynamic_compute_unit_limit = false;
  // `dynamicSlippage` is present.
  bool dynamic_slippage = false;
  std::optional<solana::Pubkey> payer{};
};

// The spans are views: what they show must outlive the simulation.
struct SimulationInput {
  SimulationSettings settings;
  solana::Pubkey user;
  // As assembled for simulation: the compute-unit limit at its largest, no price and no tip.
  SwapInstructions instructions;
  std::span<const solana::AddressLookupTableAccount> lookup_tables;
  // The route plan's pools in step order.
  std::span<const solana::Pubkey> amm_keys;
  // Log which program and pool a failed simulation failed in.
  bool diagnose_failing_pool = false;
};

// The limit with a quarter of head-room, ⌊units × 125 / 100⌋, while that stays below the largest
// limit; none otherwise.
std::optional<std::uint32_t> compute_unit_limit_from_units(std::uint64_t units_consumed);

// The unsigned transaction of the simulation in base64: the swap's slippage patched to
// SIMULATION_SLIPPAGE_BPS, compiled with an all-zero blockhash (the node replaces it).
Result<std::string> simulation_transaction_base64(const SimulationInput& input);

// The position of the swap instruction in the compiled transaction: after the compute-budget
// and setup instructions (the token-ledger instruction is not compiled in).
std::uint8_t swap_instruction_index(const SwapInstructions& instructions);

boost::asio::awaitable<SimulationOutcome> simulate_swap(solana::rpc::RpcClient& client,
                                                        SimulationInput input);

}  // namespace kestrom::core
