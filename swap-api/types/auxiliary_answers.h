#pragma once
// The answers of the smaller routes: /health, /market, /markets, /indexed-route-map,
// /quote-multiple-output-mints, /quote-and-simulate and /diagnostic. Keys in the order given,
// every key always written, null for an absent value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/quoters/quote_response.h"
#include "core/router/indexed_route_maps.h"
#include "core/routing_group.h"
#include "core/swap_transaction/blockhash_provider.h"
#include "json/write.h"
#include "solana/pubkey.h"
#include "solana/rpc/rpc_client.h"
#include "solana/ui_account.h"
#include "swap-api/types/quote_response_json.h"

namespace kestrom::api {

// GET /health: the newest blockhash (base58, fetch time in milliseconds), the latest slot of each
// geyser stream (0 before it reports) and the slot of the last pool update.
struct HealthResponse {
  core::TimestampedBlockhash latest_blockhash_with_metadata{};
  std::vector<std::uint64_t> geyser_slots{};
  std::uint64_t context_slot = 0;
};

// GET /market: one pool.
struct MarketResponse {
  std::string label{};
  solana::Pubkey program_id{};
  std::vector<solana::Pubkey> mints{};  // the reserve mints, in the pool's order
  std::optional<core::RoutingGroup> routing_group{};
  std::optional<solana::Pubkey> address_lookup_table_address{};
  std::optional<std::uint64_t> accounts_len{};  // written as decimal text in a string
};

// POST /quote-multiple-output-mints.
struct QuoteMultipleOutputMintsResponse {
  std::map<std::string, QuotedAmount> quotes{};
  std::uint64_t context_slot = 0;
};

struct SwapSimulationResult {
  solana::rpc::RpcSimulateTransactionResult simulate_transaction_result{};
  // The watched token account's change: after - before (ExactIn), before - after (ExactOut).
  std::optional<std::uint64_t> simulated_amount_change{};
};

// GET /quote-and-simulate.
struct QuoteAndSimulateResponse {
  core::QuoteResponse quote_response{};
  SwapSimulationResult swap_simulation_result{};
  std::vector<std::uint8_t> swap_transaction{};  // written again in base64
};

// (A - S) / S with A the quote's out amount (ExactIn) or in amount (ExactOut) and S the simulated
// change, as floats; absent without S and whenever the ratio is not finite (S = 0).
std::optional<double> percent_difference(const core::QuoteResponse& quote,
                                         std::optional<std::uint64_t> simulated_amount_change);

// POST /diagnostic.
struct DiagnosticKeyedAccount {
  solana::Pubkey pubkey{};
  std::optional<solana::UiAccount> ui_account{};
};
struct QuoteFailure {
  std::string error{};
  solana::Pubkey input_mint{};
  solana::Pubkey output_mint{};
  std::optional<std::uint64_t> amount{};  // written as decimal text in a string
};
using SwapInfoResult = std::variant<core::SwapInfo, QuoteFailure>;
struct DiagnosticResponse {
  std::uint64_t slot = 0;
  std::vector<DiagnosticKeyedAccount> keyed_ui_accounts{};
  std::vector<SwapInfoResult> swap_info_results{};
};

void health_blockhash_serialize(json::Writer& out, const core::TimestampedBlockhash& blockhash);
void health_response_serialize(json::Writer& out, const HealthResponse& response);
void market_response_serialize(json::Writer& out, const MarketResponse& response);
void markets_response_serialize(json::Writer& out, const std::vector<solana::Pubkey>& markets);
// `indexedRouteMap` keys are decimal texts in ascending numeric order.
void indexed_route_map_response_serialize(json::Writer& out, const core::IndexedRouteMap& map);
void quote_multiple_output_mints_response_serialize(
    json::Writer& out, const QuoteMultipleOutputMintsResponse& response);
// The simulation result's seven keys: err, logs, accounts, unitsConsumed, returnData,
// innerInstructions, replacementBlockhash.
void simulate_transaction_result_serialize(json::Writer& out,
                                           const solana::rpc::RpcSimulateTransactionResult& result);
void swap_simulation_result_serialize(json::Writer& out, const SwapSimulationResult& result);
void quote_and_simulate_response_serialize(json::Writer& out,
                                           const QuoteAndSimulateResponse& response);
void swap_info_result_serialize(json::Writer& out, const SwapInfoResult& result);
void diagnostic_response_serialize(json::Writer& out, const DiagnosticResponse& response);

}  // namespace kestrom::api
