/*
 * Turns the math library's optional-returning checked operations into Results that fail with
 * MathOverflow, and builds decimal arithmetic on top of them. decimal_mul and decimal_div multiply
 * or divide coefficients in 128 bits, then shift by the combined power of ten into the target
 * exponent with rescale. token_to_usd and usd_to_token are those two calls with exponents
 * -decimals and -USD_DECIMALS. read_custody_price checks the price account's key, decodes it and
 * rejects stale prices. For stable custodies it also clamps the price to one dollar by mode.
 */
#include "pools/perps/math.h"

#include <algorithm>
#include <limits>

#include "base/log.h"
#include "math/checked.h"
#include "pools/perps/errors.h"

namespace kestrom::pools::perps {
namespace {

// checked_as_u64 logs under this target, and the tests read captured messages by it.
constexpr std::string_view LOG_TARGET = "pools::perps";

template <class T>
Result<T> or_overflow(std::optional<T> value) {
  // An empty optional is the library's sign of overflow, underflow or a zero divisor; all of them
  // become MathOverflow here.
  if (!value) return fail(PerpetualsErrorCode::MathOverflow);
  return *value;
}

template <class T>
Result<T> signed_add(T a, T b) {
  T r;
  // The builtin stores the wrapped result in r, but r is returned only when no overflow was
  // reported.
  if (__builtin_add_overflow(a, b, &r)) return fail(PerpetualsErrorCode::MathOverflow);
  return r;
}

template <class T>
Result<T> signed_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return fail(PerpetualsErrorCode::MathOverflow);
  return r;
}

std::string decimal_text(u128 v) {
  std::string digits;
  // Prepends the lowest digit each round; the do-while makes 0 print as "0". 2^64 prints as
  // "18446744073709551616".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

// |v| of an i32 as a power-of-ten count.
std::uint32_t magnitude(std::int32_t v) {
  // Widens to 64 bits before negating, so INT32_MIN gives 2147483648 instead of overflowing.
  return v < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(v))
               : static_cast<std::uint32_t>(v);
}

// v x 10^s for s >= 0, else v / 10^-s, converted to u64.
Result<std::uint64_t> rescale(u128 v, std::int32_t s) {
  // The power is built even when dividing, so any shift of more than 38 places fails with
  // MathOverflow.
  const auto power = KESTROM_TRY(checked_pow10_u128(magnitude(s)));
  // A negative shift divides, which truncates toward zero.
  const u128 scaled = s >= 0 ? KESTROM_TRY(checked_mul(v, power)) : v / power;
  return checked_as_u64(scaled);
}

}  // namespace

Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  return or_overflow(math::checked_add(a, b));
}
Result<u128> checked_add(u128 a, u128 b) {
  return or_overflow(math::checked_add(a, b));
}
Result<std::int32_t> checked_add(std::int32_t a, std::int32_t b) {
  return signed_add(a, b);
}
Result<std::uint64_t> checked_sub(std::uint64_t a, std::uint64_t b) {
  return or_overflow(math::checked_sub(a, b));
}
Result<u128> checked_sub(u128 a, u128 b) {
  return or_overflow(math::checked_sub(a, b));
}
Result<std::int32_t> checked_sub(std::int32_t a, std::int32_t b) {
  return signed_sub(a, b);
}
Result<std::int64_t> checked_sub(std::int64_t a, std::int64_t b) {
  return signed_sub(a, b);
}
Result<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  return or_overflow(math::checked_mul(a, b));
}
Result<u128> checked_mul(u128 a, u128 b) {
  return or_overflow(math::checked_mul(a, b));
}
Result<std::uint64_t> checked_div(std::uint64_t a, std::uint64_t b) {
  return or_overflow(math::checked_div(a, b));
}
Result<u128> checked_div(u128 a, u128 b) {
  return or_overflow(math::checked_div(a, b));
}

Result<std::uint64_t> checked_pow10_u64(std::uint32_t n) {
  std::uint64_t v = 1;
  // Each step is checked, so n = 19 succeeds and n = 20 fails at its twentieth multiply, however
  // large n is.
  for (std::uint32_t i = 0; i < n; ++i) v = KESTROM_TRY(checked_mul(v, std::uint64_t{10}));
  return v;
}

Result<u128> checked_pow10_u128(std::uint32_t n) {
  // 10^38 still fits in 128 bits and 10^39 does not, so after this check the loop cannot overflow.
  if (n > 38) return fail(PerpetualsErrorCode::MathOverflow);
  u128 v = 1;
  for (std::uint32_t i = 0; i < n; ++i) v *= 10;
  return v;
}

Result<std::uint64_t> checked_as_u64(u128 value) {
  if (value > std::numeric_limits<std::uint64_t>::max()) {
    KLOG_ERROR(LOG_TARGET, "Error: Overflow in {} as u64", decimal_text(value));
    return fail(PerpetualsErrorCode::MathOverflow);
  }
  return static_cast<std::uint64_t>(value);
}

Result<std::uint64_t> decimal_mul(std::uint64_t c1, std::int32_t e1, std::uint64_t c2,
                                  std::int32_t e2, std::int32_t target) {
  // Returning before the exponent arithmetic means a zero factor gives 0 even with exponents whose
  // sum would overflow.
  if (c1 == 0 || c2 == 0) return std::uint64_t{0};
  // s = e1 + e2 - target. For 1,500,000 at -6 times 15,000,000 at -8 into -6: s = -8, and
  // 22,500,000,000,000 / 10^8 = 225,000.
  const std::int32_t s = KESTROM_TRY(checked_sub(KESTROM_TRY(checked_add(e1, e2)), target));
  // Two 64-bit factors always fit in 128 bits, so the product itself is unchecked.
  return rescale(u128{c1} * u128{c2}, s);
}

Result<std::uint64_t> decimal_div(std::uint64_t c1, std::int32_t e1, std::uint64_t c2,
                                  std::int32_t e2, std::int32_t target) {
  // The divisor is checked before the zero dividend, so 0 / 0 also fails.
  if (c2 == 0) return fail(PerpetualsErrorCode::MathOverflow);
  if (c1 == 0) return std::uint64_t{0};
  std::int32_t t = KESTROM_TRY(checked_sub(KESTROM_TRY(checked_sub(e1, e2)), target));
  // f and t always sum to e1 - e2 - target. Positive e1, negative e2 and negative target are moved
  // into f, so the dividend grows by 10^f before the division and keeps those digits. f never goes
  // below zero.
  std::int32_t f = 0;
  if (e1 > 0) {
    f = e1;
    t = KESTROM_TRY(checked_sub(t, e1));
  }
  if (e2 < 0) {
    f = KESTROM_TRY(checked_sub(f, e2));
    t = KESTROM_TRY(checked_add(t, e2));
  }
  if (target < 0) {
    f = KESTROM_TRY(checked_sub(f, target));
    t = KESTROM_TRY(checked_add(t, target));
  }
  u128 d = c1;
  if (f > 0) d = KESTROM_TRY(checked_mul(d, KESTROM_TRY(checked_pow10_u128(magnitude(f)))));
  // Two roundings down: the integer division, then rescale when t is negative. For 1,000,000 at -6
  // over 15,000,000 at -8 into -9: t = 11, then f = 17 and t = -6. 10^23 / 15,000,000 =
  // 6,666,666,666,666,666, then divided by 10^6 gives 6,666,666,666.
  return rescale(d / c2, t);
}

Result<OraclePrice> scale_to_exponent(const OraclePrice& price, std::int32_t target) {
  if (price.exponent == target) return price;
  // k > 0 drops decimals by truncating division: {123,456, -8} to -6 is 1,234. k < 0 adds them:
  // {1,234, -6} to -8 is 123,400.
  const std::int32_t k = KESTROM_TRY(checked_sub(target, price.exponent));
  const auto power = KESTROM_TRY(checked_pow10_u64(magnitude(k)));
  const std::uint64_t scaled =
      k > 0 ? price.price / power : KESTROM_TRY(checked_mul(price.price, power));
  return OraclePrice{scaled, target};
}

Result<OraclePrice> price_ratio(const OraclePrice& a, const OraclePrice& b) {
  // Scales a by 10^9 before dividing to keep nine more decimals; a 64-bit value times 10^9 cannot
  // overflow 128 bits. {2, -8} / {4, -8} gives 500,000,000 at -9, or 0.5. A zero b fails in
  // checked_div.
  const u128 scaled = u128{a.price} * 1'000'000'000u;
  const u128 ratio = KESTROM_TRY(checked_div(scaled, u128{b.price}));
  const std::int32_t exponent =
      KESTROM_TRY(checked_sub(KESTROM_TRY(checked_sub(a.exponent, 9)), b.exponent));
  return OraclePrice{KESTROM_TRY(checked_as_u64(ratio)), exponent};
}

Result<std::uint64_t> token_to_usd(const OraclePrice& price, std::uint64_t amount,
                                   std::uint8_t decimals) {
  if (amount == 0 || price.price == 0) return std::uint64_t{0};
  return decimal_mul(amount, -static_cast<std::int32_t>(decimals), price.price, price.exponent,
                     -USD_DECIMALS);
}

Result<std::uint64_t> usd_to_token(const OraclePrice& price, std::uint64_t usd,
                                   std::uint8_t decimals) {
  // A zero price gives zero tokens instead of failing as a division by zero would.
  if (usd == 0 || price.price == 0) return std::uint64_t{0};
  return decimal_div(usd, -USD_DECIMALS, price.price, price.exponent,
                     -static_cast<std::int32_t>(decimals));
}

Result<OraclePrice> read_custody_price(const Custody& custody, const Pubkey& price_key,
                                       std::span<const std::uint8_t> price_data, std::int64_t now,
                                       std::uint8_t mode) {
  if (price_key != custody.wrenlo_price_account) {
    Error error = perpetuals_error(PerpetualsErrorCode::InvalidOracleAccount);
    // The cause names both keys so the mismatch can be seen in the error chain.
    error.with_cause(Error(
        fmt::format("price account {}, custody's {}", price_key, custody.wrenlo_price_account)));
    return fail(std::move(error));
  }
  const auto wrenlo = KESTROM_TRY(read_wrenlo_price(price_data));
  // A publish time later than now gives a negative age, which passes the staleness check below.
  // The subtraction itself fails only on 64-bit overflow.
  const std::int64_t age = KESTROM_TRY(checked_sub(now, wrenlo.publish_time));
  // Stable custodies always use the fixed 180 s and ignore their configured maximum.
  const std::int64_t max_age =
      custody.is_stable ? STABLE_MAX_PRICE_AGE_SEC : std::int64_t{custody.oracle.max_price_age_sec};
  // The limit is exclusive: with 60 s, an age of 59 passes and 60 is stale.
  if (age >= max_age) return fail(PerpetualsErrorCode::StaleOraclePrice);
  // Non-stable prices are returned as read, and mode is not looked at for them.
  if (!custody.is_stable) return OraclePrice{wrenlo.price, wrenlo.expo};
  // A stable coin is worth at most 1 USD at the minimum price and at least 1 USD at the maximum.
  if (wrenlo.expo > 0) return fail(PerpetualsErrorCode::InvalidOraclePrice);
  // one is a dollar at the price's exponent, such as 100 at -2.
  const std::uint64_t one = KESTROM_TRY(checked_pow10_u64(magnitude(wrenlo.expo)));
  switch (mode) {
    case static_cast<std::uint8_t>(PriceCalcMode::Min):
      // Min caps a stable price at a dollar (101 at -2 becomes 100), and Max raises it to a dollar
      // (99 becomes 100).
      return OraclePrice{std::min(wrenlo.price, one), wrenlo.expo};
    case static_cast<std::uint8_t>(PriceCalcMode::Max):
      return OraclePrice{std::max(wrenlo.price, one), wrenlo.expo};
    default:
      return fail(PerpetualsErrorCode::InvalidPriceCalcMode);
  }
}

}  // namespace kestrom::pools::perps
