/*
 * Checks how token accounts and mints decode, both plain and Token-2022, against byte images built
 * here with BorshWriter. Helpers write each base layout field by field, pad a mint to the account
 * length, then add the account type byte and a TLV area. Tests round-trip sample values, list and
 * read extensions, and try edge layouts that still decode. They also match the exact message and
 * detail of each refusal, and the field offsets below let a test corrupt one byte.
 */
#include "solana/token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::solana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every byte of the key is `fill`, so keys from different fills differ and key(n) compares equal
// across calls.
Pubkey key(std::uint8_t fill) {
  Pubkey::Bytes b;
  b.fill(fill);
  return Pubkey(b);
}

// Byte offsets of the token account fields.
constexpr std::size_t ACCOUNT_DELEGATE_TAG = 72;
// Mint 32 + owner 32 + amount 8 puts the delegate tag at 72. Its 4-byte tag and 32-byte key end at
// 108, where the one state byte sits, and the is_native tag follows at 109.
constexpr std::size_t ACCOUNT_STATE = 108;
constexpr std::size_t ACCOUNT_IS_NATIVE_TAG = 109;
// Byte offsets of the mint fields.
constexpr std::size_t MINT_IS_INITIALIZED = 45;
// The mint authority option takes 4 + 32 bytes and supply takes 8, so decimals is at 44,
// is_initialized at 45 and the freeze authority tag at 46.
constexpr std::size_t MINT_FREEZE_TAG = 46;

// Writes an optional key in the fixed COption layout: a u32 tag of 1 or 0, then always 32 key
// bytes, filled with `none_fill` when absent, so the field's size never depends on presence.
void coption_pubkey(BorshWriter& w, const std::optional<Pubkey>& k, std::uint8_t none_fill = 0) {
  w.u32(k ? 1 : 0).pubkey(k ? *k : key(none_fill));
}

// Lays out the 165-byte plain account as 32 + 32 + 8 + 36 + 1 + 12 + 8 + 36 bytes, which gives the
// offsets above.
Bytes account_bytes(const TokenAccount& a) {
  BorshWriter w;
  w.pubkey(a.mint).pubkey(a.owner).u64(a.amount);
  coption_pubkey(w, a.delegate, 0x77);  // the bytes of an absent key are not read
  w.u8(static_cast<std::uint8_t>(a.state));
  w.u32(a.is_native ? 1 : 0).u64(a.is_native.value_or(0));
  w.u64(a.delegated_amount);
  coption_pubkey(w, a.close_authority);
  return std::move(w).take();
}

// The 82-byte plain mint: 36 + 8 + 1 + 1 + 36 bytes.
Bytes mint_bytes(const Mint& m) {
  BorshWriter w;
  coption_pubkey(w, m.mint_authority);
  w.u64(m.supply).u8(m.decimals).boolean(m.is_initialized);
  coption_pubkey(w, m.freeze_authority);
  return std::move(w).take();
}

TokenAccount sample_account() {
  TokenAccount a;
  a.mint = key(1);
  a.owner = key(2);
  // Eight distinct bytes, so reading the amount in the wrong byte order would give a different
  // value.
  a.amount = 0x0102030405060708ULL;
  a.delegate = key(3);
  a.state = AccountState::Initialized;
  a.is_native = 2039280;
  a.delegated_amount = 500;
  return a;
}

Mint sample_mint() {
  Mint m;
  m.mint_authority = key(9);
  m.supply = 1'000'000'000'000ULL;
  m.decimals = 6;
  m.is_initialized = true;
  return m;
}

// One TLV entry: a u16 type, a u16 value length (the value's size narrowed to 16 bits), then the
// value.
void tlv(BorshWriter& w, std::uint16_t type, std::span<const std::uint8_t> value) {
  w.u16(type).u16(static_cast<std::uint16_t>(value.size())).bytes(value);
}

// A Token-2022 mint: base, zero padding to 165, account type 1, then `tlv_area`.
Bytes mint_with_extensions(const Mint& m, std::span<const std::uint8_t> tlv_area) {
  Bytes out = mint_bytes(m);
  // Padding to the account length puts a mint's account type byte at offset 165, as for accounts,
  // so the image is 166 bytes plus the area.
  out.resize(TOKEN_ACCOUNT_LEN, 0);
  out.push_back(1);
  out.insert(out.end(), tlv_area.begin(), tlv_area.end());
  return out;
}

Bytes account_with_extensions(const TokenAccount& a, std::span<const std::uint8_t> tlv_area) {
  Bytes out = account_bytes(a);
  // The plain account already ends at 165, so type byte 2 follows with no padding.
  out.push_back(2);
  out.insert(out.end(), tlv_area.begin(), tlv_area.end());
  return out;
}

TransferFeeConfig sample_fee_config() {
  TransferFeeConfig c;
  c.transfer_fee_config_authority = key(0x11);
  c.withdraw_withheld_authority = std::nullopt;  // stored as 32 zero bytes
  c.withheld_amount = 12345;
  // The fields are epoch, maximum fee and basis points, in the order fee_config_value writes them;
  // the newer fee starts at epoch 20.
  c.older_transfer_fee = {10, 1000, 100};
  c.newer_transfer_fee = {20, 1000, 200};
  return c;
}

// Encodes the 108-byte value. It writes two 32-byte keys (an absent key as Pubkey()) and the
// withheld u64. Then comes each fee as a u64 epoch, u64 maximum and u16 basis points, 18 bytes
// apiece.
Bytes fee_config_value(const TransferFeeConfig& c) {
  BorshWriter w;
  w.pubkey(c.transfer_fee_config_authority.value_or(Pubkey()));
  w.pubkey(c.withdraw_withheld_authority.value_or(Pubkey()));
  w.u64(c.withheld_amount);
  for (const TransferFee* f : {&c.older_transfer_fee, &c.newer_transfer_fee})
    w.u64(f->epoch).u64(f->maximum_fee).u16(f->transfer_fee_basis_points);
  return std::move(w).take();
}

// The plain 165-byte image must decode back to exactly the sample, with no extension area and so
// no extension types.
TEST(TokenAccount, PlainSplAccountDecodesEveryField) {
  const TokenAccount want = sample_account();
  const Bytes data = account_bytes(want);
  ASSERT_EQ(data.size(), TOKEN_ACCOUNT_LEN);
  auto got = unpack_token_account(data);
  ASSERT_TRUE(got) << got.error().full_message();
  EXPECT_EQ(*got, want);
  EXPECT_EQ(got->amount, 0x0102030405060708ULL);
  EXPECT_EQ(got->close_authority, std::nullopt);
  EXPECT_TRUE(got->extension_types().empty());

  // Frozen accounts decode; their state says so.
  Bytes frozen = data;
  frozen[ACCOUNT_STATE] = 2;
  EXPECT_TRUE(unpack_token_account(frozen).value().is_frozen());
}

// Both token program ids decode the same bytes; the system and associated-token program ids are
// refused with the condition text.
TEST(TokenAccount, CheckedUnpackAcceptsOnlyTheTwoTokenPrograms) {
  const Bytes data = account_bytes(sample_account());
  EXPECT_EQ(unpack_token_account_checked(TOKEN_PROGRAM_ID, data).value(), sample_account());
  EXPECT_EQ(unpack_token_account_checked(TOKEN_2022_PROGRAM_ID, data).value(), sample_account());
  for (const Pubkey& owner : {SYSTEM_PROGRAM_ID, ASSOCIATED_TOKEN_PROGRAM_ID}) {
    auto refused = unpack_token_account_checked(owner, data);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Condition failed: `check_spl_token_program_account(account_owner).is_ok()`");
  }
  // The right owner with short data fails like the plain unpack.
  EXPECT_EQ(unpack_token_account_checked(TOKEN_PROGRAM_ID, Bytes(100, 0)).error().message(),
            unpack_token_account(Bytes(100, 0)).error().message());
}

// A plain mint has no TLV area, so looking up any extension fails with the not-found message
// rather than a layout error.
TEST(Mint, PlainSplMintDecodesAndHasNoExtensions) {
  const Mint want = sample_mint();
  const Bytes data = mint_bytes(want);
  ASSERT_EQ(data.size(), MINT_LEN);
  auto got = unpack_mint(data);
  ASSERT_TRUE(got) << got.error().full_message();
  EXPECT_EQ(*got, want);
  EXPECT_EQ(got->freeze_authority, std::nullopt);
  EXPECT_TRUE(got->extension_types().empty());
  auto fee = got->get_extension<TransferFeeConfig>();
  ASSERT_FALSE(fee);
  EXPECT_EQ(fee.error().message(), "Extension not found in account data");
}

TEST(Mint, Token2022MintWithTransferFeeAndHook) {
  const TransferFeeConfig fee = sample_fee_config();
  BorshWriter area;
  tlv(area, 1, fee_config_value(fee));
  BorshWriter hook_value;
  hook_value.pubkey(Pubkey()).pubkey(key(0x42));  // no authority, hook program 0x42..
  tlv(area, 14, hook_value.data());
  area.u32(0);  // unused space after the last entry reads as type 0
  const Bytes data = mint_with_extensions(sample_mint(), area.data());
  // 166 bytes of padded base and type, then the fee entry's 4-byte header and 108-byte value, the
  // hook entry's 4 + 64, and 4 zero bytes.
  ASSERT_EQ(data.size(), 166u + 4 + 108 + 4 + 64 + 4);

  auto mint = unpack_mint(data);
  ASSERT_TRUE(mint) << mint.error().full_message();
  EXPECT_EQ(mint->decimals, 6);
  EXPECT_THAT(mint->extension_types(),
              ElementsAre(ExtensionType::TransferFeeConfig, ExtensionType::TransferHook));

  auto got_fee = mint->get_extension<TransferFeeConfig>();
  ASSERT_TRUE(got_fee) << got_fee.error().full_message();
  EXPECT_EQ(*got_fee, fee);
  EXPECT_EQ(got_fee->withdraw_withheld_authority, std::nullopt);
  // The newer fee applies from its epoch on.
  EXPECT_EQ(got_fee->get_epoch_fee(0).transfer_fee_basis_points, 100);
  EXPECT_EQ(got_fee->get_epoch_fee(19).transfer_fee_basis_points, 100);
  EXPECT_EQ(got_fee->get_epoch_fee(20).transfer_fee_basis_points, 200);
  EXPECT_EQ(got_fee->get_epoch_fee(UINT64_MAX).transfer_fee_basis_points, 200);

  auto hook = mint->get_extension<TransferHook>();
  ASSERT_TRUE(hook) << hook.error().full_message();
  EXPECT_EQ(hook->authority, std::nullopt);
  EXPECT_EQ(hook->program_id, key(0x42));
}

TEST(TokenAccount, Token2022AccountListsItsExtensions) {
  BorshWriter area;
  const Bytes withheld{7, 0, 0, 0, 0, 0, 0, 0};
  tlv(area, 2, withheld);          // TransferFeeAmount
  tlv(area, 7, {});                // ImmutableOwner, no value
  tlv(area, 15, Bytes{0});         // TransferHookAccount
  tlv(area, 999, Bytes{1, 2, 3});  // a type this build does not know is still listed
  area.u8(0);                      // one spare byte cannot hold a type: the list ends
  const Bytes data = account_with_extensions(sample_account(), area.data());

  auto account = unpack_token_account(data);
  ASSERT_TRUE(account) << account.error().full_message();
  EXPECT_EQ(account->amount, sample_account().amount);
  EXPECT_THAT(account->extension_types(),
              ElementsAre(ExtensionType::TransferFeeAmount, ExtensionType::ImmutableOwner,
                          ExtensionType::TransferHookAccount, static_cast<ExtensionType>(999)));
  // get_bytes returns an entry's raw value bytes as they were written.
  auto bytes = account->extensions.get_bytes(ExtensionType::TransferFeeAmount);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(Bytes(bytes->begin(), bytes->end()), withheld);
  EXPECT_FALSE(account->get_extension<TransferFeeConfig>());
}

// Layouts at the edges that decode.
TEST(Token2022, EdgeLayoutsThatDecode) {
  // A Token-2022 mint with no extensions is just the 82-byte base (checked above); one whose
  // area holds only the account type has no extensions either.
  const Bytes type_only = mint_with_extensions(sample_mint(), {});
  ASSERT_EQ(type_only.size(), 166u);
  EXPECT_TRUE(unpack_mint(type_only).value().extension_types().empty());
  const Bytes account_type_only = account_with_extensions(sample_account(), {});
  EXPECT_TRUE(unpack_token_account(account_type_only).value().extension_types().empty());

  // Type 0 ends the list even when bytes that would be malformed follow.
  BorshWriter area;
  tlv(area, 14, Bytes(64, 0));
  // A type-0 entry follows, then a length of 0xffff and one byte that no entry could hold; none of
  // it is read.
  area.u16(0).u16(0xffff).u8(0xee);
  auto mint = unpack_mint(mint_with_extensions(sample_mint(), area.data()));
  ASSERT_TRUE(mint) << mint.error().full_message();
  EXPECT_THAT(mint->extension_types(), ElementsAre(ExtensionType::TransferHook));
  // An all-zero hook means no hook program.
  EXPECT_EQ(mint->get_extension<TransferHook>().value().program_id, std::nullopt);
}

// One refusal: `message` must equal the error's top-level message, while `detail` need only appear
// in its full message.
struct BadCase {
  std::string name;
  bool mint;  // decode as mint, else as token account
  Bytes data;
  std::string message;
  std::string detail;
};

// If the decode wrongly succeeds, EXPECT_FALSE records it and a default Error comes back. The
// message checks then fail instead of reading error() from a value.
Error unpack_error(const BadCase& c) {
  if (c.mint) {
    auto r = unpack_mint(c.data);
    EXPECT_FALSE(r) << c.name;
    return r ? Error() : r.error();
  }
  auto r = unpack_token_account(c.data);
  EXPECT_FALSE(r) << c.name;
  return r ? Error() : r.error();
}

TEST(Token2022, MalformedDataIsRefusedWithTheChainsErrors) {
  const std::string invalid(INVALID_ACCOUNT_DATA_MESSAGE);
  const std::string uninitialized(UNINITIALIZED_ACCOUNT_MESSAGE);
  const Bytes account = account_bytes(sample_account());
  const Bytes mint = mint_bytes(sample_mint());
  // Takes the bytes by value and sets one byte with at(), so an offset past the end throws instead
  // of writing out of bounds.
  auto patched = [](Bytes b, std::size_t at, std::uint8_t v) {
    b.at(at) = v;
    return b;
  };
  auto with_area = [&](bool is_mint, std::function<void(BorshWriter&)> fill) {
    BorshWriter w;
    fill(w);
    return is_mint ? mint_with_extensions(sample_mint(), w.data())
                   : account_with_extensions(sample_account(), w.data());
  };
  // The 166-byte account image is resized to MULTISIG_LEN, padding with zeros or cutting; that
  // length is refused as a multisig.
  Bytes multisig_sized = account_with_extensions(sample_account(), {});
  multisig_sized.resize(MULTISIG_LEN, 0);
  Bytes mint_bad_padding = mint_with_extensions(sample_mint(), {});
  // Byte 100 lies inside the zero padding between the mint's 82 bytes and offset 165.
  mint_bad_padding[100] = 1;
  Bytes mint_before_type = mint;
  // 120 bytes: longer than a mint, but short of the account type byte at 165.
  mint_before_type.resize(120, 0);
  Bytes uninit_account = patched(account, ACCOUNT_STATE, 0);

  const std::vector<BadCase> cases = {
      {"account 164 bytes", false, Bytes(account.begin(), account.end() - 1), invalid,
       "account data is 164 bytes, expected at least 165"},
      {"empty account", false, {}, invalid, "expected at least 165"},
      {"mint 81 bytes", true, Bytes(mint.begin(), mint.end() - 1), invalid,
       "mint data is 81 bytes, expected at least 82"},
      {"multisig length", false, multisig_sized, invalid, "multisig"},
      {"account state 3", false, patched(account, ACCOUNT_STATE, 3), invalid, "state is 3"},
      {"account uninitialised", false, uninit_account, uninitialized, "state is 0"},
      // The layout is checked before the state: a bad tag wins over state 0.
      {"uninitialised with bad tag", false, patched(uninit_account, ACCOUNT_DELEGATE_TAG, 2),
       invalid, "delegate has option tag 2"},
      {"is_native tag 5", false, patched(account, ACCOUNT_IS_NATIVE_TAG, 5), invalid,
       "is_native has option tag 5"},
      {"mint uninitialised", true, patched(mint, MINT_IS_INITIALIZED, 0), uninitialized,
       "is_initialized is 0"},
      {"mint initialised flag 2", true, patched(mint, MINT_IS_INITIALIZED, 2), invalid,
       "is_initialized is 2"},
      {"mint freeze tag 2", true, patched(mint, MINT_FREEZE_TAG, 2), invalid,
       "freeze_authority has option tag 2"},
      {"mint ends in its padding", true, mint_before_type, invalid, "ends before the account type"},
      {"mint padding not zero", true, mint_bad_padding, invalid, "padding"},
      {"mint with account type 2", true, patched(mint_with_extensions(sample_mint(), {}), 165, 2),
       invalid, "account type byte is 2, expected 1 (mint)"},
      {"account with account type 1", false,
       patched(account_with_extensions(sample_account(), {}), 165, 1), invalid,
       "account type byte is 1, expected 2 (account)"},
      {"account type 3", false, patched(account_with_extensions(sample_account(), {}), 165, 3),
       invalid, "account type byte is 3"},
      {"TLV value past the end", true,
       with_area(true, [](BorshWriter& w) { w.u16(1).u16(108).bytes(Bytes(107, 0)); }), invalid,
       "extension 1 at TLV offset 0 has length 108 but only 107 bytes follow"},
      {"second TLV value past the end", false,
       with_area(false,
                 [](BorshWriter& w) {
                   // A zero-length ImmutableOwner entry takes 4 bytes, so the next entry starts at
                   // TLV offset 4.
                   w.u16(7).u16(0);
                   w.u16(2).u16(0xffff).u64(0);
                 }),
       invalid, "extension 2 at TLV offset 4 has length 65535"},
      {"TLV type without room for a length", false,
       with_area(false, [](BorshWriter& w) { w.u16(7).u8(0); }), invalid,
       "has no room for its length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error e = unpack_error(c);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_THAT(e.full_message(), HasSubstr(c.detail));
  }
}

// Sizes are checked when an extension is read, not when the mint decodes, so a 100-byte fee entry
// fails only get_extension.
TEST(Token2022, ExtensionOfTheWrongSizeIsUnreadableButTheMintDecodes) {
  BorshWriter area;
  tlv(area, 1, Bytes(100, 0));  // a TransferFeeConfig must be 108 bytes
  auto mint = unpack_mint(mint_with_extensions(sample_mint(), area.data()));
  ASSERT_TRUE(mint) << mint.error().full_message();
  auto fee = mint->get_extension<TransferFeeConfig>();
  ASSERT_FALSE(fee);
  EXPECT_EQ(fee.error().message(), INVALID_ACCOUNT_DATA_MESSAGE);
  EXPECT_THAT(fee.error().full_message(),
              HasSubstr("TransferFeeConfig is 100 bytes, expected 108"));
}

}  // namespace
}  // namespace kestrom::solana
