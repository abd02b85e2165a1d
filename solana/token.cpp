/*
 * Decodes SPL Token and Token-2022 accounts and mints from raw account bytes. Each public unpack
 * checks the length, decodes the fixed base with a BorshReader, then passes any bytes past the
 * base to read_extension_area. That function checks the padding and the account-type byte before
 * Extensions::parse walks the TLV entries. Extensions keeps a copy of the walked bytes plus an
 * index of (type, offset, length) entries, so get_bytes returns spans into that copy and the typed
 * unpack functions decode fixed-size values from them. A zero state or initialised flag becomes an
 * uninitialised-account error.
 */
#include "solana/token.h"

#include <algorithm>

#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::solana {
namespace {

constexpr std::size_t TLV_HEADER_LEN = 4;  // u16 type + u16 length

// Wraps the detail in an invalid-account-data error in a form that a Result-returning helper can
// return directly.
std::unexpected<Error> invalid(std::string detail) {
  return std::unexpected(invalid_account_data(std::move(detail)));
}

// COption<Pubkey>: a u32 tag (0 none, 1 some) and 32 bytes that are present either way.
Result<std::optional<Pubkey>> read_coption_pubkey(BorshReader& r, std::string_view field) {
  // Both parts are read before the tag is checked, so the reader always advances 36 bytes and the
  // fields after it keep their offsets.
  const std::uint32_t tag = KESTROM_TRY(r.u32());
  const Pubkey key = KESTROM_TRY(r.pubkey());
  if (tag == 0) return std::nullopt;
  if (tag == 1) return key;
  return invalid(fmt::format("{} has option tag {}", field, tag));
}

Result<std::optional<std::uint64_t>> read_coption_u64(BorshReader& r, std::string_view field) {
  const std::uint32_t tag = KESTROM_TRY(r.u32());
  // As with the pubkey option, the value is always consumed, so this field takes 12 bytes whatever
  // its tag.
  const std::uint64_t value = KESTROM_TRY(r.u64());
  if (tag == 0) return std::nullopt;
  if (tag == 1) return value;
  return invalid(fmt::format("{} has option tag {}", field, tag));
}

// OptionalNonZeroPubkey: 32 bytes, all zero meaning none.
Result<std::optional<Pubkey>> read_nonzero_pubkey(BorshReader& r) {
  const Pubkey key = KESTROM_TRY(r.pubkey());
  if (key.is_default()) return std::nullopt;
  return key;
}

// Each fee is 18 bytes (two u64s and a u16). Two keys, the withheld u64 and two fees give 32 + 32
// + 8 + 18 + 18 = 108, TransferFeeConfig's LEN.
Result<TransferFee> read_transfer_fee(BorshReader& r) {
  TransferFee fee;
  fee.epoch = KESTROM_TRY(r.u64());
  fee.maximum_fee = KESTROM_TRY(r.u64());
  fee.transfer_fee_basis_points = KESTROM_TRY(r.u16());
  return fee;
}

// Base of a token account; `data` is exactly TOKEN_ACCOUNT_LEN bytes.
Result<TokenAccount> read_account_base(std::span<const std::uint8_t> data) {
  BorshReader r(data);
  TokenAccount account;
  account.mint = KESTROM_TRY(r.pubkey());
  account.owner = KESTROM_TRY(r.pubkey());
  account.amount = KESTROM_TRY(r.u64());
  account.delegate = KESTROM_TRY(read_coption_pubkey(r, "delegate"));
  // States above 2 are rejected before the cast, so the enum only ever holds a named value.
  const std::uint8_t state = KESTROM_TRY(r.u8());
  if (state > 2) return invalid(fmt::format("token account state is {}", state));
  account.state = static_cast<AccountState>(state);
  account.is_native = KESTROM_TRY(read_coption_u64(r, "is_native"));
  account.delegated_amount = KESTROM_TRY(r.u64());
  account.close_authority = KESTROM_TRY(read_coption_pubkey(r, "close_authority"));
  // Checked after the whole base is read, so a malformed later field is reported as invalid data
  // rather than as uninitialised.
  if (account.state == AccountState::Uninitialized)
    return std::unexpected(uninitialized_account("token account state is 0"));
  return account;
}

// Base of a mint; `data` is exactly MINT_LEN bytes.
Result<Mint> read_mint_base(std::span<const std::uint8_t> data) {
  BorshReader r(data);
  Mint mint;
  mint.mint_authority = KESTROM_TRY(read_coption_pubkey(r, "mint_authority"));
  mint.supply = KESTROM_TRY(r.u64());
  mint.decimals = KESTROM_TRY(r.u8());
  const std::uint8_t initialized = KESTROM_TRY(r.u8());
  // Only 0 and 1 are accepted; like the account state, the uninitialised case is reported after
  // the freeze authority has been read.
  if (initialized > 1) return invalid(fmt::format("mint is_initialized is {}", initialized));
  mint.is_initialized = initialized == 1;
  mint.freeze_authority = KESTROM_TRY(read_coption_pubkey(r, "freeze_authority"));
  if (!mint.is_initialized)
    return std::unexpected(uninitialized_account("mint is_initialized is 0"));
  return mint;
}

const char* account_type_name(AccountType type) {
  return type == AccountType::Mint ? "mint" : "account";
}

// The part after the base: empty, or zero padding up to byte 165, the account-type byte and
// the TLV entries.
Result<Extensions> read_extension_area(std::span<const std::uint8_t> data, std::size_t base_len,
                                       AccountType expected) {
  // Data exactly the base length has no extension area and gets an empty Extensions.
  if (data.size() == base_len) return Extensions{};
  const auto rest = data.subspan(base_len);
  // Padding is 0 for accounts and 83 for mints (165 − 82), so the type byte always sits at offset
  // 165 of data.
  const std::size_t padding = TOKEN_ACCOUNT_LEN - base_len;
  // Example: a 200-byte mint leaves 118 bytes after the base, and at least 84 are needed (83 of
  // padding plus the type byte), so it passes.
  if (rest.size() < padding + 1)
    return invalid(fmt::format("{} data of {} bytes ends before the account type at byte {}",
                               account_type_name(expected), data.size(), TOKEN_ACCOUNT_LEN));
  // For accounts the padding range is empty, so only mints can reach this error.
  if (std::any_of(rest.begin(), rest.begin() + padding, [](std::uint8_t b) { return b != 0; }))
    return invalid(fmt::format("mint padding before byte {} is not zero", TOKEN_ACCOUNT_LEN));
  const std::uint8_t type = rest[padding];
  if (type != static_cast<std::uint8_t>(expected))
    return invalid(fmt::format("account type byte is {}, expected {} ({})", type,
                               static_cast<int>(expected), account_type_name(expected)));
  // The TLV list starts right after the type byte, at offset 166 of data.
  return Extensions::parse(rest.subspan(padding + 1));
}

// Length checks shared by accounts and mints.
Result<void> check_length(std::span<const std::uint8_t> data, std::size_t base_len,
                          AccountType type) {
  if (data.size() < base_len)
    return invalid(fmt::format("{} data is {} bytes, expected at least {}", account_type_name(type),
                               data.size(), base_len));
  // Exactly 355 bytes passes the minimum but is refused because it is the multisig length.
  if (data.size() == MULTISIG_LEN)
    return invalid(fmt::format("{} bytes is the multisig length", MULTISIG_LEN));
  return {};
}

}  // namespace

Result<TransferFeeConfig> TransferFeeConfig::unpack(std::span<const std::uint8_t> value) {
  // The exact size check means the reads below cannot run short; a value of any other size is
  // invalid data.
  if (value.size() != LEN)
    return invalid(fmt::format("TransferFeeConfig is {} bytes, expected {}", value.size(), LEN));
  BorshReader r(value);
  TransferFeeConfig config;
  config.transfer_fee_config_authority = KESTROM_TRY(read_nonzero_pubkey(r));
  config.withdraw_withheld_authority = KESTROM_TRY(read_nonzero_pubkey(r));
  config.withheld_amount = KESTROM_TRY(r.u64());
  config.older_transfer_fee = KESTROM_TRY(read_transfer_fee(r));
  config.newer_transfer_fee = KESTROM_TRY(read_transfer_fee(r));
  return config;
}

Result<TransferHook> TransferHook::unpack(std::span<const std::uint8_t> value) {
  if (value.size() != LEN)
    return invalid(fmt::format("TransferHook is {} bytes, expected {}", value.size(), LEN));
  BorshReader r(value);
  TransferHook hook;
  hook.authority = KESTROM_TRY(read_nonzero_pubkey(r));
  hook.program_id = KESTROM_TRY(read_nonzero_pubkey(r));
  return hook;
}

Result<Extensions> Extensions::parse(std::span<const std::uint8_t> tlv_data) {
  Extensions out;
  std::size_t pos = 0;
  // Fewer than two bytes left cannot hold a type: the list ends there.
  while (tlv_data.size() - pos >= 2) {
    BorshReader r(tlv_data.subspan(pos));
    const std::uint16_t type = KESTROM_TRY(r.u16());
    // A zero type ends the list without reading a length, and neither it nor anything after it is
    // kept in data_.
    if (type == static_cast<std::uint16_t>(ExtensionType::Uninitialized)) break;
    // Example: three bytes left hold a type but only one byte of its length, so this fails with a
    // clear message instead of a short read.
    if (tlv_data.size() - pos < TLV_HEADER_LEN)
      return invalid(
          fmt::format("extension {} at TLV offset {} has no room for its length", type, pos));
    const std::uint16_t length = KESTROM_TRY(r.u16());
    const std::size_t value_start = pos + TLV_HEADER_LEN;
    // Comparing against the bytes after the header, instead of adding value_start and length,
    // avoids any sum that could overflow.
    if (length > tlv_data.size() - value_start)
      return invalid(
          fmt::format("extension {} at TLV offset {} has length {} but only {} bytes follow", type,
                      pos, length, tlv_data.size() - value_start));
    // Offsets are relative to tlv_data, and data_ is copied from its start, so they index data_
    // directly.
    out.entries_.push_back({static_cast<ExtensionType>(type), value_start, length});
    pos = value_start + length;
  }
  // Only the bytes up to the end of the last entry are kept, so trailing bytes after the
  // terminator do not affect operator==.
  out.data_.assign(tlv_data.begin(), tlv_data.begin() + pos);
  return out;
}

std::vector<ExtensionType> Extensions::types() const {
  std::vector<ExtensionType> types;
  types.reserve(entries_.size());
  for (const auto& e : entries_) types.push_back(e.type);
  return types;
}

bool Extensions::has(ExtensionType type) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [type](const Entry& e) { return e.type == type; });
}

Result<std::span<const std::uint8_t>> Extensions::get_bytes(ExtensionType type) const {
  // Returns the first match; a later entry of the same type is stored but never returned here.
  for (const auto& e : entries_) {
    if (e.type == type)
      return std::span<const std::uint8_t>(data_).subspan(e.value_start, e.value_len);
  }
  return fail(std::string(EXTENSION_NOT_FOUND_MESSAGE));
}

Result<TokenAccount> unpack_token_account(std::span<const std::uint8_t> data) {
  KESTROM_TRY(check_length(data, TOKEN_ACCOUNT_LEN, AccountType::Account));
  // data.first passes exactly the base, so read_account_base cannot read into the extension area.
  TokenAccount account = KESTROM_TRY(read_account_base(data.first(TOKEN_ACCOUNT_LEN)));
  account.extensions =
      KESTROM_TRY(read_extension_area(data, TOKEN_ACCOUNT_LEN, AccountType::Account));
  return account;
}

Result<TokenAccount> unpack_token_account_checked(const Pubkey& owner_program,
                                                  std::span<const std::uint8_t> data) {
  // Any owner other than these two program IDs fails before the data is looked at.
  if (owner_program != TOKEN_PROGRAM_ID && owner_program != TOKEN_2022_PROGRAM_ID) {
    return std::unexpected(
        condition_failed("check_spl_token_program_account(account_owner).is_ok()"));
  }
  return unpack_token_account(data);
}

Result<Mint> unpack_mint(std::span<const std::uint8_t> data) {
  KESTROM_TRY(check_length(data, MINT_LEN, AccountType::Mint));
  Mint mint = KESTROM_TRY(read_mint_base(data.first(MINT_LEN)));
  // The extension area is read only after the base decoded, so an uninitialised mint fails before
  // its padding or type byte is checked.
  mint.extensions = KESTROM_TRY(read_extension_area(data, MINT_LEN, AccountType::Mint));
  return mint;
}

}  // namespace kestrom::solana
