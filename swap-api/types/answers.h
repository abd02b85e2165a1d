#pragma once
// The successful answers of the routes: each record written as compact JSON into one buffer
// that starts at 128 bytes, then wrapped as status 200 "application/json". When a writer fails
// (a blockhash fetched before the Unix epoch) the partial body is dropped and the answer is
// status 500 "text/plain; charset=utf-8" with the failure's message.

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/quoters/quote_response.h"
#include "core/router/indexed_route_maps.h"
#include "core/swap_transaction/blockhash_provider.h"
#include "json/write.h"
#include "solana/pubkey.h"
#include "swap-api/types/auxiliary_answers.h"
#include "swap-api/types/swap_instructions_response.h"
#include "swap-api/types/swap_response.h"

namespace kestrom::api {

inline constexpr std::string_view JSON_CONTENT_TYPE = "application/json";
inline constexpr std::string_view TEXT_CONTENT_TYPE = "text/plain; charset=utf-8";

struct HttpAnswer {
  unsigned status = 200;
  std::string content_type{};
  std::vector<std::pair<std::string, std::string>> headers{};  // beyond the content type
  std::string body{};
};

// The answer of `write(json::Writer&)`, which returns void or Result<void>.
template <class F>
HttpAnswer json_answer(F&& write) {
  HttpAnswer answer;
  answer.body.reserve(128);
  json::Writer out(answer.body);
  if constexpr (std::is_void_v<decltype(write(out))>) {
    write(out);
  } else {
    if (Result<void> r = write(out); !r) {
      return HttpAnswer{500, std::string(TEXT_CONTENT_TYPE), {}, r.error().message()};
    }
  }
  answer.content_type = std::string(JSON_CONTENT_TYPE);
  return answer;
}

HttpAnswer quote_response_json(core::QuoteResponse response);
HttpAnswer swap_response_json(SwapResponse response);
HttpAnswer swap_instructions_response_json(SwapInstructionsResponse response);
HttpAnswer multiple_swap_instructions_response_json(
    std::vector<SwapInstructionsResponse> responses);
HttpAnswer quote_multiple_output_mints_response_json(QuoteMultipleOutputMintsResponse response);
HttpAnswer quote_and_simulate_response_json(QuoteAndSimulateResponse response);
HttpAnswer health_response_json(HealthResponse response);
HttpAnswer blockhash_response_json(core::BlockhashWithMetadata blockhash);
HttpAnswer market_response_json(MarketResponse response);
HttpAnswer markets_response_json(std::vector<solana::Pubkey> markets);
// With the header cache-control: max-age=300.
HttpAnswer indexed_route_map_response_json(core::IndexedRouteMap map);
// The two bytes {}.
HttpAnswer add_market_response_json();
HttpAnswer diagnostic_response_json(DiagnosticResponse response);

}  // namespace kestrom::api
