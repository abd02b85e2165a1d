/*
 * Checks that the three body readers accept both objects and positional arrays, and that each
 * rejected body gives exactly the expected message. Each message holds the failing value's path
 * and its line and column. `error_of` turns any result into one comparable text, so one EXPECT_EQ
 * covers both an unexpected success and a wrong message.
 */
#include "swap-api/types/request_bodies.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/error.h"
#include "json/parse.h"

namespace kestrom::api {
namespace {

constexpr std::string_view SOL = "So11111111111111111111111111111111111111112";
constexpr std::string_view USDC = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";

template <class T>
std::string error_of(const Result<T>& r) {
  // A success gives "<ok>", so a body that reads when it should fail shows up in the comparison
  // instead of being skipped.
  return r ? "<ok>" : json::message_with_path(r.error());
}

TEST(QuoteMultipleOutputMintsRequest, ReadsObjectsAndArrays) {
  const auto minimal = quote_multiple_output_mints_request_deserialize(fmt::format(
      R"({{"amount":"+1000","inputMint":"{}","slippageBps":[1,{{}}]}} trailing text)", SOL));
  ASSERT_TRUE(minimal) << error_of(minimal);
  EXPECT_EQ(minimal->input_mint, Pubkey::from_str_unchecked(SOL));
  EXPECT_EQ(minimal->amount, 1000u);
  EXPECT_FALSE(minimal->output_mints);
  EXPECT_FALSE(minimal->swap_mode);

  const auto full = quote_multiple_output_mints_request_deserialize(fmt::format(
      R"({{"inputMint":"{}","outputMints":["{}","not a key"],"amount":"5","swapMode":"ExactOut",)"
      R"("restrictIntermediateTokens":false,"tokenCategoryBasedIntermediateTokens":null}})",
      SOL, USDC));
  ASSERT_TRUE(full) << error_of(full);
  // Output mints stay as given, so "not a key" is kept next to a real key.
  EXPECT_EQ(full->output_mints, (std::vector<std::string>{std::string(USDC), "not a key"}));
  EXPECT_EQ(full->swap_mode, SwapMode::ExactOut);
  EXPECT_EQ(full->restrict_intermediate_tokens, false);
  // Null for an optional flag reads as absent, not as false.
  EXPECT_FALSE(full->token_category_based_intermediate_tokens);

  const auto array = quote_multiple_output_mints_request_deserialize(
      fmt::format(R"(["{}",null,"7",null,null,null])", SOL));
  ASSERT_TRUE(array) << error_of(array);
  EXPECT_EQ(array->amount, 7u);
}

// A missing field is reported where its object closes: for "{}" that is the `}` at column 2.
TEST(RequestBodies, FaultsWithTheirPathsAndPlaces) {
  const std::string mint = fmt::format(R"("inputMint":"{}")", SOL);
  const std::pair<std::string, std::string> multiple[] = {
      {"{}", "missing field `inputMint` at line 1 column 2"},
      {"{" + mint + "}", "missing field `amount` at line 1 column 59"},
      {"{" + mint + R"(,"amount":1000})",
       "amount: invalid type: integer `1000`, expected a string at line 1 column 72"},
      {"{" + mint + R"(,"amount":"1000.5"})",
       "amount: Parse error: ParseIntError { kind: InvalidDigit } at line 1 column 76"},
      {"{" + mint + R"(,"amount":""})",
       "amount: Parse error: ParseIntError { kind: Empty } at line 1 column 70"},
      {"{" + mint + R"(,"amount":"1","outputMints":["a",5]})",
       "outputMints[1]: invalid type: integer `5`, expected a string at line 1 column 92"},
      {"{" + mint + R"(,"amount":"1","outputMints":"a"})",
       "outputMints: invalid type: string \"a\", expected a sequence at line 1 column 89"},
      {"{" + mint + "," + mint + "}", "duplicate field `inputMint` at line 1 column 70"},
      {"{" + mint + R"(,"amount":"1","swapMode":"exactIn"})",
       "swapMode: unknown variant `exactIn`, expected `ExactIn` or `ExactOut` at line 1 column "
       "92"},
      {"{" + mint + R"(,"amount":"1","restrictIntermediateTokens":1})",
       "restrictIntermediateTokens: invalid type: integer `1`, expected a boolean at line 1 "
       "column 102"},
      {fmt::format(R"(["{}",null,"7",null,null])", SOL),
       "invalid length 5, expected struct QuoteMultipleOutputMintsRequest with 6 elements at line "
       "1 column 66"},
      {"5",
       "invalid type: integer `5`, expected struct QuoteMultipleOutputMintsRequest at line 1 "
       "column 1"},
      {R"({"inputMint":"0OIl"})", "inputMint: Parse error: Invalid at line 1 column 19"},
      {fmt::format(R"({{"inputMint":"{}11"}})", SOL),
       "inputMint: Parse error: WrongSize at line 1 column 60"},
      // The body is read as it is parsed: a fault before a syntax error wins, a syntax error
      // before any fault wins.
      {fmt::format(R"({{"amount":7, "inputMint":"{}", )", SOL),
       "amount: invalid type: integer `7`, expected a string at line 1 column 11"},
      {fmt::format(R"({{"inputMint":"{}", "amount":"1" ])", SOL),
       "expected `,` or `}` at line 1 column 74"},
  };
  // The body is printed on failure, so a mismatch shows which input gave it.
  for (const auto& [body, expected] : multiple) {
    EXPECT_EQ(error_of(quote_multiple_output_mints_request_deserialize(body)), expected) << body;
  }
}

TEST(AddMarketRequest, TheLookupTableKeyMustBeThere) {
  const std::string keys = fmt::format(R"("address":"{}","owner":"{}")", SOL, USDC);
  // The key cannot be left out, even though its value may be null.
  EXPECT_EQ(error_of(add_market_request_deserialize("{" + keys + "}")),
            "missing field `addressLookupTableAddress` at line 1 column 112");
  EXPECT_EQ(error_of(add_market_request_deserialize(fmt::format(R"({{"owner":"{}"}})", SOL))),
            "missing field `address` at line 1 column 55");

  const auto no_table =
      add_market_request_deserialize("{" + keys + R"(,"addressLookupTableAddress":null})");
  ASSERT_TRUE(no_table) << error_of(no_table);
  EXPECT_EQ(no_table->address, Pubkey::from_str_unchecked(SOL));
  EXPECT_EQ(no_table->owner, Pubkey::from_str_unchecked(USDC));
  EXPECT_FALSE(no_table->address_lookup_table_address);
  EXPECT_FALSE(no_table->params);

  const auto with_all = add_market_request_deserialize(
      "{" + keys + fmt::format(R"(,"params":{{}},"addressLookupTableAddress":"{}"}})", SOL));
  ASSERT_TRUE(with_all) << error_of(with_all);
  // An empty params object is kept as a value, not treated as absent.
  EXPECT_EQ(with_all->params, json::Value::object());
  EXPECT_EQ(with_all->address_lookup_table_address, Pubkey::from_str_unchecked(SOL));

  // Params are a map: a repeated key, at any depth, keeps its last value.
  const auto repeated = add_market_request_deserialize(
      "{" + keys +
      R"(,"params":{"routingGroup":1,"pool":{"fee":1,"fee":2},"routingGroup":3},)"
      R"("addressLookupTableAddress":null})");
  ASSERT_TRUE(repeated) << error_of(repeated);
  // The top-level repeat keeps 3 and the nested repeat keeps 2, so repeats are collapsed at every
  // depth.
  EXPECT_EQ(repeated->params, *json::parse(R"({"routingGroup":3,"pool":{"fee":2}})"));
  EXPECT_EQ(repeated->params->find("routingGroup")->number().u64(), 3u);

  const auto array =
      add_market_request_deserialize(fmt::format(R"(["{}","{}",[1,"x"],null])", SOL, USDC));
  ASSERT_TRUE(array) << error_of(array);
  // Params may be any JSON value; in array form they sit in the third position.
  EXPECT_EQ(array->params, *json::parse(R"([1,"x"])"));
  // Four positions are needed, even though the last one may be null.
  EXPECT_EQ(
      error_of(add_market_request_deserialize(fmt::format(R"(["{}","{}",null])", SOL, USDC))),
      "invalid length 3, expected struct AddMarketRequest with 4 elements at line 1 column 99");
  EXPECT_EQ(
      error_of(add_market_request_deserialize("{" + keys + R"(,"addressLookupTableAddress":5})")),
      "addressLookupTableAddress: invalid type: integer `5`, expected a string at line 1 "
      "column 141");
}

TEST(DiagnosticRequest, UsdValueIsAJsonInteger) {
  const std::string market = fmt::format(R"("marketAddress":"{}")", SOL);
  const auto ok = diagnostic_request_deserialize("{" + market + R"(,"usdValue":100})");
  ASSERT_TRUE(ok) << error_of(ok);
  EXPECT_EQ(ok->usd_value, 100u);
  EXPECT_FALSE(ok->swap_mode);
  const auto unit_variant = diagnostic_request_deserialize(
      "{" + market + R"(,"usdValue":0,"swapMode":{"ExactOut":null}})");
  ASSERT_TRUE(unit_variant) << error_of(unit_variant);
  EXPECT_EQ(unit_variant->swap_mode, SwapMode::ExactOut);

  const std::pair<const char*, const char*> bad[] = {
      {"100.0", "usdValue: invalid type: floating point `100.0`, expected u32"},
      {R"("100")", "usdValue: invalid type: string \"100\", expected u32"},
      {"-1", "usdValue: invalid value: integer `-1`, expected u32"},
      {"4294967296", "usdValue: invalid value: integer `4294967296`, expected u32"},
      {"null", "usdValue: invalid type: null, expected u32"},
  };
  for (const auto& [value, expected] : bad) {
    const auto r = diagnostic_request_deserialize("{" + market + ",\"usdValue\":" + value + "}");
    ASSERT_FALSE(r) << value;
    // The place is stripped, so each case checks only the message and its path.
    EXPECT_EQ(json::message_with_path(json::without_position(r.error())), expected);
  }
  // An empty array is checked against the three positions a diagnostic needs.
  EXPECT_EQ(
      error_of(diagnostic_request_deserialize("[]")),
      "invalid length 0, expected struct DiagnosticRequest with 3 elements at line 1 column 2");
  // A top-level value of the wrong kind is reported at its end: `true` takes columns 1 to 4.
  EXPECT_EQ(error_of(diagnostic_request_deserialize("true")),
            "invalid type: boolean `true`, expected struct DiagnosticRequest at line 1 column 4");
}

}  // namespace
}  // namespace kestrom::api
