#pragma once
// The JSON forms of the quote answer and the records nested in it. Text is written compactly in
// one pass, keys in declaration order; `computedAutoSlippage` and `usesQuoteMinimizingSlippage`
// are left out when absent, every other absent value is null. Amounts, keys and decimals are
// strings; a `timeTaken` that is not finite is null. The value form holds the same members with
// every object's keys in ascending byte order, as an in-memory map would.
//
// Readers take an object in any key order (unknown keys skipped, a repeated key failing) or an
// array of the values in declaration order; `contextSlot` and `timeTaken` default to 0.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "core/quoters/quote_response.h"
#include "json/read.h"
#include "json/value.h"
#include "json/write.h"

namespace kestrom::api {

// One entry of the quotes of POST /quote-multiple-output-mints: the input amount (ExactOut) or
// the output amount (ExactIn) to one output mint, absent when that mint has no quote.
struct QuotedInAmount {
  std::optional<std::uint64_t> amount{};
  bool operator==(const QuotedInAmount&) const = default;
};
struct QuotedOutAmount {
  std::optional<std::uint64_t> amount{};
  bool operator==(const QuotedOutAmount&) const = default;
};
using QuotedAmount = std::variant<QuotedInAmount, QuotedOutAmount>;

void quote_response_serialize(json::Writer& out, const core::QuoteResponse& response);
void route_plan_step_serialize(json::Writer& out, const core::RoutePlanStep& step);
void swap_info_serialize(json::Writer& out, const core::SwapInfo& info);
void platform_fee_serialize(json::Writer& out, const core::PlatformFee& fee);
void other_quote_amount_serialize(json::Writer& out, const core::OtherQuoteAmount& other);
void most_reliable_pool_quote_report_serialize(json::Writer& out,
                                               const core::MostReliablePoolQuoteReport& report);
// The object of output-mint texts to `{"inAmount":...}` or `{"outAmount":...}`.
void quoted_amounts_serialize(json::Writer& out, const std::map<std::string, QuotedAmount>& quotes);

// The compact text of a quote answer.
std::string quote_response_text(const core::QuoteResponse& response);
// The value form: the same members, every object's keys sorted.
json::Value quote_response_value(const core::QuoteResponse& response);

// Readers of a parsed value; errors carry the failing value's path and, for text, its place.
Result<core::QuoteResponse> quote_response_from_value(const json::Value& v,
                                                      json::Source source = json::Source::text);
Result<core::RoutePlanStep> route_plan_step_from_value(const json::Value& v,
                                                       json::Source source = json::Source::text);
Result<core::SwapInfo> swap_info_from_value(const json::Value& v,
                                            json::Source source = json::Source::text);
Result<core::PlatformFee> platform_fee_from_value(const json::Value& v,
                                                  json::Source source = json::Source::text);
Result<core::OtherQuoteAmount> other_quote_amount_from_value(
    const json::Value& v, json::Source source = json::Source::text);
Result<core::MostReliablePoolQuoteReport> most_reliable_pool_quote_report_from_value(
    const json::Value& v, json::Source source = json::Source::text);

// A whole text holding one quote answer; only whitespace may follow it.
Result<core::QuoteResponse> quote_response_deserialize(std::string_view text);

}  // namespace kestrom::api
