/*
 * Checks quote_multiple_output_mints against a small pool graph, on both the per-mint Bellman-Ford
 * path and the graph-wide path. The fixture builds the graph and the inputs, and each test picks a
 * path by the length of its list. A log capture of the line "Use bellman-ford for quote-multiple"
 * shows which path ran. The tests cover matching amounts on both paths, the answer without a list,
 * ExactOut input amounts, which mints reach the text cache, and invalid key texts.
 */
#include "core/dispatch/quote_multiple_output_mints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "core/testing/pool_graph.h"

namespace kestrom::core {
namespace {

using ::testing::Contains;
using testing::key;
using ::testing::Not;

const Pubkey IN = key("in"), HUB = key("hub"), FAR = key("far"), ALONE = key("alone");

using Quote = OutputMintQuote;

// IN -> HUB (x2) -> FAR (x3); ALONE trades only with a mint IN cannot reach.
class QuoteMultipleTest : public ::testing::Test {
 protected:
  QuoteMultipleTest() {
    graph.linear("in-hub", IN, HUB, 2, 1);
    graph.linear("hub-far", HUB, FAR, 3, 1);
    graph.linear("alone-x", ALONE, key("x"));
    // Every named mint, ALONE included, gets {HUB} as its per-mint intermediate set, so each mint
    // the tests list by name has an entry.
    for (const Pubkey& mint : {IN, HUB, FAR, ALONE}) per_output[mint] = {HUB};
  }
  QuoteMultipleOutputMintsInputs inputs() {
    return {.token_route_segments = &graph.segments,
            .amm_key_to_amm_map = &graph.amms,
            .amm_key_to_amm_metadata_map = &graph.metadata,
            .intermediate_tokens = &hubs,
            .output_mint_intermediate_tokens = &per_output,
            .mint_text_cache = &texts,
            .context_slot = 77};
  }
  QuoteMultipleOutputMintsRequest request(std::optional<std::vector<std::string>> outputs,
                                          SwapMode mode = SwapMode::ExactIn) const {
    return {
        .input_mint = IN, .output_mints = std::move(outputs), .amount = 1'000, .swap_mode = mode};
  }

  testing::PoolGraph graph;
  PubkeySet hubs = {HUB};
  std::unordered_map<Pubkey, PubkeySet> per_output;
  MintTextCache texts;
};

TEST_F(QuoteMultipleTest, BothMethodsAnswerTheSameAmounts) {
  const std::vector<std::string> listed = {FAR.to_base58(), IN.to_base58(), ALONE.to_base58(),
                                           HUB.to_base58()};
  // For 1,000 of IN: HUB gets 1,000 x 2 = 2,000 and FAR gets 2,000 x 3 = 6,000. IN itself is
  // unchanged, and ALONE, which IN cannot reach, gets none.
  const std::unordered_map<std::string, Quote> expected = {
      {FAR.to_base58(), Quote::of(SwapMode::ExactIn, 6'000)},
      {IN.to_base58(), Quote::of(SwapMode::ExactIn, 1'000)},
      {ALONE.to_base58(), Quote::of(SwapMode::ExactIn, std::nullopt)},
      {HUB.to_base58(), Quote::of(SwapMode::ExactIn, 2'000)}};

  log::LogCapture capture(QUOTE_MULTIPLE_OUTPUT_MINTS_LOG_TARGET);
  const auto per_mint = quote_multiple_output_mints(request(listed), inputs());
  ASSERT_TRUE(per_mint) << per_mint.error().message();
  EXPECT_EQ(per_mint->quotes, expected);
  EXPECT_EQ(per_mint->context_slot, 77u);
  EXPECT_THAT(capture.messages(QUOTE_MULTIPLE_OUTPUT_MINTS_LOG_TARGET),
              Contains("Use bellman-ford for quote-multiple"));

  // Padded to 50 entries (the list limit), the graph-wide search answers the same.
  std::vector<std::string> long_list = listed;
  while (long_list.size() < OUTPUT_MINTS_LIST_LIMIT) long_list.push_back(FAR.to_base58());
  capture.clear();
  // The 46 extra FAR texts collapse into one entry, so the map still holds the same four quotes.
  const auto graph_wide = quote_multiple_output_mints(request(long_list), inputs());
  ASSERT_TRUE(graph_wide) << graph_wide.error().message();
  EXPECT_EQ(graph_wide->quotes, expected);
  EXPECT_THAT(capture.messages(QUOTE_MULTIPLE_OUTPUT_MINTS_LOG_TARGET),
              Not(Contains("Use bellman-ford for quote-multiple")));
}

TEST_F(QuoteMultipleTest, WithoutAListEveryReachableMintIsAnswered) {
  // With no list, the graph-wide path always runs. ALONE and x are unreachable from IN, so they
  // are left out.
  const auto quotes = quote_multiple_output_mints(request(std::nullopt), inputs());
  ASSERT_TRUE(quotes) << quotes.error().message();
  const std::unordered_map<std::string, Quote> expected = {
      {IN.to_base58(), Quote::of(SwapMode::ExactIn, 1'000)},
      {HUB.to_base58(), Quote::of(SwapMode::ExactIn, 2'000)},
      {FAR.to_base58(), Quote::of(SwapMode::ExactIn, 6'000)}};
  EXPECT_EQ(quotes->quotes, expected);
}

TEST_F(QuoteMultipleTest, ExactOutAnswersInputAmounts) {
  // 1,000 of FAR costs 334 of HUB (1000 / 3 rounded up), which costs 167 of IN.
  const auto quotes = quote_multiple_output_mints(
      request(std::vector<std::string>{FAR.to_base58()}, SwapMode::ExactOut), inputs());
  ASSERT_TRUE(quotes) << quotes.error().message();
  ASSERT_TRUE(quotes->quotes.contains(FAR.to_base58()));
  const Quote& quote = quotes->quotes.at(FAR.to_base58());
  // ExactOut makes the kind InAmount, and the amount is what IN must pay.
  EXPECT_EQ(quote.kind, Quote::Kind::InAmount);
  EXPECT_EQ(quote.amount, 167u);
}

TEST_F(QuoteMultipleTest, OnlyMintsTheSearchReachedAreCachedAsText) {
  // Mints a request makes up are answered without a route and leave no text behind, whichever
  // method runs; those the search reached are cached.
  for (const std::size_t made_up : {std::size_t{3}, OUTPUT_MINTS_LIST_LIMIT}) {
    SCOPED_TRACE(made_up);
    // Each case gets a fresh cache; the fixture's cache would still hold FAR from the previous
    // case.
    MintTextCache fresh;
    QuoteMultipleOutputMintsInputs with_fresh = inputs();
    with_fresh.mint_text_cache = &fresh;
    std::vector<std::string> list = {FAR.to_base58()};
    for (std::size_t i = 0; i < made_up; ++i)
      list.push_back(key("made-up " + std::to_string(i)).to_base58());
    const auto quotes = quote_multiple_output_mints(request(list), with_fresh);
    ASSERT_TRUE(quotes) << quotes.error().message();
    // A made-up mint has no route and no per-mint set, yet it still gets an entry with an empty
    // amount.
    EXPECT_EQ(quotes->quotes.size(), made_up + 1);
    EXPECT_EQ(quotes->quotes.at(list.back()), Quote::of(SwapMode::ExactIn, std::nullopt));
    // Only FAR, the single reached mint, leaves a cached text.
    EXPECT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(fresh.contains(FAR));
  }
}

TEST_F(QuoteMultipleTest, AnInvalidOutputMintFailsWhicheverMethodRuns) {
  std::vector<std::string> list = {FAR.to_base58(), "not-a-key"};
  // With two texts, the per-mint path parses each one before any search and fails on the second.
  EXPECT_EQ(quote_multiple_output_mints(request(list), inputs()).error().message(),
            "Invalid Base58 string");
  // Padded with HUB to 50 texts, the call takes the graph-wide path, which fails while building
  // the map after its search.
  list.resize(OUTPUT_MINTS_LIST_LIMIT, HUB.to_base58());
  EXPECT_EQ(quote_multiple_output_mints(request(list), inputs()).error().message(),
            "Invalid Base58 string");
}

}  // namespace
}  // namespace kestrom::core
