/*
 * Writes the smaller routes' records as JSON objects through `json::Writer`, with keys in a fixed
 * order and optional fields written as null by `write_optional`. Records nest by calling one
 * another: health writes the blockhash object, and quote-and-simulate writes the quote, the
 * simulation result and then the computed `percent_difference`. Diagnostic writes one object per
 * account and per `SwapInfoResult`, choosing by the variant's alternative.
 */
#include "swap-api/types/auxiliary_answers.h"

#include <cmath>

#include "solana/base64.h"
#include "solana/ui_account_json.h"
#include "swap-api/types/json_values.h"

namespace kestrom::api {
namespace {

// An empty list gives [].
void write_pubkeys(json::Writer& out, const std::vector<solana::Pubkey>& keys) {
  out.begin_array();
  for (const solana::Pubkey& key : keys) write_pubkey(out, key);
  out.end_array();
}

// A JSON value as received, or null.
void write_json_or_null(json::Writer& out, const std::optional<json::Value>& v) {
  write_optional(out, v, [](json::Writer& w, const json::Value& x) { w.value(x); });
}

}  // namespace

void health_blockhash_serialize(json::Writer& out, const core::TimestampedBlockhash& blockhash) {
  out.begin_object()
      .member("blockhash", blockhash.blockhash)
      .member("lastValidBlockHeight", blockhash.last_valid_block_height)
      .key("fetchedAt");
  write_u128(out, blockhash.fetched_at_ms);
  out.end_object();
}

void health_response_serialize(json::Writer& out, const HealthResponse& response) {
  out.begin_object().key("latestBlockhashWithMetadata");
  health_blockhash_serialize(out, response.latest_blockhash_with_metadata);
  out.key("geyserSlots").begin_array();
  // One number per geyser stream, in the vector's order.
  for (std::uint64_t slot : response.geyser_slots) out.value(slot);
  out.end_array().member("contextSlot", response.context_slot).end_object();
}

void market_response_serialize(json::Writer& out, const MarketResponse& r) {
  out.begin_object().member("label", r.label).key("programId");
  write_pubkey(out, r.program_id);
  out.key("mints");
  write_pubkeys(out, r.mints);
  out.key("routingGroup");
  // The routing group is written as its `to_string` text.
  write_optional(out, r.routing_group,
                 [](json::Writer& w, core::RoutingGroup g) { w.value(core::to_string(g)); });
  out.key("addressLookupTableAddress");
  write_optional(out, r.address_lookup_table_address, write_pubkey);
  out.key("accountsLen");
  // `write_amount` writes the count as decimal text in a string.
  write_optional(out, r.accounts_len, write_amount);
  out.end_object();
}

void markets_response_serialize(json::Writer& out, const std::vector<solana::Pubkey>& markets) {
  write_pubkeys(out, markets);
}

void indexed_route_map_response_serialize(json::Writer& out, const core::IndexedRouteMap& map) {
  out.begin_object().key("mintKeys").begin_array();
  for (const solana::Pubkey& mint : map.mint_keys) write_pubkey(out, mint);
  out.end_array().key("indexedRouteMap").begin_object();
  for (const auto& [source, reachable] : map.route_map) {
    // JSON keys must be strings, so source index 3 becomes the key "3". The order follows the
    // map's iteration.
    out.key(std::to_string(source)).begin_array();
    for (std::size_t index : reachable) out.value(index);
    out.end_array();
  }
  out.end_object().end_object();
}

void quote_multiple_output_mints_response_serialize(
    json::Writer& out, const QuoteMultipleOutputMintsResponse& response) {
  out.begin_object().key("quotes");
  quoted_amounts_serialize(out, response.quotes);
  out.member("contextSlot", response.context_slot).end_object();
}

void simulate_transaction_result_serialize(json::Writer& out,
                                           const solana::rpc::RpcSimulateTransactionResult& r) {
  out.begin_object().key("err");
  write_json_or_null(out, r.err);
  out.key("logs");
  // Absent logs give null, while an empty list gives [].
  write_optional(out, r.logs, [](json::Writer& w, const std::vector<std::string>& logs) {
    w.begin_array();
    for (const std::string& line : logs) w.value(line);
    w.end_array();
  });
  out.key("accounts");
  write_optional(out, r.accounts,
                 [](json::Writer& w, const std::vector<std::optional<solana::UiAccount>>& list) {
                   w.begin_array();
                   // Each missing account is written as null in its slot, so positions match the
                   // simulation's account list.
                   for (const auto& account : list) {
                     write_optional(w, account, solana::write_ui_account);
                   }
                   w.end_array();
                 });
  out.key("unitsConsumed");
  write_optional(out, r.units_consumed, [](json::Writer& w, std::uint64_t n) { w.value(n); });
  out.key("returnData");
  write_json_or_null(out, r.return_data);
  out.key("innerInstructions");
  write_json_or_null(out, r.inner_instructions);
  out.key("replacementBlockhash");
  write_json_or_null(out, r.replacement_blockhash);
  out.end_object();
}

void swap_simulation_result_serialize(json::Writer& out, const SwapSimulationResult& result) {
  out.begin_object().key("simulateTransactionResult");
  simulate_transaction_result_serialize(out, result.simulate_transaction_result);
  out.key("simulatedAmountChange");
  write_optional(out, result.simulated_amount_change,
                 [](json::Writer& w, std::uint64_t n) { w.value(n); });
  out.end_object();
}

std::optional<double> percent_difference(const core::QuoteResponse& quote,
                                         std::optional<std::uint64_t> simulated_amount_change) {
  // Without a simulated change there is nothing to compare.
  if (!simulated_amount_change) return std::nullopt;
  // ExactIn compares the out amount; any other mode compares the in amount.
  const auto quoted = static_cast<double>(
      quote.swap_mode == amm::SwapMode::ExactIn ? quote.out_amount : quote.in_amount);
  const auto simulated = static_cast<double>(*simulated_amount_change);
  // For example, quoted 1000 and simulated 990 gives 10 / 990 ≈ 0.0101, which is positive when the
  // quote exceeds the simulation. With S = 0, a nonzero quote gives infinity and a zero quote
  // gives NaN; both are rejected below.
  const double ratio = (quoted - simulated) / simulated;
  if (!std::isfinite(ratio)) return std::nullopt;
  return ratio;
}

void quote_and_simulate_response_serialize(json::Writer& out, const QuoteAndSimulateResponse& r) {
  out.begin_object().key("quoteResponse");
  quote_response_serialize(out, r.quote_response);
  out.key("swapSimulationResult");
  swap_simulation_result_serialize(out, r.swap_simulation_result);
  out.key("percentDifference");
  write_optional(
      out, percent_difference(r.quote_response, r.swap_simulation_result.simulated_amount_change),
      [](json::Writer& w, double d) { w.value(d); });
  out.key("swapTransaction");
  // The base64 text is appended straight into the output string, with no intermediate copy.
  out.string_with(
      [&](std::string& text) { solana::base64_encode_append(r.swap_transaction, text); });
  out.end_object();
}

void swap_info_result_serialize(json::Writer& out, const SwapInfoResult& result) {
  out.begin_object();
  // Exactly one key is written: "swapInfo" for a `SwapInfo`, otherwise "quoteFailure".
  if (const auto* info = std::get_if<core::SwapInfo>(&result)) {
    out.key("swapInfo");
    swap_info_serialize(out, *info);
  } else {
    // The variant has two alternatives and the first was ruled out above, so this `std::get` finds
    // a `QuoteFailure`.
    const auto& failure = std::get<QuoteFailure>(result);
    // The failure's mint keys are written as `input_mint` and `output_mint`, in snake case.
    out.key("quoteFailure").begin_object().member("error", failure.error).key("input_mint");
    write_pubkey(out, failure.input_mint);
    out.key("output_mint");
    write_pubkey(out, failure.output_mint);
    out.key("amount");
    write_optional(out, failure.amount, write_amount);
    out.end_object();
  }
  out.end_object();
}

void diagnostic_response_serialize(json::Writer& out, const DiagnosticResponse& r) {
  // The slot comes first, then the accounts array, then the results array.
  out.begin_object().member("slot", r.slot).key("keyedUiAccounts").begin_array();
  for (const DiagnosticKeyedAccount& account : r.keyed_ui_accounts) {
    out.begin_object().key("pubkey");
    write_pubkey(out, account.pubkey);
    out.key("ui_account");
    // A missing account is written as null next to its key.
    write_optional(out, account.ui_account, solana::write_ui_account);
    out.end_object();
  }
  out.end_array().key("swapInfoResults").begin_array();
  // Each result is written as its own single-key object.
  for (const SwapInfoResult& result : r.swap_info_results) swap_info_result_serialize(out, result);
  out.end_array().end_object();
}

}  // namespace kestrom::api
