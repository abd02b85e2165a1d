// Random mutations of valid inputs fed to every request reader: each must end in a value or an
// error with a message, never a crash (run under AddressSanitizer in CI's sanitizer build).

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/quoters/routing_constraints.h"
#include "json/parse.h"
#include "swap-api/types/blockhash_request.h"
#include "swap-api/types/debug_text.h"
#include "swap-api/types/quote_query.h"
#include "swap-api/types/quote_response_json.h"
#include "swap-api/types/request_bodies.h"
#include "swap-api/types/swap_request.h"
#include "swap-api/types/swap_response.h"
#include "swap-api/types/swap_settings.h"

namespace kestrom::api {
namespace {

// Feeds every request reader both its valid seed texts and thousands of randomly mutated copies,
// and checks that each read ends in a value or in an error with a non-empty message. `mutate`
// makes one to four random edits per copy. `targets` pairs each reader with its seeds and a `read`
// function that also checks extra properties of successful reads, such as round trips. The test
// runs every target with one shared generator. Each target must see at least one value and at
// least one error, so the mutations are known to reach past the first bytes. With two seeds, a
// target reads 5000 mutated texts.
constexpr int kMutationsPerSeed = 2500;
constexpr std::string_view SOL = "So11111111111111111111111111111111111111112";
constexpr std::string_view USDC = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";

// Bytes that change the structure of JSON and query texts more often than random ones do.
constexpr std::string_view kInteresting = "{}[]\",:0123456789-+.eE \\/%&=nulltruefalse\x80\xff\x00";

// Each call copies the seed and edits the copy, so every mutation starts again from the valid text
// instead of piling up damage.
std::string mutate(std::string text, std::mt19937_64& rng) {
  // Gives a uniform index in [0, n-1] and gives 0 for n == 0, so callers never build the invalid
  // range [0, -1] on an empty text.
  auto pick = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  // Between one and four edits: pick(4) gives 0..3.
  const int steps = 1 + static_cast<int>(pick(4));
  for (int s = 0; s < steps; ++s) {
    // The position can equal the size, so an insert can add at the very end and a cut can keep the
    // whole text.
    const std::size_t at = pick(text.size() + 1);
    // pick(6) gives 0..5, so the default branch is reached only for 5.
    switch (pick(6)) {
      case 0:  // replace a byte
        // Skipped on empty text, where there is no byte to replace; the inserting branches still
        // work on an empty text because `at` is then 0.
        if (!text.empty()) text[pick(text.size())] = kInteresting[pick(kInteresting.size())];
        break;
      case 1:  // insert a byte
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                    kInteresting[pick(kInteresting.size())]);
        break;
      case 2:  // delete a run
        // Removes 1 to 8 bytes; `erase` clamps the count, so a run past the end just drops the
        // tail, and at == size removes nothing.
        text.erase(at, pick(8) + 1);
        break;
      case 3:  // duplicate a run
        // Copies up to 24 bytes from `at` and inserts them in front of themselves, for example
        // "ab" with at 0 and a run of 2 becomes "abab"; `substr` clamps a run that passes the end.
        if (at < text.size()) text.insert(at, text.substr(at, pick(24) + 1));
        break;
      case 4:  // cut the end
        // Truncates to the first `at` bytes, for example "abc" with at 1 becomes "a"; at == size
        // leaves the text unchanged.
        text.resize(at);
        break;
      default:  // a random byte anywhere
        // Any of the 256 byte values, including ones no JSON or query text should hold.
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(pick(256)));
        break;
    }
  }
  return text;
}

// One reader under test: its label for failure output, the valid texts it must accept, and the
// function that reads and checks a text.
struct Target {
  std::string name;
  std::vector<std::string> seeds;
  // Reads the text; true when it gave a value. Failures must carry a message.
  std::function<bool(const std::string&)> read;
};

// Works for any Result: a failure with an empty message fails the test, and the return value lets
// callers count values and errors.
template <class T>
bool outcome(const Result<T>& r) {
  if (!r) {
    EXPECT_FALSE(r.error().message().empty());
  }
  return r.has_value();
}

// Builds the seeds from shared pieces, so `quote` and `quote_array` serve both the quote reader
// and the swap request that embeds them.
std::vector<Target> targets() {
  const std::string user = fmt::format(R"("userPublicKey":"{}")", SOL);
  const std::string keyed = fmt::format(
      R"({{"pubkey":"{}","lamports":5,"data":["AAEC","base64"],"owner":"{}","executable":false,)"
      R"("rentEpoch":18446744073709551615,"space":3,"params":{{"routingGroup":1}}}})",
      USDC, SOL);
  // A quote with every member, as an object, and a shorter one as an array.
  const std::string swap_info =
      fmt::format(R"({{"ammKey":"{0}","label":"Whirlpool","inputMint":"{0}","outputMint":"{1}",)"
                  R"("inAmount":"5","outAmount":"4","feeAmount":"1","feeMint":"{0}"}})",
                  SOL, USDC);
  // Sets every quote member in object form; `otherRoutePlans` and `mostReliableAmmsQuoteReport`
  // reach nested values.
  const std::string quote = fmt::format(
      R"({{"inputMint":"{0}","inAmount":"5","outputMint":"{1}","outAmount":"4",)"
      R"("otherAmountThreshold":"3","swapMode":"ExactIn","slippageBps":50,)"
      R"("computedAutoSlippage":20,"usesQuoteMinimizingSlippage":false,)"
      R"("platformFee":{{"amount":"2","feeBps":1}},"priceImpactPct":"0.0012",)"
      R"("routePlan":[{{"swapInfo":{2},"percent":100}}],"contextSlot":7,"timeTaken":0.25,)"
      R"("swapUsdValue":1.5,"simplerRouteUsed":true,"mostReliableAmmsQuoteReport":)"
      R"({{"info":{{"a":"b"}}}},"useIncurredSlippageForQuoting":null,"otherRoutePlans":)"
      R"([{{"routePlan":[],"swapUsdValue":null,"priceImpactPct":0,"inAmount":"1",)"
      R"("outAmount":"1","otherAmountThreshold":"1","platformFee":null}}]}})",
      SOL, USDC, swap_info);
  // The same record as a positional array: its 19 elements follow the members of the object above
  // in order, with nulls for absent optional members.
  const std::string quote_array = fmt::format(
      R"(["{0}","5","{1}","4","3","ExactOut",50,null,null,null,"-1.50",[],9,1.5,null,null,null,null,null])",
      SOL, USDC);
  return {
      {"quote query",
       {fmt::format("inputMint={}&outputMint={}&amount=%2B1000&swapMode=ExactOut&slippageBps=20"
                    "&platformFeeBps=5&excludeDexes=Raydium,Orca&autoExcludeDexes=true"
                    "&maxAccounts=64&onlyDirectRoutes=false&getTopNumberOfQuotes=2"
                    "&routingConstraints=%7B%22maxhop%22%3A2%7D",
                    SOL, USDC)},
       [](const std::string& t) {
         // The query is read in two stages. A failure in the form stage counts as an error without
         // reaching the second stage.
         auto form = quote_query_form_from_query(t);
         if (!outcome(form)) return false;
         const auto r = quote_request_from_query(*std::move(form));
         if (r) {
           // A request that reads must also print as non-empty debug text.
           EXPECT_FALSE(debug_text(*r).empty());
         }
         return outcome(r);
       }},
      {"blockhash query",
       {"slotsToExpiry=25&x=1"},
       [](const std::string& t) { return outcome(blockhash_request_from_query(t)); }},
      {"quote multiple output mints",
       {fmt::format(R"({{"inputMint":"{}","outputMints":["{}","x"],"amount":"1000",)"
                    R"("swapMode":"ExactIn","restrictIntermediateTokens":true,)"
                    R"("tokenCategoryBasedIntermediateTokens":null}})",
                    SOL, USDC),
        fmt::format(R"(["{}",null,"7",{{"ExactOut":null}},null,false])", SOL)},
       [](const std::string& t) {
         return outcome(quote_multiple_output_mints_request_deserialize(t));
       }},
      {"add market",
       {fmt::format(R"({{"address":"{}","owner":"{}","params":{{"a":[1,2.5,"x"]}},)"
                    R"("addressLookupTableAddress":null}})",
                    SOL, USDC)},
       [](const std::string& t) { return outcome(add_market_request_deserialize(t)); }},
      {"diagnostic",
       {fmt::format(R"({{"marketAddress":"{}","swapMode":"ExactOut","usdValue":100}})", SOL)},
       [](const std::string& t) { return outcome(diagnostic_request_deserialize(t)); }},
      {"swap request",
       {fmt::format(
            R"({{{},"quoteResponse":{},)"
            R"("wrapAndUnwrapSol":false,"feeAccount":"{}","feeMint":{{"InputMint":null}},)"
            R"("computeUnitPriceMicroLamports":"auto",)"
            R"("prioritizationFeeLamports":{{"priorityLevelWithMaxLamports":["high",9,true]}},)"
            R"("useSharedAccounts":true,"keyedUiAccounts":[{}],"programAuthorityId":3,)"
            R"("dynamicSlippage":{{"minBps":1,"maxBps":300}},"blockhashSlotsToExpiry":10,)"
            R"("addConsensusAccount":true,"payer":"{}"}})",
            user, quote, USDC, keyed, SOL),
        fmt::format(R"({{{},"quoteResponse":{},"prioritizationFeeLamports":)"
                    R"({{"jitoTipLamportsWithPayer":{{"lamports":1,"payer":"{}"}}}},)"
                    R"("dynamicSlippage":true}})",
                    user, quote_array, USDC)},
       [](const std::string& t) {
         // Compares the first written text with a second write of what it read back. The input
         // itself is not compared, since object and array seeds, or any spacing, can read to the
         // same request.
         const auto r = swap_request_deserialize(t);
         if (r) {
           // What was read writes out and reads back to the same text.
           const std::string written = swap_request_serialize(*r);
           const auto back = swap_request_deserialize(written);
           EXPECT_TRUE(back) << written;
           if (back) {
             EXPECT_EQ(swap_request_serialize(*back), written);
           }
           EXPECT_FALSE(debug_text(r->transaction_config).empty());
         }
         return outcome(r);
       }},
      {"quote response",
       {quote, quote_array},
       [](const std::string& t) {
         const auto r = quote_response_deserialize(t);
         // What was read writes out and reads back to the same record.
         if (r) {
           // Here the records are compared rather than texts, so the array and object seeds can
           // both round trip.
           EXPECT_EQ(quote_response_deserialize(quote_response_text(*r)), r) << t;
         }
         return outcome(r);
       }},
      {"swap response",
       {R"({"swapTransaction":"AQID","lastValidBlockHeight":1,"prioritizationFeeLamports":2,)"
        R"("computeUnitLimit":3,"prioritizationType":{"computeBudget":{"microLamports":4}},)"
        R"("simulationSlot":null,"dynamicSlippageReport":{"slippageBps":1,"otherAmount":2,)"
        R"("simulatedIncurredSlippageBps":-3,"amplificationRatio":"1.5","categoryName":"x",)"
        R"("heuristicMaxSlippageBps":4,"qwexSlippageBps":null,"failedTxnEstSlippage":5,)"
        R"("emaEstSlippage":6,"useIncurredSlippageForQuoting":true},"simulationError":)"
        R"({"errorCode":"TRANSACTION_ERROR","error":"e"},"addressesByLookupTableAddress":)"
        R"({"t":["a","b"]}})",
        R"(["",1,2,3,{"jito":[5]},null,null,null,null])"},
       [](const std::string& t) { return outcome(swap_response_deserialize(t)); }},
      {"prioritization fee text",
       {R"({"jitoTipLamportsWithPayer":[5,"So11111111111111111111111111111111111111112"]})",
        R"({"priorityLevelWithMaxLamports":{"priorityLevel":"veryHigh","maxLamports":7}})",
        R"({"autoMultiplier":3})", "\"auto\"", "5000"},
       [](const std::string& t) { return outcome(prioritization_fee_lamports_from_json_text(t)); }},
      {"settings values",
       {R"({"minBps":10,"maxBps":null})", R"({"OutputMint":{}})", "\"auto\""},
       [](const std::string& t) {
         // The text is parsed once and the same value goes to three readers. A parse failure
         // counts as an error before any of them runs.
         const auto v = json::parse(t);
         if (!outcome(v)) return false;
         // Each reader runs on its own line, so all three run even when an earlier one succeeds,
         // and each failure must carry a message.
         const bool a = outcome(dynamic_slippage_deserialize(*v));
         const bool b = outcome(read_fee_mint(*v));
         const bool c = outcome(read_compute_unit_price_micro_lamports(*v));
         // Counts as a value if any of the three readers accepts the value.
         return a || b || c;
       }},
      {"routing constraints",
       {R"({"maxhop":2,"maxsplit":3,"bucketSizePercentage":10,)"
        R"("restrictIntermediateTokenSequencing":true,"partitionAlgo":{"GoldenSection":null}})",
        "[2,3,10,false,\"GridSearch\"]"},
       [](const std::string& t) { return outcome(core::routing_constraints_from_json(t)); }},
  };
}

// Checks every target in the order `targets` lists them.
TEST(ReadersFuzz, MutatedInputsEndInAValueOrAnError) {
  // One generator is shared across all targets, so adding or reordering a target or seed changes
  // the mutations of every later one.
  std::mt19937_64 rng(0x6b657374726f6d);  // fixed: the same mutations on every run
  for (const Target& target : targets()) {
    int values = 0, errors = 0;
    for (const std::string& seed : target.seeds) {
      // An unreadable seed stops the whole test, because counts from mutating an unreadable text
      // would prove nothing.
      ASSERT_TRUE(target.read(seed)) << target.name << ": the seed must read: " << seed;
      for (int i = 0; i < kMutationsPerSeed; ++i) {
        const std::string text = mutate(seed, rng);
        (target.read(text) ? values : errors)++;
      }
    }
    // Both outcomes occur, so the mutations reach past the first byte.
    EXPECT_GT(values, 0) << target.name;
    // Counts add up over all seeds of a target, so only one of its seeds needs to produce errors.
    EXPECT_GT(errors, 0) << target.name;
    // Printed so the balance of values and errors per target shows in the test log.
    std::printf("%s: %d values, %d errors\n", target.name.c_str(), values, errors);
  }
}

}  // namespace
}  // namespace kestrom::api
