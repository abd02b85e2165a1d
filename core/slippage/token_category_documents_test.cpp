/*
 * Checks the document readers and the join: ranges matched by name, the exact error texts for bad
 * documents, and the compiled-in documents. Each case parses its texts afresh and compares either
 * the built categories or the prefixed error messages. A change to a reader's wording or to its
 * column counting therefore shows up here.
 */
#include "core/slippage/token_category_documents.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/quoters/default_intermediate_mints.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

// Built without checks, to compare with the mints read from the test document, which lists the
// first one twice.
const Pubkey USDC = Pubkey::from_str_unchecked("EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v");
const Pubkey USDT = Pubkey::from_str_unchecked("Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB");

// Gives the error text, or "<ok>" on success, so that a success and a failure compare as different
// strings in EXPECT_EQ.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "<ok>" : r.error().message();
}

std::vector<Range> ranges_of(const TokenCategories& c) {
  std::vector<Range> out;
  for (const TokenCategory& category : c.categories) out.push_back(category.range);
  return out;
}

TEST(TokenCategoryDocuments, BuildsCategoriesWithTheirRanges) {
  // One document covers the reader's forms. The first category repeats a mint, the second carries
  // an unknown key that is skipped, the third is written as an array of name and mints, and spaces
  // follow the closing brace.
  const std::string categories = R"({
    "categories": [
        {"name": "stable", "mints": ["EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v",
                                     "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB",
                                     "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"]},
        {"name": "lst", "mints": [], "note": {"skipped": [1, 2]}},
        ["other", ["So11111111111111111111111111111111111111112"]]
    ],
    "excluded_from_intermediate_hop_mints": ["So11111111111111111111111111111111111111112"]
}  )";
  struct Case {
    const char* what;
    std::string slippage;
    std::vector<Range> ranges;
  };
  // Each case gives a slippage document and the expected ranges for stable, lst and other, in that
  // order.
  const Case cases[] = {
      {"every category without an entry gets 80 to 500",
       R"({"slippage_base_tolerance": []})",
       {{80, 500}, {80, 500}, {80, 500}}},
      {"the later of two entries of one name wins",
       R"({"slippage_base_tolerance": [{"name": "stable", "range": {"min": 5, "max": 80}},
                                       {"name": "stable", "range": [7, 90]}]})",
       {{7, 90}, {80, 500}, {80, 500}}},
      {"an entry naming no category changes nothing",
       R"({"slippage_base_tolerance": [{"name": "default", "range": {"min": 100, "max": 1000}},
                                       ["lst", {"max": 300, "min": 50}]]})",
       {{80, 500}, {50, 300}, {80, 500}}},
      {"a minimum above the maximum is kept as written",
       R"({"slippage_base_tolerance": [{"name": "other", "range": {"min": 300, "max": 100}}]})",
       {{80, 500}, {80, 500}, {300, 100}}},
      {"sixteen-bit bounds",
       R"([[{"name": "other", "range": {"min": 0, "max": 65535}}]])",
       {{80, 500}, {80, 500}, {0, 65535}}},
  };
  // Every case also checks what the slippage document cannot change: the names, the mints with
  // their duplicate and order, and the TokenCategories defaults.
  for (const Case& c : cases) {
    auto remote = parse_remote_token_categories(categories);
    auto slippage = parse_slippage_config(c.slippage);
    ASSERT_TRUE(remote) << error_of(remote);
    ASSERT_TRUE(slippage) << c.what << ": " << error_of(slippage);
    const TokenCategories built = build_token_categories(*remote, *slippage);
    EXPECT_EQ(ranges_of(built), c.ranges) << c.what;
    ASSERT_EQ(built.categories.size(), 3u);
    EXPECT_EQ(built.categories[0].name, "stable");
    EXPECT_EQ(built.categories[0].mints, (std::vector<Pubkey>{USDC, USDT, USDC}));
    EXPECT_EQ(built.categories[2].name, "other");
    EXPECT_EQ(built.categories[2].mints, std::vector<Pubkey>{solana::WSOL_MINT});
    // build_token_categories leaves these two at their TokenCategories defaults.
    EXPECT_EQ(built.amplification_ratio, math::Decimal::literal(20, 1));
    EXPECT_EQ(built.default_range, (Range{80, 500}));
  }
}

TEST(TokenCategoryDocuments, AnEmptyCategoryListBuildsNoCategories) {
  auto remote = parse_remote_token_categories(
      R"({"categories": [], "excluded_from_intermediate_hop_mints": []})");
  auto slippage = parse_slippage_config(
      R"({"slippage_base_tolerance": [{"name": "default", "range": {"min": 1, "max": 2}}]})");
  ASSERT_TRUE(remote && slippage);
  // A slippage entry with no category to match adds nothing, so an empty category list builds
  // none.
  EXPECT_TRUE(build_token_categories(*remote, *slippage).categories.empty());
}

TEST(TokenCategoryDocuments, RefusesBadCategoryDocumentsWithTheReadersText) {
  // Mints that Pubkey::parse refuses, for their length or a character, report the column at the
  // end of the string. The other cases cover a missing field, a repeated field, an array form of
  // the wrong length, text after the value and a wrong type.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"categories":[{"name":"a","mints":["1111111111111111111111111111111"]}],"excluded_from_intermediate_hop_mints":[]})",
       "Parse error: WrongSize at line 1 column 69"},
      {R"({"categories":[{"name":"a","mints":["0OIl"]}],"excluded_from_intermediate_hop_mints":[]})",
       "Parse error: Invalid at line 1 column 42"},
      {R"({"categories":[{"name":"a","mints":["So1111111111111111111111111111111111111111211"]}],"excluded_from_intermediate_hop_mints":[]})",
       "Parse error: WrongSize at line 1 column 83"},
      {"{\"categories\":[]}",
       "missing field `excluded_from_intermediate_hop_mints` at line 1 column 17"},
      {"{\"categories\":[],\n\"categories\":[]}",
       "duplicate field `categories` at line 2 column 12"},
      {R"({"categories":[["a"]],"excluded_from_intermediate_hop_mints":[]})",
       "invalid length 1, expected struct RemoteTokenCategory with 2 elements at line 1 column 20"},
      {R"([[]])",
       "invalid length 1, expected struct RemoteTokenCategories with 2 elements at line 1 column "
       "4"},
      {R"({"categories":[],"excluded_from_intermediate_hop_mints":[]} x)",
       "trailing characters at line 1 column 61"},
      {R"({"categories":[{"name":5,"mints":[]}],"excluded_from_intermediate_hop_mints":[]})",
       "invalid type: integer `5`, expected a string at line 1 column 24"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(error_of(parse_remote_token_categories(text)),
              "Token categories deserialization error " + message)
        << text;
  }
}

TEST(TokenCategoryDocuments, RefusesBadSlippageDocumentsWithTheReadersText) {
  // Bounds are read as u16, so out-of-range, negative and fractional values fail. The last case,
  // with an empty expected message, checks that trailing spaces, a newline and a tab are accepted.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"slippage_base_tolerance":[{"name":"a","range":{"min":70000,"max":1}}]})",
       "invalid value: integer `70000`, expected u16 at line 1 column 60"},
      {R"({"slippage_base_tolerance":[{"name":"a","range":{"min":-1,"max":1}}]})",
       "invalid value: integer `-1`, expected u16 at line 1 column 57"},
      {R"({"slippage_base_tolerance":[{"name":"a","range":{"min":1.5,"max":1}}]})",
       "invalid type: floating point `1.5`, expected u16 at line 1 column 58"},
      {R"({"slippage_base_tolerance":[{"name":"a","range":{"min":1}}]})",
       "missing field `max` at line 1 column 57"},
      {R"({"slippage_base_tolerance":[{"name":"a","range":[1]}]})",
       "invalid length 1, expected struct Range with 2 elements at line 1 column 51"},
      {R"({"slippage_base_tolerance":[["a"]]})",
       "invalid length 1, expected struct CategorySlippageConfig with 2 elements at line 1 column "
       "33"},
      {R"([])",
       "invalid length 0, expected struct SlippageConfig with 1 element at line 1 column 2"},
      {R"({})", "missing field `slippage_base_tolerance` at line 1 column 2"},
      {"{\"slippage_base_tolerance\":[]} \n\t ", ""},
  };
  for (const auto& [text, message] : cases) {
    const auto parsed = parse_slippage_config(text);
    if (message.empty()) {
      EXPECT_TRUE(parsed) << text << ": " << error_of(parsed);
    } else {
      EXPECT_EQ(error_of(parsed), "Slippage config deserialization error " + message) << text;
    }
  }
}

TEST(TokenCategoryDocuments, TheEmbeddedDocumentsBuildTheDefaultCategories) {
  const auto defaults = default_token_categories();
  ASSERT_TRUE(defaults) << error_of(defaults);
  const std::vector<std::string> names = {"solana", "stable", "lst", "bluechip"};
  ASSERT_EQ(defaults->categories.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(defaults->categories[i].name, names[i]);
  // Each of the four categories has a slippage entry, since none of them gets the default 80 to
  // 500.
  EXPECT_EQ(ranges_of(*defaults), (std::vector<Range>{{20, 100}, {5, 80}, {50, 300}, {50, 300}}));
  EXPECT_EQ(defaults->categories[0].mints, std::vector<Pubkey>{solana::WSOL_MINT});

  // Every mint once, and every built-in intermediate mint among them.
  std::set<Pubkey> mints;
  std::size_t count = 0;
  for (const TokenCategory& category : defaults->categories) {
    mints.insert(category.mints.begin(), category.mints.end());
    count += category.mints.size();
  }
  // A mint listed twice would make the set smaller than the count.
  EXPECT_EQ(mints.size(), count);
  for (const Pubkey& mint : default_intermediate_mints()) EXPECT_TRUE(mints.contains(mint));

  // Both documents are indented with four spaces; the slippage document lists six entries.
  EXPECT_TRUE(embedded_token_categories_text().starts_with("{\n    \"categories\": [\n        {"));
  const auto slippage = parse_slippage_config(embedded_slippage_config_text());
  ASSERT_TRUE(slippage);
  // Six entries for four categories: the sixth, whose name matches no category, is dropped by
  // build_token_categories.
  EXPECT_EQ(slippage->slippage_base_tolerance.size(), 6u);
  EXPECT_EQ(slippage->slippage_base_tolerance[5].name, "pump_new_graduated");
  // Pins the exact length, so any edit to the embedded slippage text, even to whitespace, must
  // update this check.
  EXPECT_EQ(embedded_slippage_config_text().size(), 907u);
}

}  // namespace
}  // namespace kestrom::core
