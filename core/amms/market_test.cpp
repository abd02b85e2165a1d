/*
 * Tests the market readers on small JSON texts built around two fixed keys. It covers the accepted
 * object and array forms of one record, the message for each kind of bad record with positions
 * stripped, whole lists that stop at their first bad element, and reading from a file that exists
 * and then does not.
 */
#include "core/amms/market.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_file.h"
#include "json/error.h"
#include "json/parse.h"
#include "json/write.h"

namespace kestrom::core {
namespace {

// Keys are derived from seed text, so their base58 forms are valid and the same on every run.
const std::string P = solana::Pubkey::from_seed_text("kestrom-test:market:pubkey").to_base58();
const std::string O = solana::Pubkey::from_seed_text("kestrom-test:market:owner").to_base58();

Result<Market> read_one(const std::string& text) {
  return read_market(json::parse(text).value());
}

TEST(MarketReader, ObjectAndArrayForms) {
  const Market plain{solana::Pubkey::parse(P).value(), solana::Pubkey::parse(O).value(),
                     std::nullopt};
  const std::string forms[] = {
      R"({"pubkey":")" + P + R"(","owner":")" + O + R"("})",
      R"({"pubkey":")" + P + R"(","owner":")" + O + R"(","params":null})",
      // A key the record does not name is skipped, even the routing group at the top level.
      R"({"routingGroup":2,"owner":")" + O + R"(","pubkey":")" + P + R"("})",
      R"([")" + P + R"(",")" + O + R"(",null])",
  };
  for (const auto& text : forms) {
    auto market = read_one(text);
    ASSERT_TRUE(market) << text << ": " << market.error().message();
    EXPECT_EQ(*market, plain) << text;
  }
  auto with_params = read_one(R"({"pubkey":")" + P + R"(","owner":")" + O +
                              R"(","params":{"routingGroup":3,"x":[1]}})");
  ASSERT_TRUE(with_params);
  EXPECT_EQ(json::to_string(*with_params->params), R"({"routingGroup":3,"x":[1]})");
}

TEST(MarketReader, Faults) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"pubkey":")" + P + R"("})", "missing field `owner`"},
      {R"({"params":{}})", "missing field `pubkey`"},
      {R"({"pubkey":")" + P + R"(","pubkey":")" + P + R"("})", "duplicate field `pubkey`"},
      {R"({"pubkey":")" + std::string(45, '2') + R"(","owner":")" + O + R"("})",
       "Parse error: WrongSize"},
      {R"({"pubkey":"","owner":")" + O + R"("})", "Parse error: WrongSize"},
      {R"({"pubkey":"3yZe7d","owner":")" + O + R"("})", "Parse error: WrongSize"},
      {R"({"pubkey":")" + P.substr(0, 40) + R"(0","owner":")" + O + R"("})",
       "Parse error: Invalid"},
      {R"({"pubkey":")" + P.substr(0, 40) + R"(Il","owner":")" + O + R"("})",
       "Parse error: Invalid"},
      {R"({"pubkey":5,"owner":")" + O + R"("})", "invalid type: integer `5`, expected a string"},
      {R"([")" + P + R"(",")" + O + R"("])",
       "invalid length 2, expected struct Market with 3 elements"},
      {R"("market")", R"(invalid type: string "market", expected struct Market)"},
  };
  for (const auto& [text, expected] : cases) {
    auto market = read_one(text);
    ASSERT_FALSE(market) << text;
    // without_position strips the line-and-column suffix so that the messages compare on their
    // own.
    EXPECT_EQ(json::without_position(market.error()).message(), expected) << text;
  }
}

TEST(MarketReader, ListsFailWholeAtTheFirstBadElementWithItsPosition) {
  const std::string good = R"({"pubkey":")" + P + R"(","owner":")" + O + R"("})";
  auto two = read_markets("[" + good + ",\n" + good + "]");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  EXPECT_TRUE(read_markets("[]")->empty());

  auto bad = read_markets("[" + good + ",\n" + R"({"pubkey":")" + P + R"("}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "missing field `owner` at line 2 column 57");
  EXPECT_EQ(json::error_path(bad.error()), "[1]");

  auto not_a_list = read_markets(good);
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(json::without_position(not_a_list.error()).message(),
            "invalid type: map, expected a sequence");
  // An unterminated array fails while the text is parsed.
  EXPECT_FALSE(read_markets("[" + good));  // cut short
}

TEST(MarketReader, FilesReadLikeTextsAndNameTheFileWhenMissing) {
  const kestrom::testing::TempFile file("market_reader");
  const std::filesystem::path& path = file.path();
  // One record in the array form, with an object for params.
  std::ofstream(path) << R"([[")" << P << R"(",")" << O << R"(",{"routingGroup":1}]])";
  auto markets = read_markets_file(path);
  ASSERT_TRUE(markets) << markets.error().message();
  ASSERT_EQ(markets->size(), 1u);
  EXPECT_TRUE(markets->front().params);
  std::filesystem::remove(path);

  // After removal, opening fails and the message names the path.
  auto missing = read_markets_file(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Could not open " + path.string());
}

}  // namespace
}  // namespace kestrom::core
