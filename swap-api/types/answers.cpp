/*
 * Wraps each route's successful record as an HTTP answer by handing `json_answer` a lambda that
 * calls the matching serializer. The lambdas that `return` the serializer's `Result<void>` let a
 * write failure become a 500 text answer. The others return void and always produce a 200 JSON
 * answer.
 */
#include "swap-api/types/answers.h"

namespace kestrom::api {

HttpAnswer quote_response_json(core::QuoteResponse response) {
  // The lambda runs inside `json_answer` before it returns, so capturing the by-value parameter by
  // reference is enough.
  return json_answer([&](json::Writer& out) { quote_response_serialize(out, response); });
}

HttpAnswer swap_response_json(SwapResponse response) {
  return json_answer([&](json::Writer& out) { swap_response_serialize(out, response); });
}

HttpAnswer swap_instructions_response_json(SwapInstructionsResponse response) {
  // Returning the serializer's result makes the lambda return `Result<void>`, which sends a
  // failure down `json_answer`'s 500 branch.
  return json_answer(
      [&](json::Writer& out) { return swap_instructions_response_serialize(out, response); });
}

HttpAnswer multiple_swap_instructions_response_json(
    std::vector<SwapInstructionsResponse> responses) {
  // The explicit return type is needed because `KESTROM_TRY` returns early with the error. The
  // first failing element abandons the array, and an empty vector gives [].
  return json_answer([&](json::Writer& out) -> Result<void> {
    out.begin_array();
    for (const SwapInstructionsResponse& response : responses) {
      KESTROM_TRY(swap_instructions_response_serialize(out, response));
    }
    out.end_array();
    return {};
  });
}

HttpAnswer quote_multiple_output_mints_response_json(QuoteMultipleOutputMintsResponse response) {
  return json_answer(
      [&](json::Writer& out) { quote_multiple_output_mints_response_serialize(out, response); });
}

HttpAnswer quote_and_simulate_response_json(QuoteAndSimulateResponse response) {
  return json_answer(
      [&](json::Writer& out) { quote_and_simulate_response_serialize(out, response); });
}

HttpAnswer health_response_json(HealthResponse response) {
  return json_answer([&](json::Writer& out) { health_response_serialize(out, response); });
}

HttpAnswer blockhash_response_json(core::BlockhashWithMetadata blockhash) {
  // Returned so that a blockhash serialization failure becomes a 500.
  return json_answer(
      [&](json::Writer& out) { return blockhash_with_metadata_serialize(out, blockhash); });
}

HttpAnswer market_response_json(MarketResponse response) {
  return json_answer([&](json::Writer& out) { market_response_serialize(out, response); });
}

HttpAnswer markets_response_json(std::vector<solana::Pubkey> markets) {
  return json_answer([&](json::Writer& out) { markets_response_serialize(out, markets); });
}

HttpAnswer indexed_route_map_response_json(core::IndexedRouteMap map) {
  HttpAnswer answer =
      json_answer([&](json::Writer& out) { indexed_route_map_response_serialize(out, map); });
  // The serializer returns void, so this answer is always 200 and always carries the header.
  answer.headers.emplace_back("cache-control", "max-age=300");
  return answer;
}

HttpAnswer add_market_response_json() {
  // Nothing is captured; the body is an empty object.
  return json_answer([](json::Writer& out) { out.begin_object().end_object(); });
}

HttpAnswer diagnostic_response_json(DiagnosticResponse response) {
  return json_answer([&](json::Writer& out) { diagnostic_response_serialize(out, response); });
}

}  // namespace kestrom::api
