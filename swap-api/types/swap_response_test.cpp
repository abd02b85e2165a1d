/*
 * Tests the JSON answers for SwapResponse and SwapInstructionsResponse by comparing exact body
 * bytes, reading SwapResponse text back, and checking reading error messages with their key paths.
 * NULL_TAIL and FULL_TAIL hold the five trailing members that both answers share, and fill_shared
 * sets the matching values on either type, so one expected text covers both. The last test checks
 * that a fetch time before the Unix epoch turns every answer that carries it into a plain-text 500
 * answer.
 */
#include "swap-api/types/swap_response.h"

#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/error.h"
#include "swap-api/types/answers.h"
#include "swap-api/types/swap_instructions_response.h"

namespace kestrom::api {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view SYSTEM = "11111111111111111111111111111111";
constexpr std::string_view SOL = "So11111111111111111111111111111111111111112";

// Builds a key from the text constants above for the instruction fixtures.
solana::Pubkey key(std::string_view text) {
  return solana::Pubkey::from_str_unchecked(text);
}

const std::string NULL_TAIL =
    R"("prioritizationType":null,"simulationSlot":null,"dynamicSlippageReport":null,)"
    R"("simulationError":null,"addressesByLookupTableAddress":null)";

// The positional fields follow REPORT_TEXT's key order. Decimal::try_new(15, 1) is the value
// REPORT_TEXT writes as the string "1.5", and the nullopt seventh field matches the null
// qwexSlippageBps.
DynamicSlippageReport report() {
  return {300, 99, -12, *math::Decimal::try_new(15, 1), "bluechip \"x\"", 500, std::nullopt,
          20,  30, true};
}

const std::string REPORT_TEXT =
    R"({"slippageBps":300,"otherAmount":99,"simulatedIncurredSlippageBps":-12,)"
    R"("amplificationRatio":"1.5","categoryName":"bluechip \"x\"","heuristicMaxSlippageBps":500,)"
    R"("qwexSlippageBps":null,"failedTxnEstSlippage":20,"emaEstSlippage":30,)"
    R"("useIncurredSlippageForQuoting":true})";

// The five shared members of a full answer.
const std::string FULL_TAIL =
    R"("prioritizationType":{"computeBudget":{"microLamports":1000,)"
    R"("estimatedMicroLamports":null}},"simulationSlot":7,"dynamicSlippageReport":)" +
    REPORT_TEXT +
    R"(,"simulationError":{"errorCode":"TRANSACTION_ERROR","error":"bad\nthing"},)"
    R"("addressesByLookupTableAddress":{"T1":["a","b"],"T2":[]})";

// Takes auto& so the same values can go into SwapResponse and SwapInstructionsResponse. They must
// match FULL_TAIL.
void fill_shared(auto& r) {
  r.prioritization_type = PrioritizationType{ComputeBudgetPrioritization{1000, std::nullopt}};
  r.simulation_slot = 7;
  r.dynamic_slippage_report = report();
  r.simulation_error = UiSimulationError{"TRANSACTION_ERROR", "bad\nthing"};
  r.addresses_by_lookup_table_address =
      AddressesByLookupTableAddress{{"T1", {"a", "b"}}, {"T2", {}}};
}

std::string text_of(const SwapResponse& r) {
  return swap_response_json(r).body;
}

TEST(SwapResponse, ExactBytesAllNullAndFull) {
  // Only the four leading members are given, so the five optionals stay empty. They are written as
  // null, giving NULL_TAIL rather than omitted keys.
  SwapResponse r{{1, 2, 3}, 100, 5000, 200000};
  const HttpAnswer answer = swap_response_json(r);
  EXPECT_EQ(answer.status, 200U);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, R"({"swapTransaction":"AQID","lastValidBlockHeight":100,)"
                         R"("prioritizationFeeLamports":5000,"computeUnitLimit":200000,)" +
                             NULL_TAIL + "}");
  fill_shared(r);
  EXPECT_EQ(text_of(r), R"({"swapTransaction":"AQID","lastValidBlockHeight":100,)"
                        R"("prioritizationFeeLamports":5000,"computeUnitLimit":200000,)" +
                            FULL_TAIL + "}");
  // The round trips cover an empty transaction with the largest u32 limit, and the full answer.
  // Each is compared whole through operator==.
  for (const SwapResponse& x : {SwapResponse{{}, 0, 0, 4294967295U}, r}) {
    const Result<SwapResponse> back = swap_response_deserialize(text_of(x));
    // ASSERT stops the loop on a failed read, so *back is never taken from an error.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, x);
  }
  // The largest u64 tip must be written as an exact integer and read back equal.
  r.prioritization_type = PrioritizationType{JitoPrioritization{18446744073709551615ULL}};
  EXPECT_NE(text_of(r).find(R"("prioritizationType":{"jito":{"lamports":18446744073709551615}})"),
            std::string::npos);
  EXPECT_EQ(swap_response_deserialize(text_of(r)), r);
}

std::string error_of(std::string_view text) {
  const Result<SwapResponse> r = swap_response_deserialize(text);
  // Dropping the position leaves only the key path and text in the expected messages. "<ok>" marks
  // a successful read.
  return r ? "<ok>" : json::message_with_path(json::without_position(r.error()));
}

TEST(SwapResponse, ReadingRulesAndFaults) {
  const std::string required =
      R"("swapTransaction":"AQI=","lastValidBlockHeight":1,"prioritizationFeeLamports":2,)"
      R"("computeUnitLimit":3)";
  // Builds an object from the four required members plus extra. The comma is added only when extra
  // is non-empty, so with("") is just the required keys.
  const auto with = [&](std::string_view extra) {
    return fmt::format("{{{}{}{}}}", required, extra.empty() ? "" : ",", extra);
  };
  // An unknown key is skipped, and all optionals stay empty.
  const auto minimal = swap_response_deserialize(with(R"("extra":{"a":[1]})"));
  ASSERT_TRUE(minimal) << minimal.error().message();
  // The decoded transaction bytes are checked as {1, 2}, along with the three required integers.
  EXPECT_EQ(*minimal, (SwapResponse{{1, 2}, 1, 2, 3}));
  // An unknown inner key is skipped, and an absent estimatedMicroLamports reads as empty.
  const auto budget = swap_response_deserialize(
      with(R"("prioritizationType":{"computeBudget":{"microLamports":9,"other":1}})"));
  ASSERT_TRUE(budget) << budget.error().message();
  EXPECT_EQ(budget->prioritization_type, (PrioritizationType{ComputeBudgetPrioritization{9, {}}}));

  // Each pair is an input text and its expected message. Together they show several rules: the
  // array form must have exactly nine elements, integers are range-checked by their width, and
  // repeated keys fail both at the top level and inside variants. Nested paths join keys with dots
  // and array indices in brackets.
  const std::pair<std::string, std::string> cases[] = {
      {"5", "invalid type: integer `5`, expected struct SwapResponse"},
      {R"({"swapTransaction":"","lastValidBlockHeight":1,"prioritizationFeeLamports":2})",
       "missing field `computeUnitLimit`"},
      {with(R"("swapTransaction":"")"), "duplicate field `swapTransaction`"},
      {R"(["",1,2])", "invalid length 3, expected struct SwapResponse with 9 elements"},
      {R"(["",1,2,3,null,null,null,null,null])", "<ok>"},
      {R"({"swapTransaction":"AQ=I","lastValidBlockHeight":1,"prioritizationFeeLamports":2,)"
       R"("computeUnitLimit":3})",
       "swapTransaction: base64 decoding error: Invalid symbol 61, offset 2."},
      {R"({"swapTransaction":"AQ","lastValidBlockHeight":1,"prioritizationFeeLamports":2,)"
       R"("computeUnitLimit":3})",
       "swapTransaction: base64 decoding error: Invalid padding"},
      {R"({"swapTransaction":"","lastValidBlockHeight":1,"prioritizationFeeLamports":2,)"
       R"("computeUnitLimit":4294967296})",
       "computeUnitLimit: invalid value: integer `4294967296`, expected u32"},
      {R"({"swapTransaction":"","lastValidBlockHeight":-1,"prioritizationFeeLamports":2,)"
       R"("computeUnitLimit":1})",
       "lastValidBlockHeight: invalid value: integer `-1`, expected u64"},
      {with(R"("simulationSlot":1.0)"),
       "simulationSlot: invalid type: floating point `1.0`, expected u64"},
      {with(R"("prioritizationType":{"tip":{"lamports":1}})"),
       "prioritizationType: unknown variant `tip`, expected `jito` or `computeBudget`"},
      {with(R"("prioritizationType":"jito")"),
       "prioritizationType: invalid type: unit variant, expected struct variant"},
      {with(R"("prioritizationType":5)"), "prioritizationType: expected value"},
      {with(R"("prioritizationType":{"jito":{}})"),
       "prioritizationType.jito: missing field `lamports`"},
      {with(R"("prioritizationType":{"computeBudget":{"estimatedMicroLamports":1}})"),
       "prioritizationType.computeBudget: missing field `microLamports`"},
      {with(R"("prioritizationType":{"computeBudget":[5]})"),
       "prioritizationType.computeBudget: invalid length 1, expected struct variant "
       "PrioritizationType::ComputeBudget with 2 elements"},
      {with(R"("prioritizationType":{"computeBudget":[5,null]})"), "<ok>"},
      {with(R"("prioritizationType":{"jito":{"lamports":1,"lamports":1}})"),
       "prioritizationType.jito: duplicate field `lamports`"},
      {with(R"("dynamicSlippageReport":{"slippageBps":-1})"),
       "dynamicSlippageReport.slippageBps: invalid value: integer `-1`, expected u16"},
      {with(R"("dynamicSlippageReport":{"slippageBps":1,"categoryName":"c",)"
            R"("heuristicMaxSlippageBps":1,"failedTxnEstSlippage":1})"),
       "dynamicSlippageReport: missing field `emaEstSlippage`"},
      {with(R"("dynamicSlippageReport":[1,null,-32768,"1e-2","c",1,null,1])"),
       "dynamicSlippageReport: invalid length 8, expected struct DynamicSlippageReport with 10 "
       "elements"},
      {with(R"("dynamicSlippageReport":{"slippageBps":1,"simulatedIncurredSlippageBps":-32769})"),
       "dynamicSlippageReport.simulatedIncurredSlippageBps: invalid value: integer `-32769`, "
       "expected i16"},
      {with(R"("simulationError":{"errorCode":"X"})"), "simulationError: missing field `error`"},
      {with(R"("addressesByLookupTableAddress":{"t":[1]})"),
       "addressesByLookupTableAddress.t[0]: invalid type: integer `1`, expected a string"},
  };
  // The input text is streamed on failure so the failing case is named.
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;

  // Both report forms read the same record; a repeated lookup table keeps its later list.
  const auto full = swap_response_deserialize(
      with(R"("dynamicSlippageReport":[300,99,-12,"1.5","bluechip \"x\"",500,null,20,30,true],)"
           R"("addressesByLookupTableAddress":{"t":["a"],"t":["b"]})"));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->dynamic_slippage_report, report());
  EXPECT_EQ(full->addresses_by_lookup_table_address, (AddressesByLookupTableAddress{{"t", {"b"}}}));
  EXPECT_TRUE(swap_response_deserialize(with("") + "\n"));
  EXPECT_FALSE(swap_response_deserialize(with("") + "x"));
}

core::BlockhashWithMetadata blockhash_at(std::chrono::nanoseconds since_epoch) {
  // The hash is all zeros and the height is 0. The time is built from since_epoch through
  // duration_cast to the clock's duration.
  return {{},
          0,
          std::chrono::system_clock::time_point(
              std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch))};
}

TEST(SwapInstructionsResponse, ExactBytesAllNull) {
  SwapInstructionsResponse r;
  r.instructions.swap_instruction.program_id = key(SYSTEM);
  // 1500ms becomes secs_since_epoch 1 and nanos_since_epoch 500000000 in the expected text.
  r.blockhash_with_metadata = blockhash_at(1500ms);
  // Builds 32 comma-separated zeros, one for each byte of the default blockhash.
  std::string zeros = "0";
  for (int i = 1; i < 32; ++i) zeros += ",0";
  const HttpAnswer answer = swap_instructions_response_json(r);
  EXPECT_EQ(answer.status, 200U);
  // Empty lists are written as [], absent instructions as null, and empty data as an empty string.
  EXPECT_EQ(answer.body,
            fmt::format(R"({{"tokenLedgerInstruction":null,"computeBudgetInstructions":[],)"
                        R"("setupInstructions":[],"swapInstruction":{{"programId":"{}",)"
                        R"("accounts":[],"data":""}},"cleanupInstruction":null,)"
                        R"("otherInstructions":[],"addressLookupTableAddresses":[],)"
                        R"("prioritizationFeeLamports":0,"computeUnitLimit":0,{},)"
                        R"("blockhashWithMetadata":{{"blockhash":[{}],"lastValidBlockHeight":0,)"
                        R"("fetchedAt":{{"secs_since_epoch":1,"nanos_since_epoch":500000000}}}}}})",
                        SYSTEM, NULL_TAIL, zeros));
}

TEST(SwapInstructionsResponse, ExactBytesFull) {
  // writable(key, true) gives isSigner and isWritable both true. readonly gives both false, and
  // writable without the flag gives isSigner false.
  const solana::Instruction one{key(SOL), {solana::AccountMeta::writable(key(SYSTEM), true)}, {1}};
  const solana::Instruction two{
      key(SYSTEM),
      {solana::AccountMeta::readonly(key(SOL)), solana::AccountMeta::writable(key(SOL))},
      {1, 2}};
  const solana::Instruction three{key(SOL), {}, {1, 2, 3}};
  SwapInstructionsResponse r;
  // The seven aggregate members match the format indices below: one, [two], [three, one], two,
  // three, [one], and the two lookup keys.
  r.instructions = {one, {two}, {three, one}, two, three, {one}, {key(SOL), key(SYSTEM)}};
  r.prioritization_fee_lamports = 18446744073709551615ULL;
  r.compute_unit_limit = 1400000;
  fill_shared(r);
  // 1700000000s plus 1ns becomes secs_since_epoch 1700000000 and nanos_since_epoch 1.
  r.blockhash_with_metadata = {{}, 42, std::chrono::system_clock::time_point(1700000000s + 1ns)};
  r.blockhash_with_metadata.blockhash[0] = 255;
  r.blockhash_with_metadata.blockhash[31] = 7;
  const std::string ONE = fmt::format(
      R"({{"programId":"{}","accounts":[{{"pubkey":"{}","isSigner":true,"isWritable":true}}],)"
      R"("data":"AQ=="}})",
      SOL, SYSTEM);
  // The indices {0} and {1} are reused, so both accounts show SOL.
  const std::string TWO = fmt::format(
      R"({{"programId":"{0}","accounts":[{{"pubkey":"{1}","isSigner":false,"isWritable":false}},)"
      R"({{"pubkey":"{1}","isSigner":false,"isWritable":true}}],"data":"AQI="}})",
      SYSTEM, SOL);
  const std::string THREE = fmt::format(R"({{"programId":"{}","accounts":[],"data":"AQID"}})", SOL);
  // The expected hash is 255, then thirty zeros, then 7, matching bytes 0 and 31 set above.
  std::string hash = "255";
  for (int i = 1; i < 31; ++i) hash += ",0";
  hash += ",7";
  EXPECT_EQ(swap_instructions_response_json(r).body,
            fmt::format(R"({{"tokenLedgerInstruction":{0},"computeBudgetInstructions":[{1}],)"
                        R"("setupInstructions":[{2},{0}],"swapInstruction":{1},)"
                        R"("cleanupInstruction":{2},"otherInstructions":[{0}],)"
                        R"("addressLookupTableAddresses":["{3}","{4}"],)"
                        R"("prioritizationFeeLamports":18446744073709551615,)"
                        R"("computeUnitLimit":1400000,{5},"blockhashWithMetadata":{{)"
                        R"("blockhash":[{6}],"lastValidBlockHeight":42,"fetchedAt":{{)"
                        R"("secs_since_epoch":1700000000,"nanos_since_epoch":1}}}}}})",
                        ONE, TWO, THREE, SOL, SYSTEM, FULL_TAIL, hash));

  // A list answer is an array of the same objects.
  const std::string single = swap_instructions_response_json(r).body;
  // One element gives the single body in brackets, two elements are joined by a comma, and no
  // elements give [].
  EXPECT_EQ(multiple_swap_instructions_response_json({r}).body, "[" + single + "]");
  EXPECT_EQ(multiple_swap_instructions_response_json({r, r}).body,
            "[" + single + "," + single + "]");
  EXPECT_EQ(multiple_swap_instructions_response_json({}).body, "[]");
}

TEST(SwapInstructionsResponse, BlockhashBeforeTheEpochIsAPlainTextFailure) {
  SwapInstructionsResponse r;
  // -1ns is one nanosecond before the epoch, which is enough to fail all three answer builders.
  r.blockhash_with_metadata = blockhash_at(-1ns);
  for (const HttpAnswer& answer :
       {swap_instructions_response_json(r), multiple_swap_instructions_response_json({r}),
        blockhash_response_json(r.blockhash_with_metadata)}) {
    // Each builder yields status 500, a plain-text content type and the same fixed message instead
    // of JSON.
    EXPECT_EQ(answer.status, 500U);
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, "SystemTime must be later than UNIX_EPOCH");
  }
  // The epoch itself is fine.
  const HttpAnswer at_epoch = blockhash_response_json(blockhash_at(0ns));
  EXPECT_EQ(at_epoch.status, 200U);
  EXPECT_NE(at_epoch.body.find(R"("fetchedAt":{"secs_since_epoch":0,"nanos_since_epoch":0}})"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrom::api
