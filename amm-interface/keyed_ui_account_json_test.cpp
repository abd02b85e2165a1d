/*
 * Checks reading and writing keyed accounts in JSON: exact round trips of the three data forms,
 * the error text for faulty input, and list reading that fails as a whole. Round trips compare the
 * written text with the input character by character, so each input is already in the writer's key
 * order with `params` present.
 */
#include "amm-interface/keyed_ui_account_json.h"

#include <gtest/gtest.h>

#include "json/error.h"
#include "json/parse.h"

namespace kestrom::amm {
namespace {

// A parse failure is reported with its text, apart from whatever the account reader returns.
Result<KeyedUiAccount> read(std::string_view text) {
  const Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return read_keyed_ui_account(*v);
}

std::string written(const KeyedUiAccount& account) {
  std::string text;
  json::Writer out(text);
  write_keyed_ui_account(out, account);
  return text;
}

TEST(KeyedUiAccountJson, ReadsTheThreeDataFormsAndWritesThemBack) {
  const char* texts[] = {
      R"({"pubkey":"k","lamports":5,"data":["AAEC","base64"],"owner":"o","executable":true,)"
      R"("rentEpoch":18446744073709551615,"space":3,"params":{"routingGroup":1}})",
      R"({"pubkey":"k","lamports":0,"data":"3yZe7d","owner":"o","executable":false,)"
      R"("rentEpoch":0,"space":null,"params":null})",
      R"({"pubkey":"k","lamports":1,"data":{"program":"spl-token","parsed":{"x":[1]},"space":165},)"
      R"("owner":"o","executable":false,"rentEpoch":2,"space":165,"params":[1]})",
  };
  for (const char* text : texts) {
    const Result<KeyedUiAccount> account = read(text);
    ASSERT_TRUE(account) << text << ": " << account.error().message();
    EXPECT_EQ(written(*account), text);
  }
  // Keys out of order, an unknown key `extra` and no `space` or `params` are all accepted; the
  // base64+zstd pair stays binary with its encoding named.
  const KeyedUiAccount zstd = *read(
      R"({"executable":false,"owner":"o","extra":{},"rentEpoch":1,"data":["KLUv","base64+zstd"],)"
      R"("lamports":9,"pubkey":"not a key"})");
  EXPECT_EQ(zstd.pubkey, "not a key");  // kept as text
  EXPECT_EQ(zstd.account.data.form, UiAccountData::Form::Binary);
  EXPECT_EQ(zstd.account.data.encoding, "base64+zstd");
  EXPECT_FALSE(zstd.account.space);
  EXPECT_FALSE(zstd.params);
}

// Each case names the first fault met: a missing or repeated key, a non-object, an unknown data
// encoding, or a negative or mistyped value.
TEST(KeyedUiAccountJson, Faults) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"lamports":1})", "missing field `pubkey`"},
      {R"({"pubkey":"k"})", "missing field `lamports`"},
      {R"({"pubkey":"k","pubkey":"k"})", "duplicate field `pubkey`"},
      {R"(["k"])", "invalid type: sequence, expected struct KeyedUiAccount"},
      {R"({"pubkey":"k","lamports":1,"data":["AA","base32"],"owner":"o","executable":false,)"
       R"("rentEpoch":0})",
       "data: data did not match any variant of untagged enum UiAccountData"},
      {R"({"pubkey":"k","lamports":-1,"data":"","owner":"o","executable":false,"rentEpoch":0})",
       "lamports: invalid value: integer `-1`, expected u64"},
      {R"({"pubkey":"k","lamports":1,"data":"","owner":"o","executable":0,"rentEpoch":0})",
       "executable: invalid type: integer `0`, expected a boolean"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<KeyedUiAccount> account = read(text);
    ASSERT_FALSE(account) << text;
    // Messages are compared without their text position but with the field path in front, as in
    // `lamports: ...`.
    EXPECT_EQ(json::message_with_path(json::without_position(account.error())), expected) << text;
  }
}

TEST(KeyedUiAccountJson, ListsFailWholeAtTheFirstBadElement) {
  const std::string good =
      R"({"pubkey":"k","lamports":5,"data":["AAEC","base64"],"owner":"o","executable":false,)"
      R"("rentEpoch":0})";
  // Two good elements read into two accounts.
  auto both = read_keyed_ui_accounts("[" + good + "," + good + "]");
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(both->size(), 2u);

  auto bad = read_keyed_ui_accounts("[" + good + ",\n" + R"({"pubkey":"k","lamports":"5"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(json::message_with_path(bad.error()),
            "[1].lamports: invalid type: string \"5\", expected u64 at line 2 column 28");
}

}  // namespace
}  // namespace kestrom::amm
