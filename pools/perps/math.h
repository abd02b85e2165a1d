#pragma once
// The perpetuals program's integer arithmetic: checked operations that fail with MathOverflow,
// products and quotients of decimal coefficients with exponents, token/USD conversions, and a
// custody's price read from its wrenlo price account with the staleness and stable-coin rules.
// USD amounts carry 6 decimals.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "pools/perps/accounts.h"

namespace kestrom::pools::perps {

inline constexpr std::int32_t USD_DECIMALS = 6;
inline constexpr std::int64_t STABLE_MAX_PRICE_AGE_SEC = 180;

// price x 10^exponent USD for one whole token.
struct OraclePrice {
  std::uint64_t price = 0;
  std::int32_t exponent = 0;

  bool operator==(const OraclePrice&) const = default;
};

enum class PriceCalcMode : std::uint8_t { Min = 0, Max = 1 };

Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b);
Result<u128> checked_add(u128 a, u128 b);
Result<std::int32_t> checked_add(std::int32_t a, std::int32_t b);
Result<std::uint64_t> checked_sub(std::uint64_t a, std::uint64_t b);
Result<u128> checked_sub(u128 a, u128 b);
Result<std::int32_t> checked_sub(std::int32_t a, std::int32_t b);
Result<std::int64_t> checked_sub(std::int64_t a, std::int64_t b);
Result<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b);
Result<u128> checked_mul(u128 a, u128 b);
Result<std::uint64_t> checked_div(std::uint64_t a, std::uint64_t b);
Result<u128> checked_div(u128 a, u128 b);
Result<std::uint64_t> checked_pow10_u64(std::uint32_t n);
Result<u128> checked_pow10_u128(std::uint32_t n);
// Fails at 2^64 or more, after logging "Error: Overflow in <value> as u64" at error level.
Result<std::uint64_t> checked_as_u64(u128 value);

// c1 x 10^e1 x c2 x 10^e2 as a coefficient at exponent `target`, rounded down.
Result<std::uint64_t> decimal_mul(std::uint64_t c1, std::int32_t e1, std::uint64_t c2,
                                  std::int32_t e2, std::int32_t target);
// c1 x 10^e1 / (c2 x 10^e2) as a coefficient at exponent `target`, in the program's order of
// scaling and rounding.
Result<std::uint64_t> decimal_div(std::uint64_t c1, std::int32_t e1, std::uint64_t c2,
                                  std::int32_t e2, std::int32_t target);

Result<OraclePrice> scale_to_exponent(const OraclePrice& price, std::int32_t target);
// a / b with nine more decimals.
Result<OraclePrice> price_ratio(const OraclePrice& a, const OraclePrice& b);
// `amount` base units of a token with `decimals` decimals in USD, and back.
Result<std::uint64_t> token_to_usd(const OraclePrice& price, std::uint64_t amount,
                                   std::uint8_t decimals);
Result<std::uint64_t> usd_to_token(const OraclePrice& price, std::uint64_t usd,
                                   std::uint8_t decimals);

// The custody's price from the account at `price_key` as of `now` (unix seconds). Errors:
// InvalidOracleAccount for a key other than the custody's price account, the decoding error,
// StaleOraclePrice, and for a stable custody InvalidOraclePrice (a positive exponent) or
// InvalidPriceCalcMode (a mode other than 0 and 1).
Result<OraclePrice> read_custody_price(const Custody& custody, const Pubkey& price_key,
                                       std::span<const std::uint8_t> price_data, std::int64_t now,
                                       std::uint8_t mode);

}  // namespace kestrom::pools::perps
