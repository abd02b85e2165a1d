/*
 * Renders accounts in the "jsonParsed" form. Accounts owned by either token program are unpacked,
 * in turn, as a token account, a mint or a multisig and written as JSON; any other account, or
 * data that does not parse, becomes base64. parse_token_json builds the inner object and
 * encode_json_parsed wraps it with the program name and space. A token account needs its mint's
 * decimals, which token_additional_data_from_mint supplies. Extensions are looked up in a table of
 * fixed-size states, a set of stateless types and a separate variable-length metadata reader, and
 * one that cannot be read becomes an "unparseableExtension" entry.
 */
#include "solana/json_parsed_account.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "json/write.h"
#include "solana/base64.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::solana {
namespace {

// Sizes in bytes of the fields that are shown in base64.
constexpr std::size_t ELGAMAL_PUBKEY_LEN = 32;
constexpr std::size_t ELGAMAL_CIPHERTEXT_LEN = 64;
constexpr std::size_t AE_CIPHERTEXT_LEN = 36;
// Types numbered above this one make write_extensions drop the whole list, so this has to stay the
// highest ExtensionType the code handles.
constexpr std::uint16_t LAST_KNOWN_EXTENSION =
    static_cast<std::uint16_t>(ExtensionType::PausableAccount);

// Both the original and the 2022 token program count.
bool is_token_program(const Pubkey& owner) {
  return owner == TOKEN_PROGRAM_ID || owner == TOKEN_2022_PROGRAM_ID;
}

// --- amounts ----------------------------------------------------------------------------------

// The amount with the decimal point placed `decimals` digits from the right, trailing zeros and
// a bare point dropped: 42 at 2 decimals is "0.42", 100 at 2 is "1".
std::string real_number_string_trimmed(std::uint64_t amount, std::uint8_t decimals) {
  std::string digits = std::to_string(amount);
  if (decimals == 0) return digits;
  // Pads so that at least one digit stays left of the point: 5 at 3 decimals becomes "0005", then
  // "0.005".
  if (digits.size() < static_cast<std::size_t>(decimals) + 1)
    digits.insert(0, decimals + 1 - digits.size(), '0');
  digits.insert(digits.size() - decimals, 1, '.');
  while (digits.back() == '0') digits.pop_back();
  // The loop above stops at the point, so the string never empties: 0 at 2 decimals goes "0.00",
  // "0.", then "0".
  if (digits.back() == '.') digits.pop_back();
  return digits;
}

// {"uiAmount", "decimals", "amount", "uiAmountString"}: the float is the amount divided by
// 10^decimals in double precision, null when 10^decimals does not fit 64 bits.
void write_token_amount(json::Writer& out, std::uint64_t amount, std::uint8_t decimals) {
  out.begin_object().key("uiAmount");
  // 10^19 is the largest power of ten below 2^64, so every decimals value up to 19 gives an exact
  // divisor without overflow.
  if (decimals <= 19) {
    std::uint64_t divisor = 1;
    for (std::uint8_t i = 0; i < decimals; ++i) divisor *= 10;
    out.value(static_cast<double>(amount) / static_cast<double>(divisor));
  } else {
    out.null();
  }
  // The amount is written as a string, which keeps all 64 bits exact where the double may round.
  out.member("decimals", decimals)
      .member("amount", std::to_string(amount))
      .member("uiAmountString", real_number_string_trimmed(amount, decimals))
      .end_object();
}

void write_key(json::Writer& out, const Pubkey& key) {
  out.string_with([&](std::string& s) { key.append_base58(s); });
}

void write_optional_key(json::Writer& out, const std::optional<Pubkey>& key) {
  if (key) {
    write_key(out, *key);
  } else {
    out.null();
  }
}

// Any value other than 1 or 2, not only 0, reads as uninitialized.
std::string_view account_state_name(std::uint8_t state) {
  switch (state) {
    case 1:
      return "initialized";
    case 2:
      return "frozen";
    default:
      return "uninitialized";
  }
}

// --- extensions -------------------------------------------------------------------------------

// Which base state an extension belongs to; reading one from the other kind fails, as the token
// program's own reader does.
enum class Kind { Mint, Account };

// An optional key stored as 32 bytes, all zero meaning none.
std::optional<Pubkey> nonzero_key(BorshReader& r) {
  // The result is used unchecked; write_extension has already required the value to have the
  // extension's exact length, which covers every field read.
  const Pubkey key = *r.pubkey();
  if (key.is_default()) return std::nullopt;
  return key;
}

void write_nonzero_key(json::Writer& out, BorshReader& r) {
  write_optional_key(out, nonzero_key(r));
}

// Fixed-size byte fields (ElGamal keys and ciphertexts) are shown in base64.
void write_base64_field(json::Writer& out, BorshReader& r, std::size_t len) {
  const auto bytes = *r.bytes(len);
  out.string_with([&](std::string& s) { base64_encode_append(bytes, s); });
}

// An all-zero field means none and is written as null, like an all-zero key.
void write_optional_base64_field(json::Writer& out, BorshReader& r, std::size_t len) {
  const auto bytes = *r.bytes(len);
  bool zero = true;
  for (std::uint8_t b : bytes) zero = zero && b == 0;
  if (zero) {
    out.null();
  } else {
    out.string_with([&](std::string& s) { base64_encode_append(bytes, s); });
  }
}

// Any non-zero byte reads as true.
bool pod_bool(BorshReader& r) {
  return *r.u8() != 0;
}

// Reads 18 bytes: the epoch and maximum fee as u64, then the basis points as u16.
void write_transfer_fee(json::Writer& out, BorshReader& r) {
  const std::uint64_t epoch = *r.u64();
  const std::uint64_t maximum_fee = *r.u64();
  const std::uint16_t bps = *r.u16();
  out.begin_object()
      .member("epoch", epoch)
      .member("maximumFee", maximum_fee)
      .member("transferFeeBasisPoints", bps)
      .end_object();
}

// The state of a fixed-size extension, read from a value of exactly `len` bytes.
struct FixedExtension {
  std::string_view name;
  Kind kind;
  // The exact value size required; a value of any other length is shown as unparseable.
  std::size_t len;
  // Reads the fields in order from the start of the value and writes the state object.
  void (*write_state)(json::Writer&, BorshReader&);
};

void two_keys(json::Writer& out, BorshReader& r, std::string_view first, std::string_view second) {
  out.begin_object().key(first);
  write_nonzero_key(out, r);
  out.key(second);
  write_nonzero_key(out, r);
  out.end_object();
}

void one_key(json::Writer& out, BorshReader& r, std::string_view name) {
  out.begin_object().key(name);
  write_nonzero_key(out, r);
  out.end_object();
}

void one_flag(json::Writer& out, BorshReader& r, std::string_view name) {
  out.begin_object().member(name, pod_bool(r)).end_object();
}

// Built once on the first call and then searched in order; a type with no entry gives null.
const FixedExtension* fixed_extension(ExtensionType type) {
  using T = ExtensionType;
  static const auto table = [] {
    std::vector<std::pair<T, FixedExtension>> t;
    // 108 bytes: two keys (64), the withheld amount (8) and two 18-byte fees.
    t.push_back({T::TransferFeeConfig,
                 {"transferFeeConfig", Kind::Mint, 108, [](json::Writer& out, BorshReader& r) {
                    out.begin_object().key("transferFeeConfigAuthority");
                    write_nonzero_key(out, r);
                    out.key("withdrawWithheldAuthority");
                    write_nonzero_key(out, r);
                    out.member("withheldAmount", *r.u64()).key("olderTransferFee");
                    write_transfer_fee(out, r);
                    out.key("newerTransferFee");
                    write_transfer_fee(out, r);
                    out.end_object();
                  }}});
    t.push_back({T::TransferFeeAmount,
                 {"transferFeeAmount", Kind::Account, 8, [](json::Writer& out, BorshReader& r) {
                    out.begin_object().member("withheldAmount", *r.u64()).end_object();
                  }}});
    t.push_back({T::MintCloseAuthority,
                 {"mintCloseAuthority", Kind::Mint, 32,
                  [](json::Writer& out, BorshReader& r) { one_key(out, r, "closeAuthority"); }}});
    // 65 bytes: the authority (32), a flag (1) and the auditor key (32).
    t.push_back(
        {T::ConfidentialTransferMint,
         {"confidentialTransferMint", Kind::Mint, 65, [](json::Writer& out, BorshReader& r) {
            out.begin_object().key("authority");
            write_nonzero_key(out, r);
            out.member("autoApproveNewAccounts", pod_bool(r)).key("auditorElgamalPubkey");
            write_optional_base64_field(out, r, ELGAMAL_PUBKEY_LEN);
            out.end_object();
          }}});
    // 295 bytes: flag 1, key 32, three ciphertexts 192, the decryptable balance 36, two flags 2
    // and four counters 32.
    t.push_back(
        {T::ConfidentialTransferAccount,
         {"confidentialTransferAccount", Kind::Account, 295, [](json::Writer& out, BorshReader& r) {
            out.begin_object().member("approved", pod_bool(r)).key("elgamalPubkey");
            write_base64_field(out, r, ELGAMAL_PUBKEY_LEN);
            out.key("pendingBalanceLo");
            write_base64_field(out, r, ELGAMAL_CIPHERTEXT_LEN);
            out.key("pendingBalanceHi");
            write_base64_field(out, r, ELGAMAL_CIPHERTEXT_LEN);
            out.key("availableBalance");
            write_base64_field(out, r, ELGAMAL_CIPHERTEXT_LEN);
            out.key("decryptableAvailableBalance");
            write_base64_field(out, r, AE_CIPHERTEXT_LEN);
            out.member("allowConfidentialCredits", pod_bool(r))
                .member("allowNonConfidentialCredits", pod_bool(r))
                .member("pendingBalanceCreditCounter", *r.u64())
                .member("maximumPendingBalanceCreditCounter", *r.u64())
                .member("expectedPendingBalanceCreditCounter", *r.u64())
                .member("actualPendingBalanceCreditCounter", *r.u64())
                .end_object();
          }}});
    t.push_back({T::DefaultAccountState,
                 {"defaultAccountState", Kind::Mint, 1, [](json::Writer& out, BorshReader& r) {
                    const std::uint8_t state = *r.u8();
                    // States above 2 are mapped to 0 and so read as uninitialized.
                    out.begin_object()
                        .member("accountState", account_state_name(state > 2 ? 0 : state))
                        .end_object();
                  }}});
    t.push_back(
        {T::MemoTransfer, {"memoTransfer", Kind::Account, 1, [](json::Writer& out, BorshReader& r) {
                             one_flag(out, r, "requireIncomingTransferMemos");
                           }}});
    // 52 bytes: the key (32), two i64 timestamps (16) and two i16 rates (4).
    t.push_back({T::InterestBearingConfig,
                 {"interestBearingConfig", Kind::Mint, 52, [](json::Writer& out, BorshReader& r) {
                    out.begin_object().key("rateAuthority");
                    write_nonzero_key(out, r);
                    out.member("initializationTimestamp", *r.i64())
                        .member("preUpdateAverageRate", *r.i16())
                        .member("lastUpdateTimestamp", *r.i64())
                        .member("currentRate", *r.i16())
                        .end_object();
                  }}});
    t.push_back({T::CpiGuard, {"cpiGuard", Kind::Account, 1, [](json::Writer& out, BorshReader& r) {
                                 one_flag(out, r, "lockCpi");
                               }}});
    t.push_back({T::PermanentDelegate,
                 {"permanentDelegate", Kind::Mint, 32,
                  [](json::Writer& out, BorshReader& r) { one_key(out, r, "delegate"); }}});
    // 129 bytes: the authority (32), the ElGamal key (32), a flag (1) and a ciphertext (64).
    t.push_back(
        {T::ConfidentialTransferFeeConfig,
         {"confidentialTransferFeeConfig", Kind::Mint, 129, [](json::Writer& out, BorshReader& r) {
            out.begin_object().key("authority");
            write_nonzero_key(out, r);
            out.key("withdrawWithheldAuthorityElgamalPubkey");
            write_optional_base64_field(out, r, ELGAMAL_PUBKEY_LEN);
            out.member("harvestToMintEnabled", pod_bool(r)).key("withheldAmount");
            write_base64_field(out, r, ELGAMAL_CIPHERTEXT_LEN);
            out.end_object();
          }}});
    t.push_back({T::ConfidentialTransferFeeAmount,
                 {"confidentialTransferFeeAmount", Kind::Account, 64,
                  [](json::Writer& out, BorshReader& r) {
                    out.begin_object().key("withheldAmount");
                    write_base64_field(out, r, ELGAMAL_CIPHERTEXT_LEN);
                    out.end_object();
                  }}});
    t.push_back(
        {T::TransferHook, {"transferHook", Kind::Mint, 64, [](json::Writer& out, BorshReader& r) {
                             two_keys(out, r, "authority", "programId");
                           }}});
    t.push_back({T::TransferHookAccount,
                 {"transferHookAccount", Kind::Account, 1,
                  [](json::Writer& out, BorshReader& r) { one_flag(out, r, "transferring"); }}});
    t.push_back({T::MetadataPointer,
                 {"metadataPointer", Kind::Mint, 64, [](json::Writer& out, BorshReader& r) {
                    two_keys(out, r, "authority", "metadataAddress");
                  }}});
    t.push_back(
        {T::GroupPointer, {"groupPointer", Kind::Mint, 64, [](json::Writer& out, BorshReader& r) {
                             two_keys(out, r, "authority", "groupAddress");
                           }}});
    t.push_back({T::GroupMemberPointer,
                 {"groupMemberPointer", Kind::Mint, 64, [](json::Writer& out, BorshReader& r) {
                    two_keys(out, r, "authority", "memberAddress");
                  }}});
    // 80 bytes: two keys and two u64. The mint is always written, even when all zero; only the
    // authority may become null.
    t.push_back(
        {T::TokenGroup, {"tokenGroup", Kind::Mint, 80, [](json::Writer& out, BorshReader& r) {
                           out.begin_object().key("updateAuthority");
                           write_nonzero_key(out, r);
                           out.key("mint");
                           write_key(out, *r.pubkey());
                           out.member("size", *r.u64()).member("maxSize", *r.u64()).end_object();
                         }}});
    // 72 bytes: two keys written as they are, then a u64.
    t.push_back({T::TokenGroupMember,
                 {"tokenGroupMember", Kind::Mint, 72, [](json::Writer& out, BorshReader& r) {
                    out.begin_object().key("mint");
                    write_key(out, *r.pubkey());
                    out.key("group");
                    write_key(out, *r.pubkey());
                    out.member("memberNumber", *r.u64()).end_object();
                  }}});
    // 196 bytes: 64 + 36 + 32 + 64.
    t.push_back({T::ConfidentialMintBurn,
                 {"confidentialMintBurn", Kind::Mint, 196, [](json::Writer& out, BorshReader& r) {
                    out.begin_object().key("confidentialSupply");
                    write_base64_field(out, r, ELGAMAL_CIPHERTEXT_LEN);
                    out.key("decryptableSupply");
                    write_base64_field(out, r, AE_CIPHERTEXT_LEN);
                    out.key("supplyElgamalPubkey");
                    write_base64_field(out, r, ELGAMAL_PUBKEY_LEN);
                    out.key("pendingBurn");
                    write_base64_field(out, r, ELGAMAL_CIPHERTEXT_LEN);
                    out.end_object();
                  }}});
    // 56 bytes: the authority, then the raw bits of each multiplier around an i64 timestamp; the
    // bits are reinterpreted as doubles and printed by rust_display_f64.
    t.push_back({T::ScaledUiAmount,
                 {"scaledUiAmountConfig", Kind::Mint, 56, [](json::Writer& out, BorshReader& r) {
                    out.begin_object().key("authority");
                    write_nonzero_key(out, r);
                    const double multiplier = std::bit_cast<double>(*r.u64());
                    const std::int64_t effective = *r.i64();
                    const double new_multiplier = std::bit_cast<double>(*r.u64());
                    out.member("multiplier", rust_display_f64(multiplier))
                        .member("newMultiplierEffectiveTimestamp", effective)
                        .member("newMultiplier", rust_display_f64(new_multiplier))
                        .end_object();
                  }}});
    // 33 bytes: the authority key and one flag.
    t.push_back(
        {T::Pausable, {"pausableConfig", Kind::Mint, 33, [](json::Writer& out, BorshReader& r) {
                         out.begin_object().key("authority");
                         write_nonzero_key(out, r);
                         out.member("paused", pod_bool(r)).end_object();
                       }}});
    return t;
  }();
  for (const auto& [t, entry] : table) {
    if (t == type) return &entry;
  }
  return nullptr;
}

// Extensions that carry no state.
std::optional<std::string_view> unit_extension_name(ExtensionType type) {
  // These types carry no state, so only the name is written, whatever bytes their values hold.
  switch (type) {
    case ExtensionType::Uninitialized:
      return "uninitialized";
    case ExtensionType::ImmutableOwner:
      return "immutableOwner";
    case ExtensionType::NonTransferable:
      return "nonTransferable";
    case ExtensionType::NonTransferableAccount:
      return "nonTransferableAccount";
    case ExtensionType::PausableAccount:
      return "pausableAccount";
    default:
      return std::nullopt;
  }
}

// Token metadata: a Borsh record of variable length that must fill its value exactly.
bool write_token_metadata(json::Writer& out, std::span<const std::uint8_t> value) {
  BorshReader r(value);
  // 64 bytes covers the two keys, so the unchecked pubkey reads that follow cannot run short; the
  // strings and the vector are checked one by one.
  if (r.remaining() < 64) return false;
  const std::optional<Pubkey> update_authority = nonzero_key(r);
  const Pubkey mint = *r.pubkey();
  auto name = r.string();
  if (!name) return false;
  auto symbol = r.string();
  if (!symbol) return false;
  auto uri = r.string();
  if (!uri) return false;
  auto additional = r.vec([](BorshReader& e) -> Result<std::pair<std::string, std::string>> {
    std::string key = KESTROM_TRY(e.string());
    std::string text = KESTROM_TRY(e.string());
    return std::pair{std::move(key), std::move(text)};
  });
  // Bytes left after the vector make the record unreadable, just as a failed field does.
  if (!additional || !r.at_end()) return false;
  // Output starts only after every field has parsed, so a false return leaves the writer untouched
  // and the caller can write the fallback.
  out.begin_object().member("extension", "tokenMetadata").key("state").begin_object();
  out.key("updateAuthority");
  write_optional_key(out, update_authority);
  out.key("mint");
  write_key(out, mint);
  out.member("name", *name).member("symbol", *symbol).member("uri", *uri);
  out.key("additionalMetadata").begin_array();
  for (const auto& [key, text] : *additional) out.begin_array().value(key).value(text).end_array();
  out.end_array().end_object().end_object();
  return true;
}

void write_extension(json::Writer& out, const Extensions& extensions, ExtensionType type,
                     Kind base) {
  // Stateless types are answered before the value is fetched, so they never become unparseable.
  if (const auto unit = unit_extension_name(type)) {
    out.begin_object().member("extension", *unit).end_object();
    return;
  }
  // The value may be missing; each branch below then falls through to the fallback.
  const auto value = extensions.get_bytes(type);
  if (type == ExtensionType::TokenMetadata) {
    // Metadata is read only for a mint; on a token account it is shown as unparseable.
    if (base == Kind::Mint && value && write_token_metadata(out, *value)) return;
  } else if (const FixedExtension* entry = fixed_extension(type)) {
    // The base kind must match and the length must be exact, so a short or oversized value is
    // never partly read.
    if (entry->kind == base && value && value->size() == entry->len) {
      BorshReader r(*value);
      out.begin_object().member("extension", entry->name).key("state");
      entry->write_state(out, r);
      out.end_object();
      return;
    }
  }
  // Reached for a missing value, a wrong kind or length, unreadable metadata, or a type with no
  // reader.
  out.begin_object().member("extension", "unparseableExtension").end_object();
}

// The "extensions" member, left out when there are none; a type the token program does not know
// makes its list unreadable, which the decoder shows as no extensions.
void write_extensions(json::Writer& out, const Extensions& extensions, Kind base) {
  // Every type is checked before anything is written, so an unknown type leaves neither the key
  // nor an open array behind.
  const std::vector<ExtensionType> types = extensions.types();
  if (types.empty()) return;
  for (ExtensionType type : types) {
    if (static_cast<std::uint16_t>(type) > LAST_KNOWN_EXTENSION) return;
  }
  out.key("extensions").begin_array();
  for (ExtensionType type : types) write_extension(out, extensions, type, base);
  out.end_array();
}

// --- the three account kinds ------------------------------------------------------------------

void write_token_account(json::Writer& out, const TokenAccount& account,
                         const SplTokenAdditionalData& additional) {
  // The members are written in a fixed order; the optional ones are left out instead of being
  // written as null.
  out.begin_object().member("type", "account").key("info").begin_object();
  out.key("mint");
  write_key(out, account.mint);
  out.key("owner");
  write_key(out, account.owner);
  out.key("tokenAmount");
  // The token amount, the reserve and the delegated amount all use the decimals of the mint.
  write_token_amount(out, account.amount, additional.decimals);
  // Both delegate and delegatedAmount appear only when a delegate is set, the latter after
  // isNative and the reserve.
  if (account.delegate) {
    out.key("delegate");
    write_key(out, *account.delegate);
  }
  out.member("state", account_state_name(static_cast<std::uint8_t>(account.state)));
  // isNative is always written; rentExemptReserve only for native accounts.
  out.member("isNative", account.is_native.has_value());
  if (account.is_native) {
    out.key("rentExemptReserve");
    write_token_amount(out, *account.is_native, additional.decimals);
  }
  if (account.delegate) {
    out.key("delegatedAmount");
    write_token_amount(out, account.delegated_amount, additional.decimals);
  }
  if (account.close_authority) {
    out.key("closeAuthority");
    write_key(out, *account.close_authority);
  }
  write_extensions(out, account.extensions, Kind::Account);
  out.end_object().end_object();
}

void write_mint(json::Writer& out, const Mint& mint) {
  out.begin_object().member("type", "mint").key("info").begin_object();
  out.key("mintAuthority");
  write_optional_key(out, mint.mint_authority);
  // The supply is a string so that all 64 bits stay exact; decimals is a plain number.
  out.member("supply", std::to_string(mint.supply))
      .member("decimals", mint.decimals)
      .member("isInitialized", mint.is_initialized);
  out.key("freezeAuthority");
  write_optional_key(out, mint.freeze_authority);
  write_extensions(out, mint.extensions, Kind::Mint);
  out.end_object().end_object();
}

// A multisig: m, n, the initialised flag (0 or 1, and set) and eleven signer slots, of which the
// non-zero ones are listed.
bool write_multisig(json::Writer& out, std::span<const std::uint8_t> data) {
  // The checks come before any output, so a false return writes nothing.
  if (data.size() != MULTISIG_LEN) return false;
  const std::uint8_t m = data[0];
  const std::uint8_t n = data[1];
  // Only exactly 1 counts as initialised; any other byte means the data is not a multisig.
  if (data[2] != 1) return false;
  out.begin_object().member("type", "multisig").key("info").begin_object();
  out.member("numRequiredSigners", m).member("numValidSigners", n).member("isInitialized", true);
  out.key("signers").begin_array();
  // The signers start after the three header bytes, and each slot takes 32 bytes.
  BorshReader r(data.subspan(3));
  for (int i = 0; i < 11; ++i) {
    const Pubkey signer = *r.pubkey();
    // All-zero slots are skipped, so the number listed need not equal n.
    if (!signer.is_default()) write_key(out, signer);
  }
  out.end_array().end_object().end_object();
  return true;
}

}  // namespace

std::optional<Pubkey> token_account_mint(const Account& account) {
  // Gives none for accounts of other programs and for data that does not unpack as a token
  // account.
  if (!is_token_program(account.owner)) return std::nullopt;
  auto token_account = unpack_token_account(account.data);
  if (!token_account) return std::nullopt;
  return token_account->mint;
}

std::optional<SplTokenAdditionalData> token_additional_data_from_mint(const Account& mint) {
  if (!is_token_program(mint.owner)) return std::nullopt;
  auto unpacked = unpack_mint(mint.data);
  if (!unpacked) return std::nullopt;
  // Mints whose displayed amounts are scaled, interest-bearing or scaled-UI, give no data, so
  // their token accounts fall back to base64 in encode_json_parsed.
  if (unpacked->extensions.has(ExtensionType::InterestBearingConfig) ||
      unpacked->extensions.has(ExtensionType::ScaledUiAmount))
    return std::nullopt;
  return SplTokenAdditionalData{unpacked->decimals};
}

std::optional<std::string> parse_token_json(std::span<const std::uint8_t> data,
                                            std::optional<SplTokenAdditionalData> additional) {
  std::string text;
  json::Writer out(text);
  // Tried in the decoder's order: a token account, a mint, a multisig.
  if (auto account = unpack_token_account(data)) {
    // Data that unpacks as a token account but has no decimals yields nothing; the mint and
    // multisig readings are not tried.
    if (!additional) return std::nullopt;
    write_token_account(out, *account, *additional);
    return text;
  }
  if (auto mint = unpack_mint(data)) {
    write_mint(out, *mint);
    return text;
  }
  // write_multisig writes only after its checks pass, so on failure `text` holds nothing.
  if (write_multisig(out, data)) return text;
  return std::nullopt;
}

UiAccount encode_json_parsed(const Account& account,
                             std::optional<SplTokenAdditionalData> additional) {
  UiAccount ui;
  ui.lamports = account.lamports;
  ui.owner = account.owner.to_base58();
  ui.executable = account.executable;
  ui.rent_epoch = account.rent_epoch;
  ui.space = account.data.size();
  std::optional<std::string> parsed;
  // Accounts of other programs are never parsed and go straight to base64.
  if (is_token_program(account.owner)) parsed = parse_token_json(account.data, additional);
  if (parsed) {
    std::string text;
    json::Writer out(text);
    // The parsed object is inserted as raw text, and "space" repeats the data length beside it.
    out.begin_object()
        .member("program", account.owner == TOKEN_PROGRAM_ID ? "spl-token" : "spl-token-2022")
        .key("parsed")
        .raw_value(*parsed)
        .member("space", account.data.size())
        .end_object();
    ui.data = UiAccountData{UiAccountData::Form::JsonParsed, std::move(text), "jsonParsed"};
  } else {
    // Also used when a token account has no decimals or the data matches none of the three kinds.
    ui.data = UiAccountData{UiAccountData::Form::Binary, base64_encode(account.data), "base64"};
  }
  return ui;
}

// Writes the shortest digits that read back as the same double, always in positional form with no
// exponent; NaN and the infinities get fixed words, and negative zero keeps its sign, giving "-0".
std::string rust_display_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0";
  // The shortest round-trip digits and their exponent, laid out without an exponent.
  char buffer[64];
  // Scientific form gives, for example, "1.25e-03" for 0.00125 and "1.5e+03" for 1500.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // atoi accepts the sign and leading zeros of the exponent, so "-03" gives -3 and "+03" gives 3.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // value = 0.d1d2... × 10^(exponent + 1)
  const int point = exponent + 1;
  // For 0.00125 the digits are "125" and the point is -2, giving "0." + "00" + "125".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace kestrom::solana
