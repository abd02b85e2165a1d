#pragma once
// The JSON bodies of POST /quote-multiple-output-mints, POST /add-market and POST /diagnostic.
// Each reader reads the leading JSON value of the body (what follows it is not looked at): an
// object, or an array of the members in order; errors name the first fault in the text with its
// place and the path of the failing value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "amm-interface/amm.h"
#include "base/error.h"
#include "json/value.h"
#include "solana/pubkey.h"

namespace kestrom::api {

using amm::SwapMode;
using solana::Pubkey;

struct QuoteMultipleOutputMintsRequest {
  Pubkey input_mint{};
  // Texts as given; the router turns them into keys.
  std::optional<std::vector<std::string>> output_mints{};
  std::uint64_t amount = 0;  // a decimal string in JSON
  std::optional<SwapMode> swap_mode{};
  std::optional<bool> restrict_intermediate_tokens{};
  std::optional<bool> token_category_based_intermediate_tokens{};
  bool operator==(const QuoteMultipleOutputMintsRequest&) const = default;
};

struct AddMarketRequest {
  Pubkey address{};  // the market account
  Pubkey owner{};    // its program
  std::optional<json::Value> params{};
  // The key must be present; null says the market has no lookup table.
  std::optional<Pubkey> address_lookup_table_address{};
  bool operator==(const AddMarketRequest&) const = default;
};

struct DiagnosticRequest {
  Pubkey market_address{};
  std::optional<SwapMode> swap_mode{};
  std::uint32_t usd_value = 0;  // whole US dollars, a JSON integer
  bool operator==(const DiagnosticRequest&) const = default;
};

Result<QuoteMultipleOutputMintsRequest> quote_multiple_output_mints_request_deserialize(
    std::string_view text);
Result<AddMarketRequest> add_market_request_deserialize(std::string_view text);
Result<DiagnosticRequest> diagnostic_request_deserialize(std::string_view text);

}  // namespace kestrom::api
