/*
 * Tests the quote-answer JSON functions in four ways: exact writer output, round trips through the
 * text, value and array forms, lenient reads with defaults, and exact error messages for malformed
 * input. `quote17` leaves both conditionally-written keys absent; `quote18` and `quote19` add one
 * and then both on top of it. `ROUTE_STEP` and `TEXT17` hold the writer's expected bytes for those
 * fixtures. `quote_with` builds minimal answer texts with chosen members replaced, removed or
 * appended, and `error_of` turns a read result into its path-prefixed message without positions.
 */
#include "swap-api/types/quote_response_json.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/error.h"
#include "json/parse.h"

namespace kestrom::api {
namespace {

using amm::SwapMode;
using core::QuoteResponse;
using math::Decimal;
using solana::Pubkey;

constexpr std::string_view SOL = "So11111111111111111111111111111111111111112";
constexpr std::string_view USDC = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
constexpr std::string_view SYSTEM = "11111111111111111111111111111111";

// Builds key fixtures without validation; the named constants serve as mints and the amm key.
Pubkey key(std::string_view text) {
  return Pubkey::from_str_unchecked(text);
}

// The mantissa scaled down by `scale` digits: `dec(-150, 2)` is -1.50 and `dec(0, 2)` is 0.00. The
// result of `try_new` is dereferenced directly, so only valid arguments may be passed.
Decimal dec(std::int64_t mantissa, std::uint32_t scale) {
  return *Decimal::try_new(mantissa, scale);
}

core::SwapInfo swap_info() {
  // A label with every kind of character the writer treats apart.
  return {key(SYSTEM), "Orca \"V2\"\\\n\x01\x1f\xc3\xa9", key(SOL), key(USDC), 1000, 7, 0,
          key(SOL)};
}

// Both optional keys absent: 17 keys.
QuoteResponse quote17() {
  // `swap_mode` is not set here, so it keeps its default; `TEXT17` expects "ExactIn".
  QuoteResponse q;
  q.input_mint = key(SOL);
  q.in_amount = 1000;
  q.output_mint = key(USDC);
  // The largest u64 checks that amounts are written as full decimal strings:
  // "18446744073709551615".
  q.out_amount = std::numeric_limits<std::uint64_t>::max();
  q.other_amount_threshold = 0;
  q.slippage_bps = 50;
  // The scale is kept in the text, so `dec(0, 2)` writes "0.00" and `dec(5, 3)` below writes
  // "0.005".
  q.price_impact_pct = dec(0, 2);
  q.route_plan = {{swap_info(), 100}};
  q.time_taken = 0.0125;
  q.swap_usd_value = dec(5, 3);
  q.simpler_route_used = false;
  // An engaged but empty vector writes `[]`, while an absent one would write null. This keeps it
  // distinct from the nulls of the other unset optionals.
  q.other_route_plans = std::vector<core::OtherQuoteAmount>{};
  return q;
}

const std::string ROUTE_STEP = fmt::format(
    R"({{"swapInfo":{{"ammKey":"{}","label":"Orca \"V2\"\\\n\u0001\u001f)"
    "\xc3\xa9"
    R"(","inputMint":"{}","outputMint":"{}","inAmount":"1000","outAmount":"7","feeAmount":"0",)"
    R"("feeMint":"{}"}},"percent":100}})",
    SYSTEM, SOL, USDC, SOL);

// The expected text has 17 members: there is no `computedAutoSlippage` or
// `usesQuoteMinimizingSlippage`, while the other unset optionals appear as null.
const std::string TEXT17 = fmt::format(
    R"({{"inputMint":"{}","inAmount":"1000","outputMint":"{}",)"
    R"("outAmount":"18446744073709551615","otherAmountThreshold":"0","swapMode":"ExactIn",)"
    R"("slippageBps":50,"platformFee":null,"priceImpactPct":"0.00","routePlan":[{}],)"
    R"("contextSlot":0,"timeTaken":0.0125,"swapUsdValue":"0.005","simplerRouteUsed":false,)"
    R"("mostReliableAmmsQuoteReport":null,"useIncurredSlippageForQuoting":null,)"
    R"("otherRoutePlans":[]}})",
    SOL, USDC, ROUTE_STEP);

// Sets every optional, giving 19 members. It also changes the swap mode and slot, so those fields
// take non-default values in the round trip.
QuoteResponse quote19() {
  QuoteResponse q = quote17();
  q.swap_mode = SwapMode::ExactOut;
  q.computed_auto_slippage = 30;
  q.uses_quote_minimizing_slippage = true;
  q.platform_fee = core::PlatformFee{5, 20};
  q.context_slot = 123456789;
  q.most_reliable_amms_quote_report = core::MostReliablePoolQuoteReport{{{"a", "b\"c"}}};
  q.use_incurred_slippage_for_quoting = true;
  // In field order: a 60 percent step, no USD value, -1.50 impact, amounts 1, 2 and 3, and a fee
  // with the largest u8 `feeBps`.
  q.other_route_plans = std::vector<core::OtherQuoteAmount>{
      {{{swap_info(), 60}}, std::nullopt, dec(-150, 2), 1, 2, 3, core::PlatformFee{0, 255}}};
  return q;
}

TEST(QuoteResponseJson, ExactTextAndRoundTripWith17To19Keys) {
  const QuoteResponse q17 = quote17();
  EXPECT_EQ(quote_response_text(q17), TEXT17);

  const QuoteResponse q19 = quote19();
  const std::string text19 = quote_response_text(q19);
  // The two conditional keys must sit between `slippageBps` and `platformFee`, matching the
  // writer's order.
  EXPECT_NE(text19.find(R"("slippageBps":50,"computedAutoSlippage":30,)"
                        R"("usesQuoteMinimizingSlippage":true,"platformFee":{"amount":"5",)"
                        R"("feeBps":20},"priceImpactPct")"),
            std::string::npos)
      << text19;
  EXPECT_NE(text19.find(R"("mostReliableAmmsQuoteReport":{"info":{"a":"b\"c"}})"),
            std::string::npos);
  EXPECT_NE(
      text19.find(R"("otherRoutePlans":[{"routePlan":[)" +
                  fmt::format("{}", std::string_view(ROUTE_STEP).substr(0, ROUTE_STEP.size() - 4)) +
                  R"(60}],"swapUsdValue":null,"priceImpactPct":"-1.50","inAmount":"1",)"
                  R"("outAmount":"2","otherAmountThreshold":"3",)"
                  R"("platformFee":{"amount":"0","feeBps":255}}]})"),
      std::string::npos)
      << text19;

  QuoteResponse q18 = q17;
  // Only `usesQuoteMinimizingSlippage` is set, so the answer has 18 members, and `false` is still
  // written because the optional is engaged.
  q18.uses_quote_minimizing_slippage = false;
  const std::string text18 = quote_response_text(q18);
  EXPECT_NE(text18.find(R"("slippageBps":50,"usesQuoteMinimizingSlippage":false,"platformFee")"),
            std::string::npos);

  for (const QuoteResponse& q : {q17, q18, q19}) {
    const std::string text = quote_response_text(q);
    const Result<json::Value> parsed = json::parse(text);
    ASSERT_TRUE(parsed);
    const Result<QuoteResponse> back = quote_response_deserialize(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, q);
    // The array form of the same values reads to the same record.
    json::Value array = json::Value::array();
    // Member values are taken in text order. Because the writer's order equals the reader's order,
    // this gives the positional array form of the same record.
    for (const json::Member& m : parsed->members()) array.push_back(m.value);
    if (parsed->members().size() == 17) {
      // The two left-out members stand in the array as null.
      auto& e = array.elements();
      // Index 7 follows `slippageBps` (`inputMint` is 0, …, `slippageBps` is 6), so the two nulls
      // fill the `computedAutoSlippage` and `usesQuoteMinimizingSlippage` positions. The array
      // then has 19 elements.
      e.insert(e.begin() + 7, 2, json::Value());
    }
    // Only `quote18` matches this condition. It has 18 members, with `computedAutoSlippage`
    // missing before `usesQuoteMinimizingSlippage`, so its array would be one short with values in
    // the wrong positions, and the array check is skipped for it.
    if (!q.computed_auto_slippage && q.uses_quote_minimizing_slippage) continue;
    EXPECT_EQ(quote_response_deserialize(json::to_string(array)), q);
  }
  EXPECT_EQ(json::parse(quote_response_text(q17))->members().size(), 17U);
  EXPECT_EQ(json::parse(text18)->members().size(), 18U);
  EXPECT_EQ(json::parse(text19)->members().size(), 19U);
}

TEST(QuoteResponseJson, NonFiniteTimeIsNull) {
  QuoteResponse q = quote17();
  // Infinity is checked in the text form, and NaN below in the value form; both become null.
  q.time_taken = std::numeric_limits<double>::infinity();
  EXPECT_NE(quote_response_text(q).find(R"("timeTaken":null,)"), std::string::npos);
  q.time_taken = std::nan("");
  EXPECT_TRUE(quote_response_value(q).find("timeTaken")->is_null());
  // A null time does not read back.
  EXPECT_FALSE(quote_response_deserialize(quote_response_text(q)));
}

std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> keys;
  for (const json::Member& m : v.members()) keys.push_back(m.key);
  return keys;
}

TEST(QuoteResponseJson, ValueFormSortsEveryObjectsKeys) {
  QuoteResponse q = quote19();
  // Mixed-case keys check the sort order: bytes order "B" before "a" before "b".
  q.most_reliable_amms_quote_report->info = {{"b", "1"}, {"B", "2"}, {"a", "3"}};
  const json::Value v = quote_response_value(q);
  EXPECT_EQ(keys_of(v),
            (std::vector<std::string>{
                "computedAutoSlippage", "contextSlot", "inAmount", "inputMint",
                "mostReliableAmmsQuoteReport", "otherAmountThreshold", "otherRoutePlans",
                "outAmount", "outputMint", "platformFee", "priceImpactPct", "routePlan",
                "simplerRouteUsed", "slippageBps", "swapMode", "swapUsdValue", "timeTaken",
                "useIncurredSlippageForQuoting", "usesQuoteMinimizingSlippage"}));
  const json::Value& step = v.find("routePlan")->elements()[0];
  EXPECT_EQ(keys_of(step), (std::vector<std::string>{"percent", "swapInfo"}));
  EXPECT_EQ(keys_of(*step.find("swapInfo")),
            (std::vector<std::string>{"ammKey", "feeAmount", "feeMint", "inAmount", "inputMint",
                                      "label", "outAmount", "outputMint"}));
  EXPECT_EQ(keys_of(*v.find("mostReliableAmmsQuoteReport")->find("info")),
            (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(
      keys_of(v.find("otherRoutePlans")->elements()[0]),
      (std::vector<std::string>{"inAmount", "otherAmountThreshold", "outAmount", "platformFee",
                                "priceImpactPct", "routePlan", "swapUsdValue"}));
  // Same value forms as the text: amounts and decimals strings, numbers for the rest.
  EXPECT_EQ(json::to_string(*v.find("priceImpactPct")), "\"0.00\"");
  EXPECT_EQ(json::to_string(*v.find("contextSlot")), "123456789");
  // The sorted value reads back to the same record, because the object reader takes keys in any
  // order. `Source::value` marks errors as coming from a parsed value rather than text.
  EXPECT_EQ(quote_response_from_value(v, json::Source::value), q);
}

// The minimal quote's members, changed by `edits`: a value replaces the member's, "" removes
// it, a key not there is added at the end.
std::string quote_with(std::vector<std::pair<std::string, std::string>> edits) {
  // These nine members are the required set. `contextSlot` and `timeTaken` are left out so that
  // their defaults get exercised.
  std::vector<std::pair<std::string, std::string>> members = {
      {"inputMint", fmt::format("\"{}\"", SOL)},
      {"inAmount", "\"5\""},
      {"outputMint", fmt::format("\"{}\"", USDC)},
      {"outAmount", "\"4\""},
      {"otherAmountThreshold", "\"3\""},
      {"swapMode", "\"ExactIn\""},
      {"slippageBps", "50"},
      {"priceImpactPct", "\"0\""},
      {"routePlan", "[]"}};
  // Edits apply in order: replace an existing key, remove it with "", or append an unknown key
  // with whatever text is given. For example, `{"routePlan", ""}` followed by `{"routePlan",
  // "[]"}` moves `routePlan` to the end.
  for (auto& [k, v] : edits) {
    auto it = std::find_if(members.begin(), members.end(), [&](auto& m) { return m.first == k; });
    if (it == members.end()) {
      members.emplace_back(k, v);
    } else if (v.empty()) {
      members.erase(it);
    } else {
      it->second = v;
    }
  }
  std::string text = "{";
  for (const auto& [k, v] : members)
    text += fmt::format("{}\"{}\":{}", text.size() > 1 ? "," : "", k, v);
  return text + "}";
}

std::string error_of(std::string_view text) {
  const Result<QuoteResponse> r = quote_response_deserialize(text);
  // The position is stripped so that expected messages don't depend on column numbers; "<ok>"
  // marks a successful read.
  return r ? "<ok>" : json::message_with_path(json::without_position(r.error()));
}

TEST(QuoteResponseJson, ReadsLenientFormsAndDefaults) {
  const Result<QuoteResponse> minimal = quote_response_deserialize(quote_with({}));
  ASSERT_TRUE(minimal) << minimal.error().message();
  // `contextSlot` and `timeTaken` are absent from the minimal text, so they take their 0 defaults.
  EXPECT_EQ(minimal->context_slot, 0U);
  EXPECT_EQ(minimal->time_taken, 0.0);
  EXPECT_FALSE(minimal->platform_fee || minimal->swap_usd_value || minimal->simpler_route_used ||
               minimal->other_route_plans || minimal->computed_auto_slippage);

  // A leading "+" and leading zeros are accepted in amount strings, and `swapMode` may come as a
  // single-key object. Unknown keys `priceImpact`, `in_amount` and the step's `extra` are skipped,
  // however deeply they nest, and `percent` takes its u8 maximum of 255.
  const auto r = quote_response_deserialize(quote_with(
      {{"inAmount", "\"+5\""},
       {"outAmount", "\"007\""},
       {"otherAmountThreshold", "\"18446744073709551615\""},
       {"swapMode", R"({"ExactOut":null})"},
       {"platformFee", "null"},
       {"priceImpact", R"({"nested":[1,{"x":null}]})"},
       {"in_amount", "5"},
       {"routePlan", fmt::format(R"([{{"extra":{{"a":1}},"swapInfo":{},"percent":255}}])",
                                 ROUTE_STEP.substr(12, ROUTE_STEP.find(",\"percent\"") - 12))}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->in_amount, 5U);
  EXPECT_EQ(r->out_amount, 7U);
  EXPECT_EQ(r->other_amount_threshold, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r->swap_mode, SwapMode::ExactOut);
  ASSERT_EQ(r->route_plan.size(), 1U);
  EXPECT_EQ(r->route_plan[0], (core::RoutePlanStep{swap_info(), 255}));

  // A decimal as plain text, exponent text or number reads the same value.
  for (std::string_view impact : {"\"0.0012\"", "0.0012", "\"1.2e-3\"", "1.2e-3"}) {
    const auto d =
        quote_response_deserialize(quote_with({{"priceImpactPct", std::string(impact)}}));
    ASSERT_TRUE(d) << impact << ": " << d.error().message();
    EXPECT_EQ(d->price_impact_pct, dec(12, 4)) << impact;
  }
  EXPECT_EQ(quote_response_deserialize(quote_with({{"swapUsdValue", "-3"}}))->swap_usd_value,
            dec(-3, 0));

  // A float reads through its shortest plain text, which fixes the decimal's scale; digits past
  // the 28th fractional one round away, so a float that small reads as an unsigned 0.
  const std::pair<std::string_view, std::string_view> floats[] = {
      {"1.0", "1"},
      {"2e3", "2000"},
      {"-0.0", "0"},
      {"0.1", "0.1"},
      {"-2.50", "-2.5"},
      {"1.5e-7", "0.00000015"},
      {"1e-30", "0.0000000000000000000000000000"},
      {"-1e-30", "0.0000000000000000000000000000"},
      {"1e-28", "0.0000000000000000000000000001"},
  };
  for (const auto& [number, text] : floats) {
    const auto d = quote_response_deserialize(quote_with({{"swapUsdValue", std::string(number)}}));
    ASSERT_TRUE(d) << number << ": " << d.error().message();
    ASSERT_TRUE(d->swap_usd_value) << number;
    EXPECT_EQ(d->swap_usd_value->to_string(), text) << number;
  }
}

TEST(QuoteResponseJson, Faults) {
  // The swap info lacks `label`, so the error path runs through `routePlan[0].swapInfo`, and the
  // key that is reported missing is `label`.
  const std::string bad_step = fmt::format(
      R"([{{"swapInfo":{{"ammKey":"{0}","inputMint":"{0}","outputMint":"{0}","inAmount":"1",)"
      R"("outAmount":"1","feeAmount":"1"}},"percent":1}}])",
      SOL);
  // Each pair is an input text and its exact message. In the array cases, `contextSlot` and
  // `timeTaken` at positions 12 and 13 may be missing. A 12- or 14-element array therefore reports
  // position 14, `swapUsdValue`, while 2 elements report position 2. Nineteen elements with
  // trailing nulls read, and a twentieth element fails as trailing characters.
  const std::pair<std::string, std::string> cases[] = {
      {"5", "invalid type: integer `5`, expected struct QuoteResponse"},
      {quote_with({{"inAmount", "5"}}), "inAmount: invalid type: integer `5`, expected a string"},
      {quote_with({{"inAmount", "\"\""}}), "inAmount: Parse error: ParseIntError { kind: Empty }"},
      {quote_with({{"inAmount", "\"-5\""}}),
       "inAmount: Parse error: ParseIntError { kind: InvalidDigit }"},
      {quote_with({{"inAmount", "\"5.0\""}}),
       "inAmount: Parse error: ParseIntError { kind: InvalidDigit }"},
      {quote_with({{"outAmount", "\"18446744073709551616\""}}),
       "outAmount: Parse error: ParseIntError { kind: PosOverflow }"},
      {quote_with({{"inputMint", "\"" + std::string(45, '1') + "\""}}),
       "inputMint: Parse error: WrongSize"},
      {quote_with({{"inputMint", "\"\""}}), "inputMint: Parse error: WrongSize"},
      {quote_with({{"outputMint", "\"0OIl\""}}), "outputMint: Parse error: Invalid"},
      {quote_with({{"swapMode", "\"exactIn\""}}),
       "swapMode: unknown variant `exactIn`, expected `ExactIn` or `ExactOut`"},
      {quote_with({{"slippageBps", "70000"}}),
       "slippageBps: invalid value: integer `70000`, expected u16"},
      {quote_with({{"slippageBps", "-1"}}),
       "slippageBps: invalid value: integer `-1`, expected u16"},
      {quote_with({{"priceImpactPct", "\"abc\""}}),
       "priceImpactPct: invalid value: string \"abc\", expected a Decimal type representing a "
       "fixed-point number"},
      {quote_with({{"priceImpactPct", "true"}}),
       "priceImpactPct: invalid type: boolean `true`, expected a Decimal type representing a "
       "fixed-point number"},
      {quote_with({{"priceImpactPct", ""}}), "missing field `priceImpactPct`"},
      {quote_with({{"inAmount", ""}, {"in_amount", "\"5\""}}), "missing field `inAmount`"},
      {quote_with({{"timeTaken", "null"}}), "timeTaken: invalid type: null, expected f64"},
      {quote_with({{"simplerRouteUsed", "1"}}),
       "simplerRouteUsed: invalid type: integer `1`, expected a boolean"},
      {quote_with({{"routePlan ", "[]"}, {"routePlan", ""}, {"routePlan", "[]"}}), "<ok>"},
      {quote_with({}).insert(1, R"("routePlan":[],)"), "duplicate field `routePlan`"},
      {quote_with({{"routePlan", "{}"}}), "routePlan: invalid type: map, expected a sequence"},
      {quote_with({{"routePlan", bad_step}}), "routePlan[0].swapInfo: missing field `label`"},
      {quote_with({{"routePlan", R"([{"swapInfo":null,"percent":1}])"}}),
       "routePlan[0].swapInfo: invalid type: null, expected struct SwapInfo"},
      {quote_with({{"platformFee", R"({"amount":"1","amount":"1","feeBps":1})"}}),
       "platformFee: duplicate field `amount`"},
      {quote_with({{"platformFee", R"({"feeBps":1})"}}), "platformFee: missing field `amount`"},
      {quote_with({{"platformFee", R"(["1",256])"}}),
       "platformFee[1]: invalid value: integer `256`, expected u8"},
      {quote_with({{"mostReliableAmmsQuoteReport", R"({"info":[]})"}}),
       "mostReliableAmmsQuoteReport.info: invalid type: sequence, expected a map"},
      {quote_with({{"mostReliableAmmsQuoteReport", R"({"info":{"a":1}})"}}),
       "mostReliableAmmsQuoteReport.info.a: invalid type: integer `1`, expected a string"},
      {quote_with({{"otherRoutePlans", R"([{"routePlan":[]}])"}}),
       "otherRoutePlans[0]: missing field `priceImpactPct`"},
      // Array forms: a short array names the first missing position; contextSlot and timeTaken
      // have defaults.
      {fmt::format(R"(["{}","5"])", SOL),
       "invalid length 2, expected struct QuoteResponse with 19 elements"},
      {fmt::format(R"(["{}","5","{}","4","3","ExactIn",50,null,null,null,"0",[]])", SOL, USDC),
       "invalid length 14, expected struct QuoteResponse with 19 elements"},
      {fmt::format(R"(["{}","5","{}","4","3","ExactIn",50,null,null,null,"0",[],1,2.5])", SOL,
                   USDC),
       "invalid length 14, expected struct QuoteResponse with 19 elements"},
      {fmt::format(R"(["{}","5","{}","4","3","ExactIn",50,null,null,null,"0",[],1,2.5,null,null,)"
                   R"(null,null,null])",
                   SOL, USDC),
       "<ok>"},
      {fmt::format(R"(["{}","5","{}","4","3","ExactIn",50,null,null,null,"0",[],1,2.5,null,null,)"
                   R"(null,null,null,null])",
                   SOL, USDC),
       "trailing characters"},
      {quote_with({{"routePlan", R"([[[],1]])"}}),
       "routePlan[0][0]: invalid length 0, expected struct SwapInfo with 8 elements"},
      {quote_with({{"mostReliableAmmsQuoteReport", "[]"}}),
       "mostReliableAmmsQuoteReport: invalid length 0, expected struct "
       "MostReliablePoolQuoteReport with 1 element"},
  };
  // Each case's text is printed on failure, so a mismatched message shows which input caused it.
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;

  // A whole answer may be followed by whitespace only.
  EXPECT_TRUE(quote_response_deserialize(quote_with({}) + " \r\n\t"));
  // The `{}` starts right after the valid answer, so its 1-based column is the answer's length
  // plus one.
  EXPECT_EQ(quote_response_deserialize(quote_with({}) + "{}").error().message(),
            fmt::format("trailing characters at line 1 column {}", quote_with({}).size() + 1));
  // Cutting the text at 40 characters leaves it unterminated, so the read must fail.
  EXPECT_FALSE(quote_response_deserialize(quote_with({}).substr(0, 40)));
}

TEST(QuoteResponseJson, QuotedAmounts) {
  std::string text;
  json::Writer out(text);
  // Map order puts `a"` first. Its quote is escaped in the key, the in-amount of 0 is written as
  // "0", and the absent out-amount of `b` is written as null.
  quoted_amounts_serialize(out, {{"a\"", QuotedInAmount{0}},
                                 {"b", QuotedOutAmount{std::nullopt}},
                                 {"c", QuotedOutAmount{18446744073709551615ULL}}});
  EXPECT_EQ(text, R"({"a\"":{"inAmount":"0"},"b":{"outAmount":null},)"
                  R"("c":{"outAmount":"18446744073709551615"}})");
  text.clear();
  json::Writer empty(text);
  // An empty map still writes an object, `{}`, rather than nothing.
  quoted_amounts_serialize(empty, {});
  EXPECT_EQ(text, "{}");
}

}  // namespace
}  // namespace kestrom::api
