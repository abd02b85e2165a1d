/*
 * Tests conversion of JSON-form accounts and AccountMap lookups. A fixed key, owner and field
 * values fill every test account through ui_with_data, which varies only the data form, so each
 * check can compare every decoded field. Cases cover each accepted byte encoding, data or owner
 * that fail to decode, an invalid pubkey and a missing map key.
 */
#include "amm-interface/keyed_account.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include "solana/base58.h"
#include "solana/base64.h"

namespace kestrom::amm {
namespace {

const Pubkey kKey = Pubkey::from_seed_text("keyed-account");
const Pubkey kOwner = Pubkey::from_seed_text("owner-program");

KeyedUiAccount ui_with_data(UiAccountData data) {
  KeyedUiAccount ui;
  ui.pubkey = kKey.to_base58();
  ui.account.lamports = 42;
  ui.account.data = std::move(data);
  ui.account.owner = kOwner.to_base58();
  ui.account.executable = true;
  ui.account.rent_epoch = 9;
  return ui;
}

// Compresses with zstd at level 3 and base64-encodes the frame to build the "base64+zstd" form.
// The buffer is sized by ZSTD_compressBound and then cut to the written length.
std::string zstd_base64(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()));
  const auto n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  out.resize(n);
  return solana::base64_encode(out);
}

TEST(KeyedUiAccount, DecodesEachByteEncoding) {
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 3, 250, 251};
  using Form = UiAccountData::Form;
  // The legacy form carries base58 text with an empty encoding name, while the binary forms name
  // their encoding next to the text.
  const std::vector<UiAccountData> forms = {
      {Form::LegacyBinary, solana::base58_encode(bytes), ""},
      {Form::Binary, solana::base58_encode(bytes), "base58"},
      {Form::Binary, solana::base64_encode(bytes), "base64"},
      {Form::Binary, zstd_base64(bytes), "base64+zstd"},
  };
  for (const auto& form : forms) {
    auto keyed = keyed_account_from_keyed_ui_account(ui_with_data(form));
    ASSERT_TRUE(keyed) << form.encoding << ": " << keyed.error().message();
    EXPECT_EQ(keyed->key, kKey);
    EXPECT_EQ(keyed->account.data, bytes) << form.encoding;
    EXPECT_EQ(keyed->account.owner, kOwner);
    EXPECT_EQ(keyed->account.lamports, 42u);
    EXPECT_TRUE(keyed->account.executable);
    EXPECT_EQ(keyed->account.rent_epoch, 9u);
    EXPECT_FALSE(keyed->params.has_value());
  }
  // Empty base64 text decodes to empty data rather than failing.
  auto empty = keyed_account_from_keyed_ui_account(ui_with_data({Form::Binary, "", "base64"}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->account.data.empty());
}

TEST(KeyedUiAccount, UndecodableDataOrOwnerNamesThePubkey) {
  using Form = UiAccountData::Form;
  const std::string expected = "Failed to decode ui_account for " + kKey.to_base58();
  // Each entry fails to decode for a different reason: an encoding name the conversion rejects
  // ("jsonParsed", "binary"), the parsed JSON form, text that is not base64, or base64 that is not
  // a zstd frame.
  for (const auto& data : std::vector<UiAccountData>{{Form::Binary, "AAAA", "jsonParsed"},
                                                      {Form::Binary, "AAAA", "binary"},
                                                      {Form::JsonParsed, "", ""},
                                                      {Form::Binary, "not base64!", "base64"},
                                                      {Form::Binary, "AAAA", "base64+zstd"}}) {
    auto r = keyed_account_from_keyed_ui_account(ui_with_data(data));
    ASSERT_FALSE(r) << data.encoding;
    EXPECT_EQ(r.error().message(), expected);
  }
  auto bad_owner = ui_with_data({Form::Binary, "", "base64"});
  // These characters lie outside the base58 alphabet, so the owner fails to decode, and the error
  // still names the pubkey.
  bad_owner.account.owner = "0OIl";
  EXPECT_EQ(keyed_account_from_keyed_ui_account(bad_owner).error().message(), expected);

  // An invalid pubkey with good data fails with the key parse error itself.
  auto bad_key = ui_with_data({Form::Binary, "", "base64"});
  bad_key.pubkey = "abc";
  EXPECT_EQ(keyed_account_from_keyed_ui_account(bad_key).error().message(), "String is the wrong size");
}

TEST(AccountMap, MissingKeyIsNamedInBase58) {
  AccountMap accounts;
  auto r = get_account_data(accounts, kKey);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Could not find address: " + kKey.to_base58());
  accounts[kKey] = solana::Account{.lamports = 1, .data = {5, 6}, .owner = kOwner};
  EXPECT_EQ(get_account_data(accounts, kKey)->size(), 2u);
  EXPECT_EQ(get_account(accounts, kKey)->owner, kOwner);
}

}  // namespace
}  // namespace kestrom::amm
