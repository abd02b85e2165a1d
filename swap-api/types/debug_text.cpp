/*
 * Builds the log text of API records. A set of append overloads writes each field type into a
 * string, and DebugStruct chains those calls into "Name { field: value, ... }". Each public
 * debug_text lists a record's fields in a fixed order through DebugStruct. Nested records reach
 * append through a constrained template that calls their own debug_text, which lets records sit
 * inside lists and optionals. TransactionConfig is walked by for_each_option, so its field order
 * comes from that function rather than from this file.
 */
#include "swap-api/types/debug_text.h"

#include <algorithm>
#include <concepts>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/error.h"
#include "json/write.h"
#include "math/decimal.h"

namespace kestrom::api {
namespace {

// Every form is declared first, so that the templates below find each other's overloads.
void append(std::string& out, bool v);
void append(std::string& out, double v);
void append(std::string& out, const std::string& v);
void append(std::string& out, const solana::Pubkey& v);
void append(std::string& out, const math::Decimal& v);
void append(std::string& out, const json::Value& v);
void append(std::string& out, const std::map<std::string, std::string>& v);
void append(std::string& out, const core::LabelSet& v);
void append(std::string& out, const core::DexesSelection<std::string>& v);
void append(std::string& out, const amm::UiAccountData& data);
void append(std::string& out, PriorityLevel level);
template <class T>
void append(std::string& out, const std::optional<T>& v);
template <class T>
void append(std::string& out, const std::vector<T>& v);

void append(std::string& out, bool v) {
  out += v ? "true" : "false";
}
// Takes any integer type except bool; bool has its own overload, so it prints as true or false
// rather than 1 or 0.
template <std::integral T>
requires(!std::same_as<T, bool>) void append(std::string& out, T v) {
  // Widened, so that 8-bit values print as numbers.
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  fmt::format_to(std::back_inserter(out), "{}", static_cast<Wide>(v));
}
void append(std::string& out, double v) {
  // Doubles use the JSON float text, so 0.25 prints as 0.25.
  out += json::format_float(v);
}
void append(std::string& out, const std::string& v) {
  // Strings are wrapped in quotes with inner quotes escaped, so Raydium "CP" prints as "Raydium
  // \"CP\"".
  out += json::debug_quoted(v);
}
void append(std::string& out, const solana::Pubkey& v) {
  // Keys are written as bare base58, without quotes.
  v.append_base58(out);
}
void append(std::string& out, const math::Decimal& v) {
  // Decimals keep their scale, so 0.0012 stays 0.0012 and a value of 150 at scale 2 prints 1.50.
  out += v.to_string();
}
void append(std::string& out, const json::Value& v) {
  // Raw JSON values print compactly as JSON.
  out += json::to_string(v);
}

// Records with a text form of their own.
template <class T>
requires requires(const T& t) {
  debug_text(t);
}
// The requires clause admits only types for which a debug_text call compiles; this lets a
// RoutePlanStep inside a vector or a PlatformFee inside an optional print in its own form.
void append(std::string& out, const T& v) {
  out += debug_text(v);
}

template <class T>
void append(std::string& out, const std::optional<T>& v) {
  // Optionals nest with other forms, so an optional record reads Some(PlatformFee { ... }).
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  append(out, *v);
  out += ')';
}

template <class T>
void append(std::string& out, const std::vector<T>& v) {
  // Elements are separated by a comma and a space with no trailing separator, and an empty vector
  // gives [].
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ", ";
    append(out, v[i]);
  }
  out += ']';
}

// std::map iterates by key, so entries print sorted by key, with both keys and values quoted.
void append(std::string& out, const std::map<std::string, std::string>& v) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : v) {
    if (!first) out += ", ";
    first = false;
    append(out, key);
    out += ": ";
    append(out, value);
  }
  out += '}';
}

// A label set, in byte order so that equal sets log alike.
void append(std::string& out, const core::LabelSet& v) {
  // Views into the set's strings are sorted, so the set's own iteration order does not matter;
  // labels B and A print as {"A", "B"}.
  std::vector<std::string_view> labels(v.begin(), v.end());
  std::sort(labels.begin(), labels.end());
  out += '{';
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::debug_quoted(labels[i]);
  }
  out += '}';
}

void append(std::string& out, const core::DexesSelection<std::string>& v) {
  // Prints the kind, then the keys through whichever append overload matches their type.
  out += v.kind() == core::DexesSelection<std::string>::Kind::Include ? "Include(" : "Exclude(";
  append(out, v.keys());
  out += ')';
}

void append(std::string& out, const amm::UiAccountData& data) {
  // LegacyBinary and JsonParsed return early; only Binary falls through to the encoding lookup.
  // JsonParsed text is inserted as is, without quoting.
  switch (data.form) {
    case amm::UiAccountData::Form::LegacyBinary:
      out += "LegacyBinary(" + json::debug_quoted(data.text) + ")";
      return;
    case amm::UiAccountData::Form::JsonParsed:
      out += "Json(" + data.text + ")";
      return;
    case amm::UiAccountData::Form::Binary:
      break;
  }
  // Known encodings map to a capitalised name, so base64+zstd becomes Base64Zstd; an unknown
  // encoding is printed unchanged.
  static const std::map<std::string_view, std::string_view> kEncodings = {
      {"binary", "Binary"},
      {"base58", "Base58"},
      {"base64", "Base64"},
      {"jsonParsed", "JsonParsed"},
      {"base64+zstd", "Base64Zstd"}};
  const auto encoding = kEncodings.find(data.encoding);
  out += "Binary(" + json::debug_quoted(data.text) + ", " +
         std::string(encoding != kEncodings.end() ? encoding->second : data.encoding) + ")";
}

void append(std::string& out, PriorityLevel level) {
  // Indexed by the numeric value of level, so these names must stay in the same order as the
  // enumerators.
  static constexpr std::string_view kNames[] = {"Medium", "High", "VeryHigh"};
  out += kNames[static_cast<std::size_t>(level)];
}

// "Name { a: 1, b: 2 }".
class DebugStruct {
 public:
  // Starts the text as "Name {"; each field adds its own leading separator.
  explicit DebugStruct(std::string_view name) { out_ = std::string(name) + " {"; }
  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    // The first field is preceded by a space, and every later one by a comma and a space.
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    append(out_, value);
    return *this;
  }
  // With no fields the result is "Name {}"; otherwise the brace gets a leading space, as in
  // "PlatformFee { amount: 7, fee_bps: 20 }".
  std::string finish() { return out_ + (first_ ? "}" : " }"); }

 private:
  std::string out_;
  // Stays true until the first field is added, and chooses both the separators and the closing
  // form.
  bool first_ = true;
};

}  // namespace

std::string debug_text(amm::SwapMode mode) {
  // Prints the mode bare, as in ExactIn.
  return std::string(amm::to_string(mode));
}

// Fields appear in this fixed order, and the tests compare the whole text, so adding or reordering
// a field changes every logged request.
std::string debug_text(const core::QuoteRequest& r) {
  return DebugStruct("QuoteRequest")
      .field("input_mint", r.input_mint)
      .field("output_mint", r.output_mint)
      .field("amount", r.amount)
      .field("swap_mode", r.swap_mode)
      .field("slippage_bps", r.slippage_bps)
      .field("minimize_slippage", r.minimize_slippage)
      .field("platform_fee_bps", r.platform_fee_bps)
      .field("dexes_selection", r.dexes_selection)
      .field("experimental_dexes", r.experimental_dexes)
      .field("only_direct_routes", r.only_direct_routes)
      .field("as_legacy_transaction", r.as_legacy_transaction)
      .field("restrict_intermediate_tokens", r.restrict_intermediate_tokens)
      .field("max_accounts", r.max_accounts)
      .field("quote_type", r.quote_type)
      .field("routing_constraints", r.routing_constraints)
      .field("token_category_based_intermediate_tokens", r.token_category_based_intermediate_tokens)
      .field("prefer_simple_routing", r.prefer_simple_routing)
      .field("use_incurred_slippage_for_quoting", r.use_incurred_slippage_for_quoting)
      .field("get_top_number_of_quotes", r.get_top_number_of_quotes)
      // The handler sets it before the request is logged.
      .field("is_canary_or_preprod", std::optional<bool>(r.is_canary_or_preprod))
      .finish();
}

// Called directly and also through the constrained append, for swap_info inside each
// RoutePlanStep.
std::string debug_text(const core::SwapInfo& s) {
  return DebugStruct("SwapInfo")
      .field("amm_key", s.amm_key)
      .field("label", s.label)
      .field("input_mint", s.input_mint)
      .field("output_mint", s.output_mint)
      .field("in_amount", s.in_amount)
      .field("out_amount", s.out_amount)
      .field("fee_amount", s.fee_amount)
      .field("fee_mint", s.fee_mint)
      .finish();
}

std::string debug_text(const core::RoutePlanStep& s) {
  return DebugStruct("RoutePlanStep")
      .field("swap_info", s.swap_info)
      .field("percent", s.percent)
      .finish();
}

std::string debug_text(const core::PlatformFee& f) {
  return DebugStruct("PlatformFee").field("amount", f.amount).field("fee_bps", f.fee_bps).finish();
}

std::string debug_text(const core::OtherQuoteAmount& o) {
  return DebugStruct("OtherQuoteAmount")
      .field("route_plan", o.route_plan)
      .field("swap_usd_value", o.swap_usd_value)
      .field("price_impact_pct", o.price_impact_pct)
      .field("in_amount", o.in_amount)
      .field("out_amount", o.out_amount)
      .field("other_amount_threshold", o.other_amount_threshold)
      .field("platform_fee", o.platform_fee)
      .finish();
}

std::string debug_text(const core::MostReliablePoolQuoteReport& r) {
  return DebugStruct("MostReliablePoolQuoteReport").field("info", r.info).finish();
}

// route_plan and other_route_plans print each element through its own debug_text, inside brackets.
std::string debug_text(const core::QuoteResponse& q) {
  return DebugStruct("QuoteResponse")
      .field("input_mint", q.input_mint)
      .field("in_amount", q.in_amount)
      .field("output_mint", q.output_mint)
      .field("out_amount", q.out_amount)
      .field("other_amount_threshold", q.other_amount_threshold)
      .field("swap_mode", q.swap_mode)
      .field("slippage_bps", q.slippage_bps)
      .field("computed_auto_slippage", q.computed_auto_slippage)
      .field("uses_quote_minimizing_slippage", q.uses_quote_minimizing_slippage)
      .field("platform_fee", q.platform_fee)
      .field("price_impact_pct", q.price_impact_pct)
      .field("route_plan", q.route_plan)
      .field("context_slot", q.context_slot)
      .field("time_taken", q.time_taken)
      .field("swap_usd_value", q.swap_usd_value)
      .field("simpler_route_used", q.simpler_route_used)
      .field("most_reliable_amms_quote_report", q.most_reliable_amms_quote_report)
      .field("use_incurred_slippage_for_quoting", q.use_incurred_slippage_for_quoting)
      .field("other_route_plans", q.other_route_plans)
      .finish();
}

// Alternatives with one value print as Name(value), those with several members as a DebugStruct,
// and Auto by its name alone; the final else catches every remaining alternative and prints
// Disabled.
std::string debug_text(const PrioritizationFeeLamports& fee) {
  using Fee = PrioritizationFeeLamports;
  return std::visit(
      [](const auto& f) -> std::string {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, Fee::AutoMultiplier>) {
          return fmt::format("AutoMultiplier({})", f.multiplier);
        } else if constexpr (std::is_same_v<T, Fee::JitoTipLamports>) {
          return fmt::format("JitoTipLamports({})", f.lamports);
        } else if constexpr (std::is_same_v<T, Fee::PriorityLevelWithMaxLamports>) {
          return DebugStruct("PriorityLevelWithMaxLamports")
              .field("priority_level", f.priority_level)
              .field("max_lamports", f.max_lamports)
              .field("global", f.global)
              .finish();
        } else if constexpr (std::is_same_v<T, Fee::JitoTipLamportsWithPayer>) {
          return DebugStruct("JitoTipLamportsWithPayer")
              .field("lamports", f.lamports)
              .field("payer", f.payer)
              .finish();
        } else if constexpr (std::is_same_v<T, Fee::Auto>) {
          return "Auto";
        } else if constexpr (std::is_same_v<T, Fee::Lamports>) {
          return fmt::format("Lamports({})", f.lamports);
        } else {
          return "Disabled";
        }
      },
      fee.value);
}

std::string debug_text(const ComputeUnitPriceMicroLamports& price) {
  // Only the MicroLamports alternative carries a number; any other alternative prints as Auto.
  if (const auto* micro = std::get_if<ComputeUnitPriceMicroLamports::MicroLamports>(&price.value)) {
    return fmt::format("MicroLamports({})", micro->micro_lamports);
  }
  return "Auto";
}

std::string debug_text(const DynamicSlippageSettings& s) {
  return DebugStruct("DynamicSlippageSettings")
      .field("min_bps", s.min_bps)
      .field("max_bps", s.max_bps)
      .finish();
}

std::string debug_text(const DynamicSlippageReport& r) {
  // Delegates to core, so the report's text form is defined there.
  return core::dynamic_slippage_report_text(r);
}

std::string debug_text(FeeMint fee_mint) {
  return std::string(to_string(fee_mint));
}

// Builds the nested UiAccount form here. pubkey goes through debug_quoted and so prints quoted,
// while params goes through append, so an empty one prints None.
std::string debug_text(const amm::KeyedUiAccount& k) {
  const amm::UiAccount& a = k.account;
  const std::string account = DebugStruct("UiAccount")
                                  .field("lamports", a.lamports)
                                  .field("data", a.data)
                                  .field("owner", a.owner)
                                  .field("executable", a.executable)
                                  .field("rent_epoch", a.rent_epoch)
                                  .field("space", a.space)
                                  .finish();
  std::string text = "KeyedUiAccount { pubkey: " + json::debug_quoted(k.pubkey) +
                     ", ui_account: " + account + ", params: ";
  append(text, k.params);
  return text + " }";
}

std::string debug_text(const TransactionConfig& config) {
  DebugStruct text("TransactionConfig");
  // for_each_option supplies each member and its name; only the second name argument is used, and
  // each member reaches append by its type.
  for_each_option(config, [&](std::string_view, std::string_view name, const auto& member) {
    text.field(name, member);
  });
  return text.finish();
}

}  // namespace kestrom::api
