#pragma once
// Woofi's pricing of one token against its quote token: the oracle price, accepted while it is
// fresh and within `bound` of the Pyth price; the two swap legs at 1e18 scale, each with a price
// impact (gamma) and a spread; the fee rounding and the balance a pool may pay out. Products are
// unsigned 128-bit and refused on overflow; divisions round down unless said otherwise.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "pools/pyth/price_update.h"
#include "pools/woofi/accounts.h"

namespace kestrom::pools::woofi {

enum class WoofiErrorKind : std::uint8_t {
  DivideByZero,
  NumberCastError,
  FeeRateMaxExceeded,
  MathOverflow,
  MulDivOverflow,
  ProtocolFeeMaxExceeded,
  ProtocolFeeNotEnough,
  RebateFeeMaxExceeded,
  RebateFeeNotEnough,
  ReserveMaxExceeded,
  ReserveNotEnough,
  ReserveLessThanFee,
  TooManyAuthorities,
  WooOracleBoundLimit,
  WooOracleNotFeasible,
  WooOraclePriceNotValid,
  WooOraclePriceRangeMin,
  WooOraclePriceRangeMax,
  WooOracleSpreadExceed,
  WooPoolExceedMaxNotionalValue,
  WooPoolExceedMaxGamma,
  NotEnoughBalance,
  NotEnoughOut,
  AmountOutBelowMinimum,
  BalanceCapExceeds,
  SwapPoolInvalid,
  InvalidAuthority,
};

std::string_view woofi_error_message(WoofiErrorKind kind);

// The typed detail of a Woofi error; the error's message is the kind's message.
struct WoofiError final : ErrorDetail {
  WoofiErrorKind kind{};

  static const WoofiError* of(const Error& error) { return error.detail<WoofiError>(); }
};

Error woofi_error(WoofiErrorKind kind);

// Any refused Pyth read.
inline constexpr std::string_view PYTH_PRICE_UPDATE_FAILED = "pyth price update failed";

inline constexpr u128 ONE_E18 = 1'000'000'000'000'000'000;

// 10 to the power of a Wooracle's three decimals.
struct WooDecimals {
  std::uint64_t price_dec = 0;
  std::uint64_t quote_dec = 0;
  std::uint64_t base_dec = 0;

  friend bool operator==(const WooDecimals&, const WooDecimals&) = default;
};

// Absent when any power exceeds 64 bits (20 decimals or more).
std::optional<WooDecimals> woo_decimals(std::uint8_t price_decimals, std::uint8_t quote_decimals,
                                        std::uint8_t base_decimals);

struct WooPrice {
  u128 price = 0;
  bool feasible = false;

  friend bool operator==(const WooPrice&, const WooPrice&) = default;
};

struct WooOracleState {
  u128 price = 0;
  std::uint64_t spread = 0;
  std::uint64_t coeff = 0;
  bool feasible = false;
};

struct SwapLeg {
  u128 amount = 0;     // received
  u128 new_price = 0;  // the oracle price after the trade
};

// The Wooracle's price when it is feasible: the Pyth ratio base price x 10^|quote exponent| /
// quote price is not 0, the price lies within `bound` of it and is not stale. An infeasible price
// gives (0, false) before the range limits are applied. Negative Pyth prices, quote exponents
// beyond 10^38 and a staleness deadline beyond the signed 64-bit range are refused.
Result<WooPrice> woo_oracle_price(const Wooracle& oracle, std::int64_t now,
                                  const pyth::PriceUpdateV2& base_update,
                                  const pyth::PriceUpdateV2& quote_update);
Result<WooOracleState> woo_oracle_state(const Wooracle& oracle, std::int64_t now,
                                        const pyth::PriceUpdateV2& base_update,
                                        const pyth::PriceUpdateV2& quote_update);

// A token amount in, quote token out.
Result<SwapLeg> sell_base_to_quote(u128 base_amount, const WooPool& pool,
                                   const WooDecimals& decimals, const WooOracleState& state);
// Quote token in, the pool's token out.
Result<SwapLeg> sell_quote_to_base(u128 quote_amount, const WooPool& pool,
                                   const WooDecimals& decimals, const WooOracleState& state);

// a x b / c rounded up.
Result<u128> woo_mul_div_ceil(u128 a, u128 b, u128 c);

// What the pool may pay out of its vault: the quote token's pool keeps its unclaimed protocol
// fee back (absent when the vault holds less than that).
std::optional<u128> woo_pool_balance(const WooPool& pool, std::uint64_t vault_amount);

}  // namespace kestrom::pools::woofi
