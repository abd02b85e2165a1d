/*
 * Covers the GET /quote query readers end to end: decoding, form building, the request reader's
 * failure order, values and defaults, label lists with the dex selection, and the environment
 * header check. Most cases are tables of a query and its expected result, run through the same two
 * steps a handler takes.
 */
#include "swap-api/types/quote_query.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

using amm::SwapMode;

// Two base58 texts that parse as public keys, used as the input and output mints.
constexpr std::string_view SOL = "So11111111111111111111111111111111111111112";
constexpr std::string_view USDC = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";

// The two required mints, which every passing query starts with.
const std::string MINTS = fmt::format("inputMint={}&outputMint={}", SOL, USDC);

// Reads the form first and then the request, passing a form error through unchanged.
Result<core::QuoteRequest> read(std::string_view query) {
  Result<QuoteQueryForm> form = quote_query_form_from_query(query);
  if (!form) return std::unexpected(form.error());
  return quote_request_from_query(*std::move(form));
}

// "<ok>" never equals an expected message, so an unexpected success shows up as a mismatch.
std::string error_of(std::string_view query) {
  const auto r = read(query);
  return r ? "<ok>" : r.error().message();
}

// Builds a LabelSet from plain strings for comparison.
core::LabelSet labels(std::initializer_list<const char*> texts) {
  core::LabelSet set;
  for (const char* t : texts) set.emplace(t);
  return set;
}

// The cases follow the order in which the reader takes keys. Where a query holds several bad keys,
// the one read first names the error, as with "amount=1e6&slippageBps=x".
TEST(QuoteRequestFromQuery, FailuresInReadingOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Missing query parameter inputMint"},
      // Keys are exact: InputMint supplies nothing.
      {fmt::format("InputMint={}&outputMint={}&amount=1", SOL, USDC),
       "Missing query parameter inputMint"},
      {fmt::format("inputMint={}", SOL), "Missing query parameter outputMint"},
      // `amount` is read before the later keys, malformed or not.
      {MINTS + "&slippageBps=x&onlyDirectRoutes=1", "Missing query parameter amount"},
      {MINTS + "&amount=1e6&slippageBps=x",
       "Query parameter amount cannot be parsed: ParseIntError { kind: InvalidDigit }"},
      {MINTS + "&amount=-1",
       "Query parameter amount cannot be parsed: ParseIntError { kind: "
       "InvalidDigit }"},
      {MINTS + "&amount=",
       "Query parameter amount cannot be parsed: ParseIntError { kind: Empty }"},
      {MINTS + "&amount=18446744073709551616",
       "Query parameter amount cannot be parsed: ParseIntError { kind: PosOverflow }"},
      {MINTS + "&amount=1&swapMode=exactout",
       "Query parameter swapMode cannot be parsed: exactout is not a valid SwapMode"},
      {MINTS + "&amount=1&slippageBps=65536",
       "Query parameter slippageBps cannot be parsed: ParseIntError { kind: PosOverflow }"},
      {MINTS + "&amount=1&platformFeeBps=256",
       "Query parameter platformFeeBps cannot be parsed: ParseIntError { kind: PosOverflow }"},
      {MINTS + "&amount=1&onlyDirectRoutes=1",
       "Query parameter onlyDirectRoutes cannot be parsed: ParseBoolError"},
      {MINTS + "&amount=1&minimizeSlippage=True",
       "Query parameter minimizeSlippage cannot be parsed: ParseBoolError"},
      {MINTS + "&amount=1&maxAccounts=%2B",
       "Query parameter maxAccounts cannot be parsed: ParseIntError { kind: InvalidDigit }"},
      {MINTS + "&amount=1&getTopNumberOfQuotes=300",
       "Query parameter getTopNumberOfQuotes cannot be parsed: ParseIntError { kind: PosOverflow "
       "}"},
      {MINTS + "&amount=1&dexes=A&autoExcludeDexes=true",
       "Cannot set dexes and auto exclude dexes at the same time"},
      {MINTS + "&amount=1&dexes=A&autoExcludeDexes=true&excludeDexes=B",
       "Cannot set dexes and exclude dexes at the same time"},
      // Keys: 45 characters is the wrong size whatever they hold; 0 is no base58 digit.
      {fmt::format("inputMint={}&outputMint={}", std::string(45, '1'), USDC),
       "Query parameter inputMint cannot be parsed: WrongSize"},
      {fmt::format("inputMint={}&outputMint=0{}", SOL, USDC.substr(1)),
       "Query parameter outputMint cannot be parsed: Invalid"},
      {fmt::format("inputMint={}&outputMint=1111", SOL),
       "Query parameter outputMint cannot be parsed: WrongSize"},
      // A repeated single-value key fails the form, before any key is read.
      {"amount=1&amount=2", "duplicate field `amount`"},
  };
  // The query is printed with each failure so the failing row can be found.
  for (const auto& [query, expected] : cases) EXPECT_EQ(error_of(query), expected) << query;
}

TEST(QuoteRequestFromQuery, ValuesAndDefaults) {
  // "%2B1000" decodes to "+1000", which parse_unsigned accepts as 1000; the unknown key is
  // ignored.
  const auto plain = read(MINTS + "&amount=%2B1000&unknownKey=zzz");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->input_mint, Pubkey::from_str_unchecked(SOL));
  EXPECT_EQ(plain->output_mint, Pubkey::from_str_unchecked(USDC));
  EXPECT_EQ(plain->amount, 1000u);
  EXPECT_EQ(plain->swap_mode, SwapMode::ExactIn);
  EXPECT_EQ(plain->slippage_bps, 50);
  EXPECT_FALSE(plain->minimize_slippage);
  // Optional fields with no key stay empty.
  EXPECT_FALSE(plain->platform_fee_bps);
  EXPECT_FALSE(plain->dexes_selection);
  EXPECT_FALSE(plain->experimental_dexes);
  EXPECT_FALSE(plain->restrict_intermediate_tokens);
  EXPECT_FALSE(plain->max_accounts);
  // The reader never sets this flag.
  EXPECT_FALSE(plain->is_canary_or_preprod);

  // Upper limits pass here: platformFeeBps 255 and maxAccounts 2^64 - 1. The adjacent "%" and "7D"
  // literals join into one escape, so routingConstraints decodes to the JSON text and is kept
  // unparsed. The leading zeros in "007" read as 7.
  const auto full = read(
      MINTS +
      "&amount=007&swapMode=ExactOut&slippageBps=20000&platformFeeBps=255&minimizeSlippage=true"
      "&restrictIntermediateTokens=false&onlyDirectRoutes=true&asLegacyTransaction=true"
      "&maxAccounts=18446744073709551615&quoteType=anything&routingConstraints=%7B%22maxhop%22%3A2%"
      "7D"
      "&experimentalDexes=X&tokenCategoryBasedIntermediateTokens=false&preferSimpleRouting=true"
      "&useIncurredSlippageForQuoting=false&getTopNumberOfQuotes=3");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->amount, 7u);
  EXPECT_EQ(full->swap_mode, SwapMode::ExactOut);
  EXPECT_EQ(full->slippage_bps, 20000);  // no upper bound here
  EXPECT_EQ(full->platform_fee_bps, 255);
  EXPECT_TRUE(full->minimize_slippage);
  EXPECT_EQ(full->restrict_intermediate_tokens, false);  // false, not absent
  EXPECT_TRUE(full->only_direct_routes);
  EXPECT_TRUE(full->as_legacy_transaction);
  EXPECT_EQ(full->max_accounts, UINT64_MAX);
  EXPECT_EQ(full->quote_type, "anything");
  EXPECT_EQ(full->routing_constraints, R"({"maxhop":2})");
  EXPECT_EQ(full->experimental_dexes, labels({"X"}));
  EXPECT_EQ(full->token_category_based_intermediate_tokens, false);
  EXPECT_EQ(full->prefer_simple_routing, true);
  EXPECT_EQ(full->use_incurred_slippage_for_quoting, false);
  EXPECT_EQ(full->get_top_number_of_quotes, 3);

  // minimizeSlippage=false and no key give the same record.
  EXPECT_FALSE(read(MINTS + "&amount=1&minimizeSlippage=false")->minimize_slippage);
  // Equal mints pass the reader; the handler decides.
  EXPECT_TRUE(read(fmt::format("inputMint={0}&outputMint={0}&amount=1", SOL)));
}

TEST(QuoteRequestFromQuery, LabelListsAndDexSelection) {
  using Selection = core::DexesSelection<std::string>;
  // Each query is appended after the mints and amount=1. Repeated labels within one value collapse
  // in the set.
  const std::pair<std::string, std::optional<Selection>> cases[] = {
      {"dexes=Raydium,Orca", Selection::include(labels({"Raydium", "Orca"}))},
      // A repeated key: each value is one label, commas kept.
      {"dexes=Raydium,Orca&dexes=Meteora", Selection::include(labels({"Raydium,Orca", "Meteora"}))},
      {"dexes=A,,B", Selection::include(labels({"A", "", "B"}))},
      {"dexes=A&dexes=&dexes=B", Selection::include(labels({"A", "", "B"}))},
      {"dexes=", Selection::include(labels({""}))},
      {"dexes=A%20B+C,%2C", Selection::include(labels({"A B C", ""}))},
      {"autoExcludeDexes=true", Selection::exclude(core::auto_excluded_labels())},
      {"autoExcludeDexes=false", std::nullopt},
      {"excludeDexes=Raydium,Raydium", Selection::exclude(labels({"Raydium"}))},
      {"excludeDexes=Raydium&autoExcludeDexes=true",
       Selection::exclude(labels({"Raydium", "Perps", "Lifinity V1", "Lifinity V2", "Symmetry",
                                  "Obric V2", "SolFi", "ZeroFi", "Woofi", "GoonFi"}))},
  };
  for (const auto& [query, expected] : cases) {
    const auto r = read(MINTS + "&amount=1&" + query);
    ASSERT_TRUE(r) << query << ": " << r.error().message();
    EXPECT_EQ(r->dexes_selection, expected) << query;
  }
  // The last case's ten labels are these nine automatic labels plus the one given explicitly.
  EXPECT_EQ(core::auto_excluded_labels().size(), 9u);
}

TEST(QueryDecoding, FormUrlencodedRules) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // An empty query yields no pairs.
  EXPECT_EQ(decode_query(""), Pairs{});
  // The empty pair between "&&" is dropped and "b" gets an empty value. "c==2" splits at the first
  // "=", an empty key is allowed, and the trailing "&" adds nothing.
  EXPECT_EQ(decode_query("a=1&&b&c==2&=v&"),
            (Pairs{{"a", "1"}, {"b", ""}, {"c", "=2"}, {"", "v"}}));
  // "%3D" is decoded after the split at "=", so the key keeps its "=". "%41" becomes A and "+" a
  // blank, while "%zz" and the trailing "%4" stay as written.
  EXPECT_EQ(decode_query("k%3D=%41+%zz%4"), (Pairs{{"k=", "A %zz%4"}}));
  // Bytes that are no UTF-8 become U+FFFD.
  EXPECT_EQ(decode_query("a=%FF%C3%A9"), (Pairs{{"a", "\xEF\xBF\xBD\xC3\xA9"}}));
}

// Only a missing header or exactly "production" gives false among printable values: "Production"
// differs in case, a tab is allowed and an empty value counts. A non-ASCII byte or a NUL gives
// false.
TEST(Environment, CanaryOrPreprodFromTheHeader) {
  EXPECT_FALSE(is_canary_or_preprod_environment(std::nullopt));
  EXPECT_FALSE(is_canary_or_preprod_environment("production"));
  EXPECT_TRUE(is_canary_or_preprod_environment("Production"));
  EXPECT_TRUE(is_canary_or_preprod_environment("canary\tx"));
  EXPECT_TRUE(is_canary_or_preprod_environment(""));
  EXPECT_FALSE(is_canary_or_preprod_environment("caf\xC3\xA9"));
  EXPECT_FALSE(is_canary_or_preprod_environment(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace kestrom::api
