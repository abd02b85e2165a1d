#pragma once
// SPL Token and Token-2022 account and mint layouts, with the Token-2022 extension area.
//
// A token account is 165 bytes and a mint 82. Token-2022 may append extensions: the base is
// then padded with zeros to 165 bytes (mints), followed by one account-type byte and a list of
// type-length-value entries (u16 type, u16 length, value). Decoding failures carry the chain's
// program error texts as their message and the detail as a cause.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "solana/program_error.h"
#include "solana/pubkey.h"

namespace kestrom::solana {

inline constexpr std::size_t TOKEN_ACCOUNT_LEN = 165;
inline constexpr std::size_t MINT_LEN = 82;
// Multisig accounts have this length; no account with extensions is ever given it.
inline constexpr std::size_t MULTISIG_LEN = 355;

enum class AccountState : std::uint8_t { Uninitialized = 0, Initialized = 1, Frozen = 2 };

// The account-type byte that follows the 165-byte base when extensions are present.
enum class AccountType : std::uint8_t { Uninitialized = 0, Mint = 1, Account = 2 };

// Token-2022 extension type numbers. Types this list does not name are still reported.
enum class ExtensionType : std::uint16_t {
  Uninitialized = 0,
  TransferFeeConfig = 1,
  TransferFeeAmount = 2,
  MintCloseAuthority = 3,
  ConfidentialTransferMint = 4,
  ConfidentialTransferAccount = 5,
  DefaultAccountState = 6,
  ImmutableOwner = 7,
  MemoTransfer = 8,
  NonTransferable = 9,
  InterestBearingConfig = 10,
  CpiGuard = 11,
  PermanentDelegate = 12,
  NonTransferableAccount = 13,
  TransferHook = 14,
  TransferHookAccount = 15,
  ConfidentialTransferFeeConfig = 16,
  ConfidentialTransferFeeAmount = 17,
  MetadataPointer = 18,
  TokenMetadata = 19,
  GroupPointer = 20,
  TokenGroup = 21,
  GroupMemberPointer = 22,
  TokenGroupMember = 23,
  ConfidentialMintBurn = 24,
  ScaledUiAmount = 25,
  Pausable = 26,
  PausableAccount = 27,
};

inline constexpr std::string_view EXTENSION_NOT_FOUND_MESSAGE =
    "Extension not found in account data";

struct TransferFee {
  std::uint64_t epoch = 0;  // first epoch in which this fee applies
  std::uint64_t maximum_fee = 0;
  std::uint16_t transfer_fee_basis_points = 0;

  friend bool operator==(const TransferFee&, const TransferFee&) = default;
};

// Extension type 1 (mints), 108 bytes.
struct TransferFeeConfig {
  static constexpr ExtensionType TYPE = ExtensionType::TransferFeeConfig;
  static constexpr std::size_t LEN = 108;

  std::optional<Pubkey> transfer_fee_config_authority;  // all-zero key on chain = none
  std::optional<Pubkey> withdraw_withheld_authority;
  std::uint64_t withheld_amount = 0;
  TransferFee older_transfer_fee;
  TransferFee newer_transfer_fee;

  // The newer fee from its epoch on, the older one before it.
  const TransferFee& get_epoch_fee(std::uint64_t epoch) const {
    return epoch >= newer_transfer_fee.epoch ? newer_transfer_fee : older_transfer_fee;
  }

  // Decodes exactly LEN bytes.
  static Result<TransferFeeConfig> unpack(std::span<const std::uint8_t> value);

  friend bool operator==(const TransferFeeConfig&, const TransferFeeConfig&) = default;
};

// Extension type 14 (mints), 64 bytes.
struct TransferHook {
  static constexpr ExtensionType TYPE = ExtensionType::TransferHook;
  static constexpr std::size_t LEN = 64;

  std::optional<Pubkey> authority;
  std::optional<Pubkey> program_id;  // none: no hook program is called

  static Result<TransferHook> unpack(std::span<const std::uint8_t> value);

  friend bool operator==(const TransferHook&, const TransferHook&) = default;
};

// The owned TLV area of an account or mint, validated entry by entry when it is parsed.
class Extensions {
 public:
  Extensions() = default;

  // Walks the entries: a type of 0, or fewer than two bytes left, ends the list; an entry
  // whose length field or value runs past the end is invalid account data.
  static Result<Extensions> parse(std::span<const std::uint8_t> tlv_data);

  // The types present, in the order they are stored.
  std::vector<ExtensionType> types() const;
  bool has(ExtensionType type) const;
  bool empty() const { return entries_.empty(); }

  // The value bytes of the first entry of `type`, or "Extension not found in account data".
  Result<std::span<const std::uint8_t>> get_bytes(ExtensionType type) const;

  // A fixed-size extension, decoded; a value of another size is invalid account data.
  template <class E>
  Result<E> get() const {
    return E::unpack(KESTROM_TRY(get_bytes(E::TYPE)));
  }

  friend bool operator==(const Extensions&, const Extensions&) = default;

 private:
  struct Entry {
    ExtensionType type;
    std::size_t value_start;
    std::size_t value_len;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::vector<std::uint8_t> data_;
  std::vector<Entry> entries_;
};

struct TokenAccount {
  Pubkey mint;
  Pubkey owner;
  std::uint64_t amount = 0;
  std::optional<Pubkey> delegate;
  AccountState state = AccountState::Uninitialized;
  // Some(rent-exempt reserve) for wrapped-SOL accounts.
  std::optional<std::uint64_t> is_native;
  std::uint64_t delegated_amount = 0;
  std::optional<Pubkey> close_authority;
  Extensions extensions;

  bool is_frozen() const { return state == AccountState::Frozen; }
  std::vector<ExtensionType> extension_types() const { return extensions.types(); }
  template <class E>
  Result<E> get_extension() const {
    return extensions.get<E>();
  }

  friend bool operator==(const TokenAccount&, const TokenAccount&) = default;
};

struct Mint {
  std::optional<Pubkey> mint_authority;
  std::uint64_t supply = 0;
  std::uint8_t decimals = 0;
  bool is_initialized = false;
  std::optional<Pubkey> freeze_authority;
  Extensions extensions;

  std::vector<ExtensionType> extension_types() const { return extensions.types(); }
  template <class E>
  Result<E> get_extension() const {
    return extensions.get<E>();
  }

  friend bool operator==(const Mint&, const Mint&) = default;
};

// Decodes an initialised token account of either token program: at least 165 bytes; longer
// data must carry the Token-2022 account type 2 and a well-formed extension list.
Result<TokenAccount> unpack_token_account(std::span<const std::uint8_t> data);

// As unpack_token_account, for an account owned by `owner_program`, which must be the SPL Token
// or the Token-2022 program; another owner fails with "Condition failed:
// `check_spl_token_program_account(account_owner).is_ok()`".
Result<TokenAccount> unpack_token_account_checked(const Pubkey& owner_program,
                                                  std::span<const std::uint8_t> data);

// Decodes an initialised mint of either token program: at least 82 bytes; longer data must be
// zero up to byte 165, then carry the account type 1 and a well-formed extension list.
Result<Mint> unpack_mint(std::span<const std::uint8_t> data);

}  // namespace kestrom::solana
