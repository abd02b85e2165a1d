/*
 * Tests build token program account bytes with BorshWriter in the layouts the parser reads: the
 * base token account, the mint, the multisig and the Token-2022 extension tail. They then compare
 * the exact compact JSON from parse_token_json, or the whole account object produced by
 * encode_json_parsed and write_ui_account. The shared keys MINT, OWNER and DELEGATE are formatted
 * by fmt into the expected strings, so a field that lands in the wrong place shows up as a
 * mismatch. token_account_mint, token_additional_data_from_mint and rust_display_f64 are checked
 * on the same data.
 */
#include "solana/json_parsed_account.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/write.h"
#include "solana/base64.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"
#include "solana/token.h"
#include "solana/ui_account_json.h"

namespace kestrom::solana {
namespace {

// Every byte of the key is b, so the distinct fill values 2, 3 and 4 give distinct keys that can
// be told apart in the output.
Pubkey filled(std::uint8_t b) {
  Pubkey::Bytes bytes{};
  bytes.fill(b);
  return Pubkey(bytes);
}

const Pubkey MINT = filled(2);
const Pubkey OWNER = filled(3);
const Pubkey DELEGATE = filled(4);

// Writes a COption as a u32 tag, 1 or 0, followed by the key. When the key is absent the default
// key is written instead, so the field keeps the same width either way and later offsets stay
// fixed.
void coption_key(BorshWriter& w, const std::optional<Pubkey>& key) {
  w.u32(key ? 1 : 0).pubkey(key.value_or(Pubkey{}));
}

// The defaults are an initialised account (state 1 prints "initialized", 2 prints "frozen", 0
// stays base64) holding 42 units, with no delegate, not native, and no close authority.
struct TokenAccountFields {
  std::uint64_t amount = 42;
  std::optional<Pubkey> delegate;
  std::uint8_t state = 1;
  std::optional<std::uint64_t> is_native;
  std::uint64_t delegated_amount = 0;
  std::optional<Pubkey> close_authority;
};

// The fields are written in this order: mint, owner, amount, delegate, state, is_native, delegated
// amount, close authority. That is 32+32+8+36+1+12+8+36 = 165 bytes, which the first test sees as
// "space":165.
std::vector<std::uint8_t> token_account_data(const TokenAccountFields& f) {
  BorshWriter w;
  w.pubkey(MINT).pubkey(OWNER).u64(f.amount);
  coption_key(w, f.delegate);
  w.u8(f.state).u32(f.is_native ? 1 : 0).u64(f.is_native.value_or(0)).u64(f.delegated_amount);
  coption_key(w, f.close_authority);
  return std::move(w).take();
}

// The mint authority is OWNER, followed by supply, decimals, the initialised byte 1, and a freeze
// authority with tag 0. That totals 36+8+1+1+36 = 82 bytes, matching "space":82 and
// "freezeAuthority":null.
std::vector<std::uint8_t> mint_data(std::uint64_t supply, std::uint8_t decimals) {
  BorshWriter w;
  coption_key(w, OWNER);
  w.u64(supply).u8(decimals).u8(1);
  coption_key(w, std::nullopt);
  return std::move(w).take();
}

// Token-2022 extensions after the base: padding to 165 bytes, the account type, the entries.
void append_extensions(
    std::vector<std::uint8_t>& data, AccountType type,
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& tlv) {
  // Zero padding up to TOKEN_ACCOUNT_LEN puts the account-type byte at the same offset whether the
  // base is an 82-byte mint or a token account. Each entry is then written as a u16 type, a u16
  // length and the value.
  data.resize(TOKEN_ACCOUNT_LEN, 0);
  data.push_back(static_cast<std::uint8_t>(type));
  for (const auto& [t, value] : tlv) {
    BorshWriter w;
    w.u16(t).u16(static_cast<std::uint16_t>(value.size())).bytes(value);
    data.insert(data.end(), w.data().begin(), w.data().end());
  }
}

// Runs the full path an RPC answer takes, encode_json_parsed then write_ui_account, so tests can
// compare the whole JSON text.
std::string encoded(const Account& account, std::optional<SplTokenAdditionalData> additional) {
  std::string text;
  json::Writer out(text);
  write_ui_account(out, encode_json_parsed(account, additional));
  return text;
}

// Lamports and rent epoch are fixed so the expected strings can hard-code 2039280 and 7.
// Executable keeps its default and prints false.
Account account_of(const Pubkey& owner, std::vector<std::uint8_t> data) {
  return Account{.lamports = 2039280, .data = std::move(data), .owner = owner, .rent_epoch = 7};
}

TEST(JsonParsedAccount, TokenAccountWithItsMintsDecimals) {
  TokenAccountFields f;
  f.close_authority = OWNER;
  const Account account = account_of(TOKEN_PROGRAM_ID, token_account_data(f));
  // With decimals 2, 42 units read as 0.42. OWNER appears twice, as owner and as closeAuthority.
  // "space" appears twice, once inside the parsed data and once on the account.
  EXPECT_EQ(encoded(account, SplTokenAdditionalData{2}),
            fmt::format(R"({{"lamports":2039280,"data":{{"program":"spl-token","parsed":{{)"
                        R"("type":"account","info":{{"mint":"{0}","owner":"{1}","tokenAmount":{{)"
                        R"("uiAmount":0.42,"decimals":2,"amount":"42","uiAmountString":"0.42"}},)"
                        R"("state":"initialized","isNative":false,"closeAuthority":"{1}"}}}},)"
                        R"("space":165}},"owner":"{2}","executable":false,"rentEpoch":7,)"
                        R"("space":165}})",
                        MINT, OWNER, TOKEN_PROGRAM_ID));
  // Without the mint's decimals the decoder cannot show the amounts: the bytes stay base64.
  EXPECT_EQ(encoded(account, std::nullopt),
            fmt::format(R"({{"lamports":2039280,"data":["{}","base64"],"owner":"{}",)"
                        R"("executable":false,"rentEpoch":7,"space":165}})",
                        base64_encode(account.data), TOKEN_PROGRAM_ID));
}

// is_native set to 2039280 makes isNative true and adds a rentExemptReserve amount built from that
// value. With 9 decimals, 3000000000 shows as 3.0 and "3", and 1500000000 shows as 1.5.
TEST(JsonParsedAccount, NativeDelegatedFrozenTokenAccount) {
  TokenAccountFields f;
  f.amount = 3'000'000'000;
  f.delegate = DELEGATE;
  f.state = 2;
  f.is_native = 2'039'280;
  f.delegated_amount = 1'500'000'000;
  const auto parsed = parse_token_json(token_account_data(f), SplTokenAdditionalData{9});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(
      *parsed,
      fmt::format(R"({{"type":"account","info":{{"mint":"{}","owner":"{}","tokenAmount":{{)"
                  R"("uiAmount":3.0,"decimals":9,"amount":"3000000000","uiAmountString":"3"}},)"
                  R"("delegate":"{}","state":"frozen","isNative":true,"rentExemptReserve":{{)"
                  R"("uiAmount":0.00203928,"decimals":9,"amount":"2039280",)"
                  R"("uiAmountString":"0.00203928"}},"delegatedAmount":{{"uiAmount":1.5,)"
                  R"("decimals":9,"amount":"1500000000","uiAmountString":"1.5"}}}}}})",
                  MINT, OWNER, DELEGATE));
}

// uiAmount is a JSON number with an exponent for small values and ".0" for whole ones.
// uiAmountString is exact decimal text with no trailing zeros. For example, u64 max with 0
// decimals rounds as a float but stays exact as text.
TEST(JsonParsedAccount, TokenAmountsAtEveryScale) {
  struct Case {
    std::uint64_t amount;
    std::uint8_t decimals;
    std::string ui_amount;
    std::string ui_amount_string;
  };
  const Case cases[] = {
      {42, 2, "0.42", "0.42"},
      {1, 9, "1e-9", "0.000000001"},
      {100, 2, "1.0", "1"},
      {0, 6, "0.0", "0"},
      {1, 0, "1.0", "1"},
      {std::numeric_limits<std::uint64_t>::max(), 0, "1.8446744073709552e19",
       "18446744073709551615"},
      {10'000'000'000'000'000'000u, 19, "1.0", "1"},
      // 10^20 does not fit 64 bits: no float, the text still exact.
      {5, 20, "null", "0.00000000000000000005"},
  };
  for (const Case& c : cases) {
    TokenAccountFields f;
    f.amount = c.amount;
    // Only the amount differs from the default account. A substring search keeps the case focused
    // on tokenAmount, and the parsed text is printed on failure.
    const auto parsed = parse_token_json(token_account_data(f), SplTokenAdditionalData{c.decimals});
    ASSERT_TRUE(parsed);
    EXPECT_NE(
        parsed->find(fmt::format(R"("tokenAmount":{{"uiAmount":{},"decimals":{},"amount":"{}",)"
                                 R"("uiAmountString":"{}"}})",
                                 c.ui_amount, c.decimals, c.amount, c.ui_amount_string)),
        std::string::npos)
        << *parsed;
  }
}

TEST(JsonParsedAccount, MintOfEitherProgram) {
  const Account mint = account_of(TOKEN_PROGRAM_ID, mint_data(42, 3));
  const std::string info =
      fmt::format(R"({{"type":"mint","info":{{"mintAuthority":"{}","supply":"42","decimals":3,)"
                  R"("isInitialized":true,"freezeAuthority":null}}}})",
                  OWNER);
  // No decimals are passed because a mint's amounts use its own decimals field.
  EXPECT_EQ(
      encoded(mint, std::nullopt),
      fmt::format(R"({{"lamports":2039280,"data":{{"program":"spl-token","parsed":{},)"
                  R"("space":82}},"owner":"{}","executable":false,"rentEpoch":7,"space":82}})",
                  info, TOKEN_PROGRAM_ID));
  // The same bytes owned by Token-2022 change only the program name, which is all that is checked.
  const Account mint_2022 = account_of(TOKEN_2022_PROGRAM_ID, mint_data(42, 3));
  EXPECT_NE(encoded(mint_2022, std::nullopt).find(R"("program":"spl-token-2022")"),
            std::string::npos);
  // Reads the decimals straight from the mint bytes, 3 here.
  EXPECT_EQ(token_additional_data_from_mint(mint), SplTokenAdditionalData{3});
}

// Gives the raw key bytes with no COption tag, for extensions whose value is just a key. For
// nullopt it gives the default key, which the expected output prints as closeAuthority null.
std::vector<std::uint8_t> key_bytes(const std::optional<Pubkey>& key) {
  const Pubkey k = key.value_or(Pubkey{});
  return {k.as_span().begin(), k.as_span().end()};
}

TEST(JsonParsedAccount, Token2022MintExtensions) {
  std::vector<std::uint8_t> data = mint_data(1000, 6);
  BorshWriter fee;
  // The fee config is written in this order: config authority OWNER, withdraw authority as the
  // default key (printed null), withheld 5, then the older and newer fees as epoch, maximum fee
  // and basis points. The expected JSON keeps this order.
  fee.pubkey(OWNER).pubkey(Pubkey{}).u64(5).u64(1).u64(100).u16(25).u64(2).u64(200).u16(50);
  BorshWriter metadata;
  metadata.pubkey(OWNER).pubkey(MINT).string("Name \"q\"").string("SYM").string("https://x/y");
  metadata.u32(1).string("k").string("v");
  std::vector<std::uint8_t> short_hook(63, 1);
  // Entries come out in input order. A memo-transfer entry, which belongs to accounts, on a mint,
  // or a transfer-hook value of the wrong length, becomes "unparseableExtension" without hiding
  // the entries around it.
  append_extensions(data, AccountType::Mint,
                    {
                        {1, fee.data()},               // transfer fee config
                        {3, key_bytes(std::nullopt)},  // close authority, none
                        {9, {}},                       // non-transferable
                        {8, {1}},                      // memo transfer: an account's
                        {14, short_hook},              // transfer hook, wrong size
                        {19, metadata.data()},         // token metadata
                        {25,
                         [] {  // scaled UI amount
                           BorshWriter w;
                           // The multipliers are stored as the bit patterns of f64 values in u64
                           // fields. rust_display_f64 then prints 1.25 as "1.25" and 2.0 as "2".
                           w.pubkey(Pubkey{}).u64(std::bit_cast<std::uint64_t>(1.25));
                           w.i64(1700000000).u64(std::bit_cast<std::uint64_t>(2.0));
                           return std::move(w).take();
                         }()},
                    });
  const auto parsed = parse_token_json(data, std::nullopt);
  ASSERT_TRUE(parsed);
  // The quotes in the metadata name come back escaped as \".
  EXPECT_EQ(
      *parsed,
      fmt::format(
          R"({{"type":"mint","info":{{"mintAuthority":"{0}","supply":"1000","decimals":6,)"
          R"("isInitialized":true,"freezeAuthority":null,"extensions":[)"
          R"({{"extension":"transferFeeConfig","state":{{"transferFeeConfigAuthority":"{0}",)"
          R"("withdrawWithheldAuthority":null,"withheldAmount":5,"olderTransferFee":{{"epoch":1,)"
          R"("maximumFee":100,"transferFeeBasisPoints":25}},"newerTransferFee":{{"epoch":2,)"
          R"("maximumFee":200,"transferFeeBasisPoints":50}}}}}},)"
          R"({{"extension":"mintCloseAuthority","state":{{"closeAuthority":null}}}},)"
          R"({{"extension":"nonTransferable"}},)"
          R"({{"extension":"unparseableExtension"}},)"
          R"({{"extension":"unparseableExtension"}},)"
          R"({{"extension":"tokenMetadata","state":{{"updateAuthority":"{0}","mint":"{1}",)"
          R"("name":"Name \"q\"","symbol":"SYM","uri":"https://x/y",)"
          R"("additionalMetadata":[["k","v"]]}}}},)"
          R"({{"extension":"scaledUiAmountConfig","state":{{"authority":null,)"
          R"("multiplier":"1.25","newMultiplierEffectiveTimestamp":1700000000,)"
          R"("newMultiplier":"2"}}}}]}}}})",
          OWNER, MINT));
  // A scaled mint's token accounts show scaled amounts, which this encoder does not compute.
  EXPECT_EQ(token_additional_data_from_mint(account_of(TOKEN_2022_PROGRAM_ID, data)), std::nullopt);
}

TEST(JsonParsedAccount, Token2022AccountExtensionsAndUnknownTypes) {
  std::vector<std::uint8_t> data = token_account_data({});
  // Type 7 has an empty value. Type 2 holds the u64 9 in little-endian order and prints as
  // withheldAmount 9. Decimals 0 are passed because a token account does not parse without them.
  append_extensions(data, AccountType::Account, {{7, {}}, {2, {9, 0, 0, 0, 0, 0, 0, 0}}});
  auto parsed = parse_token_json(data, SplTokenAdditionalData{0});
  ASSERT_TRUE(parsed);
  EXPECT_NE(parsed->find(R"("isNative":false,"extensions":[{"extension":"immutableOwner"},)"
                         R"({"extension":"transferFeeAmount","state":{"withheldAmount":9}}]}})"),
            std::string::npos)
      << *parsed;
  // A type the token program does not know makes the list unreadable: no extensions shown.
  std::vector<std::uint8_t> unknown = token_account_data({});
  append_extensions(unknown, AccountType::Account, {{7, {}}, {999, {1}}});
  // The account still parses; only its extensions list is dropped.
  parsed = parse_token_json(unknown, SplTokenAdditionalData{0});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->find("extensions"), std::string::npos) << *parsed;
}

TEST(JsonParsedAccount, MultisigAndUnparsableData) {
  // Bytes 0 to 2 hold the required signers 2, the valid signers 3 and the initialised flag. Signer
  // slots start at byte 3, 32 bytes each.
  std::vector<std::uint8_t> multisig(MULTISIG_LEN, 0);
  multisig[0] = 2;
  multisig[1] = 3;
  multisig[2] = 1;
  for (std::uint8_t i = 0; i < 3; ++i)
    std::fill_n(multisig.begin() + 3 + 32 * (i == 2 ? 4 : i), 32, i + 1);
  EXPECT_EQ(
      parse_token_json(multisig, std::nullopt),
      fmt::format(R"({{"type":"multisig","info":{{"numRequiredSigners":2,)"
                  R"("numValidSigners":3,"isInitialized":true,"signers":["{}","{}","{}"]}}}})",
                  filled(1), filled(2), filled(3)));
  // Clearing the initialised byte makes the multisig unreadable, so parse_token_json returns none.
  multisig[2] = 0;
  EXPECT_EQ(parse_token_json(multisig, std::nullopt), std::nullopt);

  // Uninitialised token accounts, short data and other programs' accounts keep their bytes.
  TokenAccountFields uninitialised;
  uninitialised.state = 0;
  // Three cases: a state-0 token account even though decimals are given, 3 bytes under Token-2022,
  // and valid mint bytes under a non-token owner. Each stays base64, and space is the data length.
  for (const Account& account :
       {account_of(TOKEN_PROGRAM_ID, token_account_data(uninitialised)),
        account_of(TOKEN_2022_PROGRAM_ID, {1, 2, 3}), account_of(filled(9), mint_data(1, 1))}) {
    const UiAccount ui = encode_json_parsed(account, SplTokenAdditionalData{6});
    EXPECT_EQ(ui.data.form, UiAccountData::Form::Binary);
    EXPECT_EQ(ui.data.encoding, "base64");
    EXPECT_EQ(ui.data.text, base64_encode(account.data));
    EXPECT_EQ(ui.space, account.data.size());
  }
}

TEST(JsonParsedAccount, TokenAccountMint) {
  // The mint is read from a Token-2022 token account. Mint bytes under the token program are not a
  // token account, so they give none.
  EXPECT_EQ(token_account_mint(account_of(TOKEN_2022_PROGRAM_ID, token_account_data({}))), MINT);
  EXPECT_EQ(token_account_mint(account_of(filled(9), token_account_data({}))), std::nullopt);
  EXPECT_EQ(token_account_mint(account_of(TOKEN_PROGRAM_ID, mint_data(1, 1))), std::nullopt);
}

// Whole values print with no fraction. -0.0 keeps its sign as "-0", and 1e21 is written out digit
// by digit with no exponent.
TEST(JsonParsedAccount, RustDisplayOfDoubles) {
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1"},
      {0.5, "0.5"},
      {1.25, "1.25"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(rust_display_f64(value), text) << value;
}

}  // namespace
}  // namespace kestrom::solana
