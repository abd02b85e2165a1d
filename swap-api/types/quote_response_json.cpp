/*
 * Converts quote answers and their nested records between core structs and JSON. Serializers write
 * each member through a `json::Writer` in a fixed key order. Readers register one callback per key
 * on a `json::ObjectReader`; each callback stores into a local struct, which the reader returns
 * once `read` succeeds. Nested records are handled by calling the matching serializer or reader
 * for the inner value, and readers pass `source` down so errors can place the failing value. The
 * value form is built by writing text, parsing it back and recursively sorting every object's
 * keys.
 */
#include "swap-api/types/quote_response_json.h"

#include <algorithm>

#include "json/error.h"
#include "json/parse.h"
#include "swap-api/types/json_values.h"

namespace kestrom::api {
namespace {

using json::Source;
using json::Value;

// Field readers that store into `target`.
template <class T, class R>
auto into(T& target, R read) {
  // The callback holds `target` by reference, so it must run while the struct it points into is
  // alive; every reader here calls `read` before returning its local. A failing `read` leaves
  // through `KESTROM_TRY` before anything is assigned.
  return [&target, read](const Value& v) -> Result<void> {
    target = KESTROM_TRY(read(v));
    return {};
  };
}
template <class T, class R>
auto into_optional(std::optional<T>& target, R read) {
  // The same as `into`, but for an optional target. A successful read always engages the optional.
  // A key the reader never visits leaves it empty, which is how absent optional members read back
  // as `std::nullopt`.
  return [&target, read](const Value& v) -> Result<void> {
    target = KESTROM_TRY(read(v));
    return {};
  };
}

// `json::as_integer` is a template, so these named wrappers give `into` a single callable. Values
// outside 0..255 fail here, so `feeBps` 256 or `percent` 256 is rejected.
Result<std::uint8_t> as_u8(const Value& v) {
  return json::as_integer<std::uint8_t>(v);
}
// Accepts 0..65535 only; a `slippageBps` of 70000 or -1 fails with an "expected u16" error.
Result<std::uint16_t> as_u16(const Value& v) {
  return json::as_integer<std::uint16_t>(v);
}

// Reads each array element as a step, in order. The first failing element stops the walk, and its
// error comes back with the element's index in the path, e.g. `routePlan[0].swapInfo`. A non-array
// value fails as "expected a sequence".
Result<core::RoutePlan> route_plan_from_value(const Value& v, Source source) {
  core::RoutePlan plan;
  KESTROM_TRY(json::for_each_element(v, [&](const Value& e) -> Result<void> {
    plan.push_back(KESTROM_TRY(route_plan_step_from_value(e, source)));
    return {};
  }));
  return plan;
}

// An empty plan writes `[]`. Each step goes through `route_plan_step_serialize`, so steps keep the
// same key order as top-level text.
void write_route_plan(json::Writer& out, const core::RoutePlan& plan) {
  out.begin_array();
  for (const core::RoutePlanStep& step : plan) route_plan_step_serialize(out, step);
  out.end_array();
}

// Every object of a value with its members in ascending key order (the last of repeated keys
// kept), as an ordered map holds them.
void sort_keys(Value& v) {
  // Arrays are walked so that objects nested inside them are sorted too; strings, numbers,
  // booleans and null return unchanged.
  if (v.is_array()) {
    for (Value& e : v.elements()) sort_keys(e);
    return;
  }
  if (!v.is_object()) return;
  Value::Object& members = v.members();
  // The sort is stable, so repeated keys keep their original relative order. That puts the last
  // occurrence last, which the dedupe loop below relies on.
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  Value::Object unique;
  for (json::Member& m : members) {
    // When a key repeats, the earlier member is dropped and the later one is kept. For example,
    // members `b:1, a:2, b:3` sort to `a:2, b:1, b:3` and end as `a:2, b:3`.
    if (!unique.empty() && unique.back().key == m.key) unique.pop_back();
    unique.push_back(std::move(m));
  }
  members = std::move(unique);
  // Recursion runs after the dedupe, so only surviving members' values are sorted.
  for (json::Member& m : members) sort_keys(m.value);
}

}  // namespace

// Writes the eight members in the same order that `swap_info_from_value` registers them. The array
// form reads values by position in that order, so the two orders must stay in step.
void swap_info_serialize(json::Writer& out, const core::SwapInfo& info) {
  out.begin_object();
  out.key("ammKey");
  write_pubkey(out, info.amm_key);
  out.member("label", info.label);
  out.key("inputMint");
  write_pubkey(out, info.input_mint);
  out.key("outputMint");
  write_pubkey(out, info.output_mint);
  out.key("inAmount");
  write_amount(out, info.in_amount);
  out.key("outAmount");
  write_amount(out, info.out_amount);
  out.key("feeAmount");
  write_amount(out, info.fee_amount);
  out.key("feeMint");
  write_pubkey(out, info.fee_mint);
  out.end_object();
}

// `percent` is written as a plain number, while the nested swap info writes amounts and keys as
// strings.
void route_plan_step_serialize(json::Writer& out, const core::RoutePlanStep& step) {
  out.begin_object().key("swapInfo");
  swap_info_serialize(out, step.swap_info);
  out.member("percent", step.percent).end_object();
}

void platform_fee_serialize(json::Writer& out, const core::PlatformFee& fee) {
  out.begin_object().key("amount");
  write_amount(out, fee.amount);
  out.member("feeBps", fee.fee_bps).end_object();
}

// `swapUsdValue` and `platformFee` write null when absent. The key itself is always present,
// unlike the two conditional keys of the quote answer.
void other_quote_amount_serialize(json::Writer& out, const core::OtherQuoteAmount& other) {
  out.begin_object().key("routePlan");
  write_route_plan(out, other.route_plan);
  out.key("swapUsdValue");
  write_optional(out, other.swap_usd_value, write_decimal);
  out.key("priceImpactPct");
  write_decimal(out, other.price_impact_pct);
  out.key("inAmount");
  write_amount(out, other.in_amount);
  out.key("outAmount");
  write_amount(out, other.out_amount);
  out.key("otherAmountThreshold");
  write_amount(out, other.other_amount_threshold);
  out.key("platformFee");
  write_optional(out, other.platform_fee, platform_fee_serialize);
  out.end_object();
}

void most_reliable_pool_quote_report_serialize(json::Writer& out,
                                               const core::MostReliablePoolQuoteReport& report) {
  // Each `info` entry becomes a string member of an inner object, wrapped in an outer object whose
  // only key is `info`.
  out.begin_object().key("info").begin_object();
  for (const auto& [key, value] : report.info) out.member(key, value);
  out.end_object().end_object();
}

// The key order matches the registration order in `quote_response_from_value`. That is why a
// written text's member values, taken in order, read back as the array form.
void quote_response_serialize(json::Writer& out, const core::QuoteResponse& q) {
  out.begin_object().key("inputMint");
  write_pubkey(out, q.input_mint);
  out.key("inAmount");
  write_amount(out, q.in_amount);
  out.key("outputMint");
  write_pubkey(out, q.output_mint);
  out.key("outAmount");
  write_amount(out, q.out_amount);
  out.key("otherAmountThreshold");
  write_amount(out, q.other_amount_threshold);
  out.key("swapMode");
  write_swap_mode(out, q.swap_mode);
  out.member("slippageBps", q.slippage_bps);
  // These two keys are omitted when absent rather than written as null. A full answer therefore
  // has 17, 18 or 19 members, depending on how many of them are set.
  if (q.computed_auto_slippage) out.member("computedAutoSlippage", *q.computed_auto_slippage);
  if (q.uses_quote_minimizing_slippage) {
    out.member("usesQuoteMinimizingSlippage", *q.uses_quote_minimizing_slippage);
  }
  out.key("platformFee");
  write_optional(out, q.platform_fee, platform_fee_serialize);
  out.key("priceImpactPct");
  write_decimal(out, q.price_impact_pct);
  out.key("routePlan");
  write_route_plan(out, q.route_plan);
  out.member("contextSlot", q.context_slot);
  out.member("timeTaken", q.time_taken);  // null when not finite
  out.key("swapUsdValue");
  write_optional(out, q.swap_usd_value, write_decimal);
  out.key("simplerRouteUsed");
  // A small lambda adapts a plain `bool` to the writer callback that `write_optional` expects.
  write_optional(out, q.simpler_route_used, [](json::Writer& w, bool b) { w.value(b); });
  out.key("mostReliableAmmsQuoteReport");
  write_optional(out, q.most_reliable_amms_quote_report, most_reliable_pool_quote_report_serialize);
  out.key("useIncurredSlippageForQuoting");
  write_optional(out, q.use_incurred_slippage_for_quoting,
                 [](json::Writer& w, bool b) { w.value(b); });
  out.key("otherRoutePlans");
  write_optional(out, q.other_route_plans,
                 [](json::Writer& w, const std::vector<core::OtherQuoteAmount>& plans) {
                   w.begin_array();
                   for (const core::OtherQuoteAmount& other : plans) {
                     other_quote_amount_serialize(w, other);
                   }
                   w.end_array();
                 });
  out.end_object();
}

void quoted_amounts_serialize(json::Writer& out,
                              const std::map<std::string, QuotedAmount>& quotes) {
  out.begin_object();
  for (const auto& [mint, quoted] : quotes) {
    out.key(mint).begin_object();
    // `QuotedAmount` has only two alternatives, so whichever `std::get` is chosen from `in` always
    // matches the held type. `in` also picks the key.
    const bool in = std::holds_alternative<QuotedInAmount>(quoted);
    out.key(in ? "inAmount" : "outAmount");
    const std::optional<std::uint64_t>& amount =
        in ? std::get<QuotedInAmount>(quoted).amount : std::get<QuotedOutAmount>(quoted).amount;
    // A mint with no quote writes `{"outAmount":null}` or `{"inAmount":null}`, keyed by its
    // alternative.
    write_optional(out, amount, write_amount);
    out.end_object();
  }
  out.end_object();
}

std::string quote_response_text(const core::QuoteResponse& response) {
  std::string text;
  // `reserve` only sets starting capacity; longer answers still grow `text` as needed.
  text.reserve(1024);
  json::Writer out(text);
  quote_response_serialize(out, response);
  return text;
}

json::Value quote_response_value(const core::QuoteResponse& response) {
  // The text form parsed back: the writer's output always parses.
  Result<Value> value = json::parse(quote_response_text(response));
  // If the parse fails, a default-constructed `Value` is returned instead of an error.
  if (!value) return Value();
  // Sorting happens after the parse, so a repeated key would keep its last value. The result
  // matches the test's expectation that keys come out in ascending byte order, with uppercase
  // before lowercase.
  sort_keys(*value);
  return *std::move(value);
}

// All eight keys are required. A missing one fails with "missing field", and a repeated one with
// "duplicate field".
Result<core::SwapInfo> swap_info_from_value(const Value& v, Source source) {
  core::SwapInfo info;
  KESTROM_TRY(json::ObjectReader("struct SwapInfo")
                  .required("ammKey", into(info.amm_key, pubkey_from_json))
                  .required("label",
                            [&](const Value& x) -> Result<void> {
                              // The string from `as_str` is copied into an owned `std::string`, so
                              // the record does not depend on `v` after reading.
                              info.label = std::string(KESTROM_TRY(json::as_str(x)));
                              return {};
                            })
                  .required("inputMint", into(info.input_mint, pubkey_from_json))
                  .required("outputMint", into(info.output_mint, pubkey_from_json))
                  .required("inAmount", into(info.in_amount, amount_from_json))
                  .required("outAmount", into(info.out_amount, amount_from_json))
                  .required("feeAmount", into(info.fee_amount, amount_from_json))
                  .required("feeMint", into(info.fee_mint, pubkey_from_json))
                  .read(v, source));
  return info;
}

Result<core::RoutePlanStep> route_plan_step_from_value(const Value& v, Source source) {
  core::RoutePlanStep step;
  KESTROM_TRY(json::ObjectReader("struct RoutePlanStep")
                  .required("swapInfo",
                            [&](const Value& x) -> Result<void> {
                              step.swap_info = KESTROM_TRY(swap_info_from_value(x, source));
                              return {};
                            })
                  .required("percent", into(step.percent, as_u8))
                  .read(v, source));
  return step;
}

Result<core::PlatformFee> platform_fee_from_value(const Value& v, Source source) {
  core::PlatformFee fee;
  KESTROM_TRY(json::ObjectReader("struct PlatformFee")
                  .required("amount", into(fee.amount, amount_from_json))
                  .required("feeBps", into(fee.fee_bps, as_u8))
                  .read(v, source));
  return fee;
}

Result<core::OtherQuoteAmount> other_quote_amount_from_value(const Value& v, Source source) {
  core::OtherQuoteAmount other;
  KESTROM_TRY(
      json::ObjectReader("struct OtherQuoteAmount")
          .required("routePlan",
                    [&](const Value& x) -> Result<void> {
                      // Any error inside the nested plan keeps its place in the path, e.g.
                      // `otherRoutePlans[0]` followed by the step's path.
                      other.route_plan = KESTROM_TRY(route_plan_from_value(x, source));
                      return {};
                    })
          .optional("swapUsdValue", into_optional(other.swap_usd_value, decimal_from_json))
          .required("priceImpactPct", into(other.price_impact_pct, decimal_from_json))
          .required("inAmount", into(other.in_amount, amount_from_json))
          .required("outAmount", into(other.out_amount, amount_from_json))
          .required("otherAmountThreshold", into(other.other_amount_threshold, amount_from_json))
          .optional("platformFee",
                    [&](const Value& x) -> Result<void> {
                      other.platform_fee = KESTROM_TRY(platform_fee_from_value(x, source));
                      return {};
                    })
          .read(v, source));
  return other;
}

Result<core::MostReliablePoolQuoteReport> most_reliable_pool_quote_report_from_value(
    const Value& v, Source source) {
  core::MostReliablePoolQuoteReport report;
  KESTROM_TRY(
      json::ObjectReader("struct MostReliablePoolQuoteReport")
          .required("info",
                    [&](const Value& x) -> Result<void> {
                      // The map check runs before the member loop, so an array here fails as
                      // "expected a map".
                      if (!x.is_object()) return fail(json::invalid_type(x, "a map"));
                      for (const json::Member& m : x.members()) {
                        auto text = json::as_str(m.value);
                        if (!text) {
                          // The error is placed just after the offending value and prefixed with
                          // the member key, giving paths such as
                          // `mostReliableAmmsQuoteReport.info.a`.
                          return fail(json::in_member(
                              json::at(std::move(text).error(), m.value.position_after()), m.key));
                        }
                        // A repeated key keeps its later value.
                        report.info.insert_or_assign(m.key, std::string(*text));
                      }
                      return {};
                    })
          .read(v, source));
  return report;
}

Result<core::QuoteResponse> quote_response_from_value(const Value& v, Source source) {
  core::QuoteResponse q;
  // Builds an optional-bool store callback, so the three optional flags share one reader. A
  // non-boolean such as `1` fails.
  const auto optional_bool = [](std::optional<bool>& target) {
    return into_optional(target, json::as_bool);
  };
  KESTROM_TRY(
      json::ObjectReader("struct QuoteResponse")
          .required("inputMint", into(q.input_mint, pubkey_from_json))
          .required("inAmount", into(q.in_amount, amount_from_json))
          .required("outputMint", into(q.output_mint, pubkey_from_json))
          .required("outAmount", into(q.out_amount, amount_from_json))
          .required("otherAmountThreshold", into(q.other_amount_threshold, amount_from_json))
          .required("swapMode", into(q.swap_mode, swap_mode_from_json))
          .required("slippageBps", into(q.slippage_bps, as_u16))
          .optional("computedAutoSlippage", into_optional(q.computed_auto_slippage, as_u16))
          .optional("usesQuoteMinimizingSlippage", optional_bool(q.uses_quote_minimizing_slippage))
          .optional("platformFee",
                    [&](const Value& x) -> Result<void> {
                      q.platform_fee = KESTROM_TRY(platform_fee_from_value(x, source));
                      return {};
                    })
          .required("priceImpactPct", into(q.price_impact_pct, decimal_from_json))
          .required("routePlan",
                    [&](const Value& x) -> Result<void> {
                      q.route_plan = KESTROM_TRY(route_plan_from_value(x, source));
                      return {};
                    })
          .defaulted("contextSlot", into(q.context_slot, json::as_u64))
          .defaulted("timeTaken", into(q.time_taken, json::as_f64))
          .optional("swapUsdValue", into_optional(q.swap_usd_value, decimal_from_json))
          .optional("simplerRouteUsed", optional_bool(q.simpler_route_used))
          .optional("mostReliableAmmsQuoteReport",
                    [&](const Value& x) -> Result<void> {
                      q.most_reliable_amms_quote_report =
                          KESTROM_TRY(most_reliable_pool_quote_report_from_value(x, source));
                      return {};
                    })
          .optional("useIncurredSlippageForQuoting",
                    optional_bool(q.use_incurred_slippage_for_quoting))
          .optional("otherRoutePlans",
                    [&](const Value& x) -> Result<void> {
                      // Elements are collected into a local vector and assigned only after every
                      // element has read.
                      std::vector<core::OtherQuoteAmount> plans;
                      KESTROM_TRY(json::for_each_element(x, [&](const Value& e) -> Result<void> {
                        plans.push_back(KESTROM_TRY(other_quote_amount_from_value(e, source)));
                        return {};
                      }));
                      q.other_route_plans = std::move(plans);
                      return {};
                    })
          .read(v, source));
  return q;
}

Result<core::QuoteResponse> quote_response_deserialize(std::string_view text) {
  // `read_text` takes the whole text. The lambda calls the reader with its default `Source::text`,
  // so errors carry text positions, and anything other than whitespace after the value fails as
  // trailing characters.
  return json::read_text(text, [](const Value& v) { return quote_response_from_value(v); });
}

}  // namespace kestrom::api
