#pragma once
// Accounts of the numeraire program ("Perena" pools): the pool with up to ten token entries, the
// program's config account with per-mint rates, the program's error list, and virtual amounts
// (a token amount at six decimals times the token's rate), the unit every curve computes in.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::numeraire {

using solana::Pubkey;
using u128 = unsigned __int128;

inline constexpr std::size_t MAX_TOKENS = 10;
inline constexpr std::size_t POOL_ACCOUNT_LEN = 4'024;
inline constexpr std::size_t CONFIG_ACCOUNT_LEN = 1'480;
inline constexpr std::size_t TOKEN_ENTRY_LEN = 368;

// Pool flags.
inline constexpr std::uint8_t FLAG_DEPOSITS_PAUSED = 0x04;
inline constexpr std::uint8_t FLAG_REDEMPTIONS_PAUSED = 0x08;
inline constexpr std::uint8_t FLAG_OPEN_DEPOSITS = 0x10;
inline constexpr std::uint8_t FLAG_DEPOSIT_ROUTES = 0x40;

// One of the pool's tokens with its curve against the numeraire. Curvature and offsets are
// millionths; `unit_scale` and `numeraire_reserve` are virtual units.
struct NumeraireToken {
  std::uint64_t vault_amount = 0;
  std::uint64_t numeraire_reserve = 0;
  u128 curvature = 0;
  u128 token_offset = 0;
  u128 numeraire_offset = 0;
  u128 unit_scale = 0;
  Pubkey owner_pool;
  Pubkey token_mint;
  Pubkey token_vault;
  double plan_bound_low = 0;
  double plan_bound_high = 0;
  std::uint32_t rate_numerator = 0;
  std::uint32_t rate_denominator = 0;
  std::uint8_t token_decimals = 0;
  std::uint8_t token_index = 0;

  bool operator==(const NumeraireToken&) const = default;
};

// The pool account: 4,024 bytes, the 8-byte discriminator not compared.
struct NumerairePool {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR = std::nullopt;
  static constexpr std::size_t BODY_SIZE = POOL_ACCOUNT_LEN - 8;
  static NumerairePool from_body(std::span<const std::uint8_t, BODY_SIZE> body);

  Pubkey header_key;  // all zero: not quotable
  Pubkey lp_mint;
  Pubkey owner;
  Pubkey second_owner;
  std::uint64_t total_numeraire = 0;
  std::uint64_t numeraire_cap = 0;  // 0: no cap
  std::array<NumeraireToken, MAX_TOKENS> tokens{};
  std::array<std::uint32_t, MAX_TOKENS> weights{};
  std::uint64_t weight_sum = 0;
  std::uint8_t pool_flags = 0;
  std::uint32_t swap_ratio_numerator = 0;
  std::uint32_t swap_ratio_denominator = 0;
  std::uint8_t estimate_decimals = 0;
  std::uint8_t token_count = 0;

  // The live entries: the first min(token_count, 10).
  std::size_t live_count() const { return token_count < MAX_TOKENS ? token_count : MAX_TOKENS; }
  bool operator==(const NumerairePool&) const = default;
};

// The program's config account: 1,480 bytes, the mints with a rate and their rates.
struct NumeraireConfig {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR = std::nullopt;
  static constexpr std::size_t BODY_SIZE = CONFIG_ACCOUNT_LEN - 8;
  static NumeraireConfig from_body(std::span<const std::uint8_t, BODY_SIZE> body);

  std::array<Pubkey, MAX_TOKENS> rate_mints{};
  std::array<std::uint32_t, MAX_TOKENS> rate_numerators{};
  std::array<std::uint32_t, MAX_TOKENS> rate_denominators{};

  bool operator==(const NumeraireConfig&) const = default;
};

// The config account's address: the program address of the seed "config".
Pubkey config_address();

// The program's errors; entry k has the number 6000 + k.
enum class NumeraireError : std::uint8_t {
  OnlyOwner,
  InvalidTokenAccountData,
  InvalidAccountData,
  DecimalsMismatch,
  InvalidTokenExtension,
  IncorrectAccounts,
  IncorrectAuthority,
  InvalidDelegate,
  UnsupportedFeature,
  FunctionPaused,
  InvalidFee,
  InvalidPoolCreate,
  InvalidCurveParams,
  InsufficientLiquidity,
  LiquidityAddUnbalanced,
  InsufficientBalance,
  InputTooSmall,
  InputTooBig,
  OutputTooSmall,
  InvariantOverflow,
  InvariantViolated,
  LiquidityAddTooSmall,
  UnsupportedTokenProgram,
  InvalidPoolWeights,
  SwapOverflowError,
  LiquidityMathOverflow,
  InvalidBalanceDeltas,
  InvalidPoolParams,
  InvalidHints,
  FeeError,
  VaultOverflowError,
  OutputTooBig,
  Unreachable,
  InvalidAction,
};

constexpr std::uint32_t error_number(NumeraireError e) {
  return 6000 + static_cast<std::uint32_t>(e);
}
std::string_view error_name(NumeraireError e);
std::string_view error_message(NumeraireError e);

// The framework's display form of a program error.
Error to_error(NumeraireError e);
inline std::unexpected<Error> fail(NumeraireError e) { return std::unexpected(to_error(e)); }

// The framework's error 4102, "Error during numeric conversion".
inline constexpr std::uint32_t NUMERIC_CONVERSION_ERROR = 4102;
Error numeric_conversion_error();
// A state the program itself would stop on (an index beyond its lists, too many tokens): here
// an error of the one quote.
Error program_fault(std::string_view what);

// The error number an error carries, if it is a program or framework error.
std::optional<std::uint32_t> numeraire_error_number(const Error& error);

// Virtual amounts: amount × 10^(6 − decimals) × rate numerator / rate denominator, rounded as
// asked; every failure is VaultOverflowError.
Result<std::uint64_t> to_virtual_amount(const NumeraireToken& token, std::uint64_t amount,
                                        bool round_down);
Result<std::uint64_t> from_virtual_amount(const NumeraireToken& token, std::uint64_t amount,
                                          bool round_down);
Result<std::uint64_t> virtual_vault_amount(const NumeraireToken& token);

// Whether the entry can trade: curve parameters set, something in it, a rate in [1, 2); with
// `compare`, also that `amount` (the vault's real balance) is at least what the pool records.
Result<bool> token_is_usable(const NumeraireToken& token, bool compare, std::uint64_t amount);

// Sets every live entry's rate from the first config slot naming its mint, else (1, 1).
Result<void> apply_config_rates(const NumeraireConfig& config, NumerairePool& pool);

}  // namespace kestrom::pools::numeraire
