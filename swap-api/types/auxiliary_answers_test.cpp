/*
 * Checks the HTTP answers built for the auxiliary endpoints. Each builder takes a response record
 * and returns an HttpAnswer, and the tests compare its body, status, content type and headers with
 * expected JSON byte for byte. Keys come from fixed base58 texts through key(), and expected
 * bodies are assembled with fmt::format, so the same texts appear in both input and output. Some
 * tests change a single field and then search only for the fragment it affects. The percent
 * difference test traces the quoted-versus-simulated ratio through a table of cases.
 */
#include "swap-api/types/auxiliary_answers.h"

#include <chrono>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/parse.h"
#include "swap-api/types/answers.h"

namespace kestrom::api {
namespace {

using amm::SwapMode;

// Three distinct base58 texts used as program id, mints and keys; in the fmt patterns below, {0},
// {1} and {2} stand for them in this order.
constexpr std::string_view SYSTEM = "11111111111111111111111111111111";
constexpr std::string_view SOL = "So11111111111111111111111111111111111111112";
constexpr std::string_view USDC = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";

// Builds a Pubkey through from_str_unchecked; the expected bodies compare the base58 written back
// with the same text, so the round trip must be exact.
solana::Pubkey key(std::string_view text) {
  return solana::Pubkey::from_str_unchecked(text);
}

// The add-market answer carries no data: status 200, a JSON content type, a body of just {} and no
// extra headers.
TEST(AuxiliaryAnswers, AddMarketIsExactlyTwoBytes) {
  const HttpAnswer answer = add_market_response_json();
  EXPECT_EQ(answer.status, 200U);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, "{}");
  EXPECT_TRUE(answer.headers.empty());
}

TEST(AuxiliaryAnswers, HealthAndMarkets) {
  // fetchedAt is 2^64 * 1000 + 5, a 128-bit value above the 64-bit range, so the expected body
  // proves it is written in full as 18446744073709551616005; geyserSlots also includes the 64-bit
  // maximum.
  HealthResponse health{{"GfVcyD4kkTrj4bKc7WA9sZCin9JDbdT4Zkd3EittNR1W", 250,
                         (static_cast<unsigned __int128>(1) << 64) * 1000 + 5},
                        {0, 0, 18446744073709551615ULL},
                        77};
  EXPECT_EQ(health_response_json(health).body,
            R"({"latestBlockhashWithMetadata":{"blockhash":)"
            R"("GfVcyD4kkTrj4bKc7WA9sZCin9JDbdT4Zkd3EittNR1W","lastValidBlockHeight":250,)"
            R"("fetchedAt":18446744073709551616005},"geyserSlots":[0,0,18446744073709551615],)"
            R"("contextSlot":77})");
  // With fetchedAt zero and no slots, both keys must stay in the body, as 0 and as an empty array.
  health.latest_blockhash_with_metadata.fetched_at_ms = 0;
  health.geyser_slots.clear();
  EXPECT_NE(health_response_json(health).body.find(R"("fetchedAt":0},"geyserSlots":[],)"),
            std::string::npos);

  // Markets form a plain JSON array of base58 strings in the given order, and an empty list gives
  // [].
  EXPECT_EQ(markets_response_json({key(SOL), key(USDC)}).body,
            fmt::format(R"(["{}","{}"])", SOL, USDC));
  EXPECT_EQ(markets_response_json({}).body, "[]");
}

TEST(AuxiliaryAnswers, Market) {
  // The label's quotes must come out escaped, accountsLen 12 is written as the quoted string "12"
  // rather than a number, and addressLookupTableAddress reuses the {1} text.
  MarketResponse market{"Raydium \"CP\"",           key(SYSTEM), {key(SOL), key(USDC)},
                        core::RoutingGroup::Simple, key(SOL),    12};
  EXPECT_EQ(market_response_json(market).body,
            fmt::format(R"({{"label":"Raydium \"CP\"","programId":"{0}","mints":["{1}","{2}"],)"
                        R"("routingGroup":"Simple","addressLookupTableAddress":"{1}",)"
                        R"("accountsLen":"12"}})",
                        SYSTEM, SOL, USDC));
  // Each empty optional member is written as null rather than dropped, while the empty mint list
  // stays [].
  const MarketResponse bare{"Whirlpool", key(SYSTEM), {}, {}, {}, {}};
  EXPECT_EQ(market_response_json(bare).body,
            fmt::format(R"({{"label":"Whirlpool","programId":"{}","mints":[],)"
                        R"("routingGroup":null,"addressLookupTableAddress":null,)"
                        R"("accountsLen":null}})",
                        SYSTEM));
  // The routing group is written by its enumerator name.
  market.routing_group = core::RoutingGroup::FullLiquidIntermediate;
  EXPECT_NE(market_response_json(market).body.find(R"("routingGroup":"FullLiquidIntermediate")"),
            std::string::npos);
}

TEST(AuxiliaryAnswers, IndexedRouteMapKeysInNumericOrder) {
  core::IndexedRouteMap map;
  map.mint_keys = {solana::Pubkey::from_str_unchecked(SOL),
                   solana::Pubkey::from_str_unchecked(USDC)};
  // Keys are inserted as 10, 2, 0 and must come out as 0, 2, 10: numeric order, not the text order
  // that would put "10" before "2".
  map.route_map[10] = {1, 0};
  map.route_map[2] = {};
  map.route_map[0] = {10, 2};
  const HttpAnswer answer = indexed_route_map_response_json(map);
  EXPECT_EQ(answer.body, fmt::format(R"({{"mintKeys":["{}","{}"],)"
                                     R"("indexedRouteMap":{{"0":[10,2],"2":[],"10":[1,0]}}}})",
                                     SOL, USDC));
  // The route map answer carries exactly one header, a cache-control max-age of 300.
  ASSERT_EQ(answer.headers.size(), 1U);
  EXPECT_EQ(answer.headers[0],
            (std::pair<std::string, std::string>{"cache-control", "max-age=300"}));
  // A default map gives empty mintKeys and an empty object.
  EXPECT_EQ(indexed_route_map_response_json({}).body, R"({"mintKeys":[],"indexedRouteMap":{}})");
}

TEST(AuxiliaryAnswers, QuoteMultipleOutputMints) {
  // Each quote is an object keyed by mint text that holds either outAmount or inAmount; a present
  // amount is a quoted string and an absent one is null.
  QuoteMultipleOutputMintsResponse r{
      {{std::string(USDC), QuotedOutAmount{42}}, {std::string(SOL), QuotedInAmount{std::nullopt}}},
      9};
  EXPECT_EQ(quote_multiple_output_mints_response_json(r).body,
            fmt::format(R"({{"quotes":{{"{}":{{"outAmount":"42"}},"{}":{{"inAmount":null}}}},)"
                        R"("contextSlot":9}})",
                        USDC, SOL));
  // With no quotes the map is an empty object, and a zero context slot is still written.
  EXPECT_EQ(quote_multiple_output_mints_response_json({{}, 0}).body,
            R"({"quotes":{},"contextSlot":0})");
}

TEST(AuxiliaryAnswers, PercentDifference) {
  core::QuoteResponse quote;
  quote.in_amount = 3;
  quote.out_amount = 150;
  struct Case {
    SwapMode mode;
    std::optional<std::uint64_t> simulated;
    std::optional<double> expected;
  };
  // For ExactIn the quoted out amount 150 is compared with the simulated amount as (quoted -
  // simulated) / simulated. For ExactOut the quoted in amount 3 is used instead, so 4 gives (3 -
  // 4) / 4 = -0.25. A zero divisor or a missing simulated value gives no result.
  const Case cases[] = {
      {SwapMode::ExactIn, 100, 0.5},         // (150 - 100) / 100
      {SwapMode::ExactIn, 150, 0.0},         // equal amounts
      {SwapMode::ExactIn, 200, -0.25},       // a negative difference
      {SwapMode::ExactOut, 4, -0.25},        // the in amount for ExactOut
      {SwapMode::ExactIn, 0, std::nullopt},  // division by zero: infinite
      {SwapMode::ExactIn, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    quote.swap_mode = c.mode;
    EXPECT_EQ(percent_difference(quote, c.simulated), c.expected);
  }
  // Only the out amount changes here; swap_mode is still the last case's ExactIn, so out_amount
  // remains the numerator.
  quote.out_amount = 0;
  EXPECT_EQ(percent_difference(quote, 0), std::nullopt);  // 0 / 0: not a number
}

TEST(AuxiliaryAnswers, QuoteAndSimulate) {
  core::QuoteResponse quote;
  quote.input_mint = key(SOL);
  quote.output_mint = key(USDC);
  quote.out_amount = 1;
  // The transaction bytes 0xff 0xfe are expected in base64 as "//4=", and the empty simulation
  // result writes null for every field.
  QuoteAndSimulateResponse r{quote, {}, {0xff, 0xfe}};
  // The embedded quote is expected exactly as quote_response_text writes it, so this test pins
  // only the wrapper around it.
  const std::string quote_text = quote_response_text(quote);
  const std::string nulls =
      R"({"err":null,"logs":null,"accounts":null,"unitsConsumed":null,"returnData":null,)"
      R"("innerInstructions":null,"replacementBlockhash":null})";
  EXPECT_EQ(quote_and_simulate_response_json(r).body,
            R"({"quoteResponse":)" + quote_text +
                R"(,"swapSimulationResult":{"simulateTransactionResult":)" + nulls +
                R"(,"simulatedAmountChange":null},"percentDifference":null,)"
                R"("swapTransaction":"//4="})");

  // A change of 0 gives no ratio; another gives the shortest float text.
  r.swap_simulation_result.simulated_amount_change = 0;
  EXPECT_NE(quote_and_simulate_response_json(r).body.find(
                R"("simulatedAmountChange":0},"percentDifference":null,)"),
            std::string::npos);
  // With out_amount 1 and a change of 3, (1 - 3) / 3 is -2/3, which must be written as
  // -0.6666666666666666.
  r.swap_simulation_result.simulated_amount_change = 3;
  EXPECT_NE(
      quote_and_simulate_response_json(r).body.find(R"("percentDifference":-0.6666666666666666,)"),
      std::string::npos);
  // A change of 1 equals the out amount, so the ratio is zero and is written as 0.0, keeping the
  // decimal point.
  r.swap_simulation_result.simulated_amount_change = 1;
  EXPECT_NE(quote_and_simulate_response_json(r).body.find(R"("percentDifference":0.0,)"),
            std::string::npos);

  // Every simulation field is filled to check its order and form; err, return data, inner
  // instructions and replacement blockhash are raw JSON values written back unchanged.
  auto& sim = r.swap_simulation_result.simulate_transaction_result;
  sim.err = *json::parse(R"({"InstructionError":[2,{"Custom":6001}]})");
  sim.logs = std::vector<std::string>{"Program log: \"a\"", ""};
  solana::UiAccount account;
  account.lamports = 5;
  account.owner = std::string(SYSTEM);
  account.data = solana::UiAccountData{solana::UiAccountData::Form::Binary, "AQ==", "base64"};
  // The null entry in accounts stays null, and unset members of the filled account are written as
  // executable false, rentEpoch 0 and space null.
  sim.accounts = std::vector<std::optional<solana::UiAccount>>{std::nullopt, account};
  sim.units_consumed = 1234;
  sim.return_data =
      *json::parse(fmt::format(R"({{"programId":"{}","data":["AQ==","base64"]}})", SOL));
  sim.inner_instructions = *json::parse(R"([{"index":0,"instructions":[]}])");
  sim.replacement_blockhash = *json::parse(R"({"blockhash":"x","lastValidBlockHeight":3})");
  std::string text;
  json::Writer out(text);
  simulate_transaction_result_serialize(out, sim);
  // The text is split at unitsConsumed and each half is compared on its own; the log keeps its
  // escaped quotes, and the empty log line stays an empty string.
  EXPECT_EQ(text.substr(0, text.find(R"(,"unitsConsumed")")),
            R"({"err":{"InstructionError":[2,{"Custom":6001}]},"logs":["Program log: \"a\"",""],)"
            R"("accounts":[null,{"lamports":5,"data":["AQ==","base64"],"owner":")" +
                std::string(SYSTEM) + R"(","executable":false,"rentEpoch":0,"space":null}])");
  EXPECT_EQ(text.substr(text.find(R"(,"unitsConsumed")")),
            fmt::format(R"(,"unitsConsumed":1234,"returnData":{{"programId":"{}","data":)"
                        R"(["AQ==","base64"]}},"innerInstructions":[{{"index":0,)"
                        R"("instructions":[]}}],"replacementBlockhash":{{"blockhash":"x",)"
                        R"("lastValidBlockHeight":3}}}})",
                        SOL));
}

TEST(AuxiliaryAnswers, Diagnostic) {
  DiagnosticResponse r;
  r.slot = 5;
  // A keyed account with no account data is written with ui_account null.
  r.keyed_ui_accounts = {{key(SOL), std::nullopt}};
  // Both result kinds appear, each wrapped in an object named swapInfo or quoteFailure. Failures
  // use snake_case keys, and amounts are strings, so a missing amount is null while 0 is "0".
  r.swap_info_results = {
      core::SwapInfo{key(SYSTEM), "Saber", key(SOL), key(USDC), 1, 2, 3, key(USDC)},
      QuoteFailure{"Not enough \"liquidity\"", key(SOL), key(USDC), std::nullopt},
      QuoteFailure{"x", key(USDC), key(SOL), 0},
  };
  EXPECT_EQ(diagnostic_response_json(r).body,
            fmt::format(R"({{"slot":5,"keyedUiAccounts":[{{"pubkey":"{1}","ui_account":null}}],)"
                        R"("swapInfoResults":[{{"swapInfo":{{"ammKey":"{0}","label":"Saber",)"
                        R"("inputMint":"{1}","outputMint":"{2}","inAmount":"1","outAmount":"2",)"
                        R"("feeAmount":"3","feeMint":"{2}"}}}},{{"quoteFailure":{{)"
                        R"("error":"Not enough \"liquidity\"","input_mint":"{1}",)"
                        R"("output_mint":"{2}","amount":null}}}},{{"quoteFailure":{{"error":"x",)"
                        R"("input_mint":"{2}","output_mint":"{1}","amount":"0"}}}}]}})",
                        SYSTEM, SOL, USDC));
}

}  // namespace
}  // namespace kestrom::api
