/*
 * Prices one token against a quote token at 1e18 fixed point. woo_oracle_price derives a Pyth
 * ratio and judges the stored oracle price against it, woo_oracle_state packs that price with the
 * oracle's spread and coeff, and the two sell functions turn that state into the amount received
 * and the price after the trade. Every refusal is an Error whose message comes from MESSAGES and
 * whose typed detail carries the WoofiErrorKind, so callers can test the kind with WoofiError::of.
 * Products use checked multiplication and fail with the kind the caller names; divisions truncate
 * except in woo_mul_div_ceil.
 */
#include "pools/woofi/swap_math.h"

#include <array>
#include <memory>
#include <string>

#include "math/checked.h"

namespace kestrom::pools::woofi {
namespace {

using K = WoofiErrorKind;

// Indexed by WoofiErrorKind's underlying value, so the order must stay that of the enum: 27
// entries for its 27 kinds, DivideByZero at 0 through InvalidAuthority at 26.
constexpr std::array<std::string_view, 27> MESSAGES = {
    "Unable to divide by zero",
    "Unable to cast number into BigInt",
    "Exceeded max fee rate",
    "Mathematical operation with overflow",
    "Muldiv overflow",
    "Exceeded max protocol fee",
    "Protocol fee not enough",
    "Exceeded max rebate fee",
    "Rebate fee not enough",
    "Exceeded max reserve",
    "Reserve not enough",
    "Reserve less than fee",
    "Too Many Authorities",
    "Woo oracle bound exceed limit",
    "Woo oracle is not feasible",
    "Woo oracle price is not valid",
    "Woo oracle price below range MIN",
    "Woo oracle price exceed range MAX",
    "Woo oracle spread exceed 1E18",
    "Woo pp exceed max notional value",
    "Woo pp exceed max gamma",
    "Src Balance < LP Deposit Amount.",
    "Not enough out",
    "Amount out below minimum threshold",
    "Amount exceeds max balance cap",
    "Swap pool invalid",
    "invalid authority",
};

std::unexpected<Error> fail_with(K kind) {
  return std::unexpected(woofi_error(kind));
}

// a x b, or `kind` on overflow.
Result<u128> mul(u128 a, u128 b, K kind) {
  const auto p = math::checked_mul(a, b);
  if (!p) return fail_with(kind);
  return *p;
}

// 1e18 - gamma - spread, refused when gamma passes 1e18 or leaves less than the spread.
Result<u128> keep_fraction(u128 gamma, std::uint64_t spread) {
  // gamma is tested first so that ONE_E18 - gamma cannot wrap. Example: gamma 1e11 and spread 1e15
  // keep 998,999,900,000,000,000; spread 1e18 - 1e11 keeps 0, and one more is refused.
  if (gamma > ONE_E18 || ONE_E18 - gamma < spread) return fail_with(K::MathOverflow);
  return ONE_E18 - gamma - spread;
}

}  // namespace

std::string_view woofi_error_message(WoofiErrorKind kind) {
  // The kind must be one of the enum's declared values, since the cast indexes MESSAGES directly.
  return MESSAGES[static_cast<std::size_t>(kind)];
}

Error woofi_error(WoofiErrorKind kind) {
  // The detail records the kind so WoofiError::of can recover it from the returned Error.
  auto detail = std::make_shared<WoofiError>();
  detail->kind = kind;
  return Error(std::string(woofi_error_message(kind)), std::move(detail));
}

std::optional<WooDecimals> woo_decimals(std::uint8_t price_decimals, std::uint8_t quote_decimals,
                                        std::uint8_t base_decimals) {
  const auto p = math::checked_pow<std::uint64_t>(10, price_decimals);
  const auto q = math::checked_pow<std::uint64_t>(10, quote_decimals);
  const auto b = math::checked_pow<std::uint64_t>(10, base_decimals);
  if (!p || !q || !b) return std::nullopt;
  return WooDecimals{*p, *q, *b};
}

Result<WooPrice> woo_oracle_price(const Wooracle& oracle, std::int64_t now,
                                  const pyth::PriceUpdateV2& base_update,
                                  const pyth::PriceUpdateV2& quote_update) {
  const auto base =
      pyth::price_no_older_than(base_update, now, oracle.pyth_max_age, oracle.base_feed_id);
  const auto quote =
      pyth::price_no_older_than(quote_update, now, oracle.pyth_max_age, oracle.quote_feed_id);
  if (!base || !quote) return fail(std::string(PYTH_PRICE_UPDATE_FAILED));
  // The pair's Pyth price is base x 10^|quote exponent| / quote; the base exponent is not used.
  if (base->price < 0 || quote->price < 0) return fail("Negative Pyth price");
  // Only the magnitude of the quote exponent counts, so -8 and +8 both scale by 10^8. With base
  // 100e8, quote 1e8 and exponent -8, num is 1e18 and clo is 1e10.
  const std::int64_t exponent = quote->exponent;
  const auto scale =
      math::checked_pow<u128>(10, static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent));
  if (!scale) return fail("Pyth exponent beyond 10^38");
  const auto num = math::checked_mul(static_cast<u128>(base->price), *scale);
  // A quote price of 0 is reported as MathOverflow, the same kind as an overflowing product.
  if (!num || quote->price == 0) return fail_with(K::MathOverflow);
  const u128 clo = *num / static_cast<u128>(quote->price);
  // A bound above 1e18 would make ONE_E18 - bound wrap, so it is refused before feasibility is
  // judged, even for a stale oracle.
  if (oracle.bound > ONE_E18) return fail_with(K::MathOverflow);
  // With clo 1e10 and bound 1e16 (1%), the band after dividing by 1e18 is 99e8 to 101e8; bound
  // 1e18 gives lower 0 and upper twice clo.
  const auto lower = math::checked_mul(clo, ONE_E18 - oracle.bound);
  const auto upper = math::checked_mul(clo, ONE_E18 + oracle.bound);
  if (!lower || !upper) return fail_with(K::MathOverflow);

  // A price below the band is infeasible before staleness is looked at; every infeasible result is
  // (0, false) and skips the range checks.
  if (clo == 0 || oracle.price < *lower / ONE_E18) return WooPrice{0, false};
  std::int64_t fresh_until = 0;
  if (__builtin_add_overflow(oracle.updated_at, oracle.stale_seconds, &fresh_until))
    return fail("Woo oracle staleness deadline beyond 64 bits");
  // Fresh means now is at most updated_at + stale_seconds, the deadline itself included.
  if (now > fresh_until || oracle.price > *upper / ONE_E18) return WooPrice{0, false};
  // Range limits apply only to a feasible price and fail outright instead of giving (0, false).
  if (oracle.price < oracle.range_min) return fail_with(K::WooOraclePriceRangeMin);
  if (oracle.price > oracle.range_max) return fail_with(K::WooOraclePriceRangeMax);
  return WooPrice{oracle.price, true};
}

Result<WooOracleState> woo_oracle_state(const Wooracle& oracle, std::int64_t now,
                                        const pyth::PriceUpdateV2& base_update,
                                        const pyth::PriceUpdateV2& quote_update) {
  const auto price = KESTROM_TRY(woo_oracle_price(oracle, now, base_update, quote_update));
  return WooOracleState{price.price, oracle.spread, oracle.coeff, price.feasible};
}

Result<SwapLeg> sell_base_to_quote(u128 base_amount, const WooPool& pool,
                                   const WooDecimals& decimals, const WooOracleState& state) {
  const u128 p = state.price;
  if (!state.feasible) return fail_with(K::WooOracleNotFeasible);
  if (p == 0) return fail_with(K::WooOraclePriceNotValid);
  if (decimals.price_dec == 0) return fail_with(K::DivideByZero);
  // t is the quote value at base_dec scale, base_amount x price / price_dec: 1e9 x 1e10 / 1e8 =
  // 1e11.
  u128 t = KESTROM_TRY(mul(base_amount, p, K::MulDivOverflow));
  if (decimals.base_dec == 0) return fail_with(K::DivideByZero);
  t /= decimals.price_dec;

  // notional rescales t to quote units, 1e11 x 1e6 / 1e9 = 1e8, before the pool's cap is applied.
  const u128 notional =
      KESTROM_TRY(mul(t, decimals.quote_dec, K::MulDivOverflow)) / decimals.base_dec;
  if (notional > pool.max_notional_value) return fail_with(K::WooPoolExceedMaxNotionalValue);
  // gamma, the price impact at 1e18 scale: 1e11 x 1e9 / 1e9 = 1e11.
  const u128 gamma = KESTROM_TRY(mul(t, state.coeff, K::MulDivOverflow)) / decimals.base_dec;
  if (gamma > pool.max_gamma) return fail_with(K::WooPoolExceedMaxGamma);
  const u128 keep = KESTROM_TRY(keep_fraction(gamma, state.spread));

  // The kept fraction is applied at base_dec scale before converting: 1e11 x
  // 998,999,900,000,000,000 / 1e18 = 99,899,990,000, then x 1e6 / 1e9 = 99,899,990.
  u128 amount = KESTROM_TRY(mul(t, keep, K::MulDivOverflow)) / ONE_E18;
  amount = KESTROM_TRY(mul(amount, decimals.quote_dec, K::MulDivOverflow)) / decimals.base_dec;
  // Selling base lowers the price by gamma: 1e10 x (1e18 - 1e11) / 1e18 = 9,999,999,000.
  // keep_fraction has already refused a gamma above 1e18.
  const u128 new_price = KESTROM_TRY(mul(p, ONE_E18 - gamma, K::MulDivOverflow)) / ONE_E18;
  return SwapLeg{amount, new_price};
}

Result<SwapLeg> sell_quote_to_base(u128 quote_amount, const WooPool& pool,
                                   const WooDecimals& decimals, const WooOracleState& state) {
  const u128 p = state.price;
  if (!state.feasible) return fail_with(K::WooOracleNotFeasible);
  if (p == 0) return fail_with(K::WooOraclePriceNotValid);
  // On this leg the notional cap applies to the raw quote amount, with no price conversion.
  if (quote_amount > pool.max_notional_value) return fail_with(K::WooPoolExceedMaxNotionalValue);
  if (decimals.quote_dec == 0) return fail_with(K::DivideByZero);
  const u128 gamma =
      KESTROM_TRY(mul(quote_amount, state.coeff, K::MulDivOverflow)) / decimals.quote_dec;
  if (gamma > pool.max_gamma) return fail_with(K::WooPoolExceedMaxGamma);

  // t is base units at quote_dec scale: 1e8 x 1e9 x 1e8 / 1e10 = 1e15, which keep and / 1e6 turn
  // into 998,999,900.
  u128 t = KESTROM_TRY(mul(quote_amount, decimals.base_dec, K::MathOverflow));
  t = KESTROM_TRY(mul(t, decimals.price_dec, K::MulDivOverflow)) / p;
  const u128 keep = KESTROM_TRY(keep_fraction(gamma, state.spread));
  const u128 amount = KESTROM_TRY(mul(t, keep, K::MulDivOverflow)) / ONE_E18 / decimals.quote_dec;

  // gamma of exactly 1e18 with no spread passes keep_fraction and gives amount 0, but leaves no
  // divisor for the new price.
  if (gamma == ONE_E18) return fail_with(K::DivideByZero);
  const u128 new_price = KESTROM_TRY(mul(p, ONE_E18, K::MulDivOverflow)) / (ONE_E18 - gamma);
  return SwapLeg{amount, new_price};
}

Result<u128> woo_mul_div_ceil(u128 a, u128 b, u128 c) {
  if (c == 0) return fail_with(K::DivideByZero);
  const u128 product = KESTROM_TRY(mul(a, b, K::MulDivOverflow));
  // One is added when the division leaves a remainder: 7 / 2 gives 4, 6 / 2 gives 3.
  return product / c + (product % c != 0 ? 1 : 0);
}

std::optional<u128> woo_pool_balance(const WooPool& pool, std::uint64_t vault_amount) {
  if (pool.token_mint != pool.quote_mint) return vault_amount;
  // Fee 500 with vault 500 leaves 0 and with 501 leaves 1; a vault of 499 gives nullopt.
  if (pool.unclaimed_fee > vault_amount) return std::nullopt;
  return vault_amount - pool.unclaimed_fee;
}

}  // namespace kestrom::pools::woofi
