/*
 * Computes the two Moonit curves with checked steps, mapping every failure to a program error.
 * Arithmetics stands for any overflow or zero divisor, TradeAmountTooLow carries the program's
 * source location when a trade yields zero, and CurveLimit marks a buy past the tokens left. For
 * the flat curve, `flat_price` gives lamports per whole token, and `unit_price` divides that by
 * 10^decimals for the per-base-unit price that buys and sells use. The constant-product functions
 * rebuild both reserves from `sold` on every call and take floor(K / moved reserve). The error
 * name and message tables are indexed by the enum's value.
 */
#include "pools/moonit/moonshot_curve.h"

#include <array>
#include <optional>
#include <utility>

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::moonit {
namespace {

using math::Decimal;
using u128 = unsigned __int128;

// Entries must keep the enum's order, because `error_name` and `error_message` index this table by
// the enumerator's value.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kErrors = {{
    {"Arithmetics", "arithmetics"},
    {"TradeAmountTooLow", TRADE_AMOUNT_TOO_LOW_MESSAGE},
    {"CoefficientZero", "coefficient is zero"},
    {"CurveLimit", "curve limit"},
    {"ThresholdReached", "threshold reached"},
    {"DifferentCurrencies", "different currencies"},
}};

// The program's source lines that raise `TradeAmountTooLow`.
struct Raised {
  std::string_view file;
  std::uint32_t line;
};
// These origins make the message read "thrown in flat_curve.rs:235" instead of "occurred".
constexpr Raised kFlatBuy{"flat_curve.rs", 235};
constexpr Raised kFlatSell{"flat_curve.rs", 265};
constexpr Raised kConstantProductBuy{"constant_product_v1.rs", 190};
constexpr Raised kConstantProductSell{"constant_product_v1.rs", 219};

constexpr std::uint8_t kCollateralDecimals = 9;

std::unexpected<Error> arithmetics() {
  return fail(to_error(MoonshotError::Arithmetics));
}

// A buy can take no more than the tokens left on the curve: the program refuses a larger one
// rather than filling part of it.
Result<std::uint64_t> within_curve(const CurveParams& params, std::uint64_t tokens) {
  // Sold past the supply counts as nothing left rather than wrapping, so any nonzero buy then
  // fails with CurveLimit.
  const std::uint64_t left =
      params.total_supply > params.sold ? params.total_supply - params.sold : 0;
  if (tokens > left) return fail(to_error(MoonshotError::CurveLimit));
  return tokens;
}

std::unexpected<Error> too_low(Raised at) {
  constexpr auto e = MoonshotError::TradeAmountTooLow;
  return fail(program_interfaces::program_error_at(error_number(e), error_name(e), error_message(e),
                                                   at.file, at.line));
}

Result<Decimal> checked(std::optional<Decimal> value) {
  if (!value) return arithmetics();
  return *value;
}

// 10^d as a u64 decimal; 10^20 does not fit.
Result<Decimal> power_of_ten(std::uint8_t d) {
  // 10^19 still fits a u64 and 10^20 does not, so d stops at 19.
  if (d >= 20) return arithmetics();
  std::uint64_t p = 1;
  for (std::uint8_t i = 0; i < d; ++i) p *= 10;
  return Decimal::from_u64(p);
}

Result<std::uint64_t> to_u64(const Decimal& value) {
  const auto out = value.to_u64();
  if (!out) return arithmetics();
  return *out;
}

Result<Decimal> unit_price(const CurveParams& params) {
  const auto price = KESTROM_TRY(flat_price(params));
  // Example: 1,000 lamports per whole token at 9 decimals gives 10^-6 lamports per base unit.
  return checked(price.checked_div(KESTROM_TRY(power_of_ten(params.decimals))));
}

// The token reserve T = V − sold and the SOL reserve floor(K / T), recomputed on every call.
struct Reserves {
  u128 tokens;
  u128 sol;
};
Result<Reserves> constant_product_reserves(const CurveParams& params) {
  // When sold reaches V, no token reserve is left; refusing here also keeps the division below
  // from dividing by zero.
  if (params.sold >= CONSTANT_PRODUCT_V) return arithmetics();
  const u128 tokens = CONSTANT_PRODUCT_V - params.sold;
  // With nothing sold, T = V and S = K / V = 3·10^10 exactly, since K is 3·10^10 × V.
  return Reserves{tokens, CONSTANT_PRODUCT_K / tokens};
}

}  // namespace

std::string_view error_name(MoonshotError error) {
  return kErrors[static_cast<std::size_t>(error)].first;
}

std::string_view error_message(MoonshotError error) {
  return kErrors[static_cast<std::size_t>(error)].second;
}

Error to_error(MoonshotError error) {
  return program_interfaces::program_error(error_number(error), error_name(error),
                                           error_message(error));
}

// Threshold in SOL ÷ (49 % of supply in whole tokens), then × 10^9. For 490·10^9 lamports and a
// supply of 10^18 at 9 decimals: 490 / 4.9·10^8 = 10^-6 SOL, which is 1,000 lamports. Dividing by
// 100 before multiplying by 49 makes a zero supply fail at the last division.
Result<Decimal> flat_price(const CurveParams& params) {
  const auto collateral_unit = KESTROM_TRY(power_of_ten(kCollateralDecimals));
  const auto threshold = KESTROM_TRY(
      checked(Decimal::from_u64(params.marketcap_threshold).checked_div(collateral_unit)));
  auto for_sale = KESTROM_TRY(
      checked(Decimal::from_u64(params.total_supply).checked_div(Decimal::ONE_HUNDRED)));
  for_sale = KESTROM_TRY(checked(for_sale.checked_mul(Decimal::from_u64(49))));
  for_sale = KESTROM_TRY(checked(for_sale.checked_div(KESTROM_TRY(power_of_ten(params.decimals)))));
  const auto price = KESTROM_TRY(checked(threshold.checked_div(for_sale)));
  return checked(price.checked_mul(collateral_unit));
}

Result<std::uint64_t> flat_buy(const CurveParams& params, std::uint64_t lamports_in) {
  const auto unit = KESTROM_TRY(unit_price(params));
  // Truncated: at 0 decimals a token costs 1,000 lamports, so 999 lamports give 0 tokens.
  const auto tokens =
      KESTROM_TRY(to_u64(KESTROM_TRY(checked(Decimal::from_u64(lamports_in).checked_div(unit)))));
  // The zero check comes before the curve limit, so an empty buy reports TradeAmountTooLow even
  // with nothing left.
  if (tokens == 0) return too_low(kFlatBuy);
  return within_curve(params, tokens);
}

Result<std::uint64_t> flat_sell(const CurveParams& params, std::uint64_t tokens_in) {
  const auto unit = KESTROM_TRY(unit_price(params));
  const auto lamports =
      KESTROM_TRY(to_u64(KESTROM_TRY(checked(unit.checked_mul(Decimal::from_u64(tokens_in))))));
  if (lamports == 0) return too_low(kFlatSell);
  return lamports;
}

Result<Decimal> constant_product_price(const CurveParams& params) {
  const auto r = KESTROM_TRY(constant_product_reserves(params));
  // Both reserves fit in 96 bits: T <= V and floor(K / T) <= K < 2^96.
  const auto sol = *Decimal::from_u128(r.sol);
  const auto tokens = *Decimal::from_u128(r.tokens);
  const auto price = KESTROM_TRY(checked(sol.checked_div(tokens)));
  // Scales by 10^9 whatever `params.decimals` is. With T = 10^18, S = 32.19·10^9 and the price is
  // 32.19.
  return checked(price.checked_mul(KESTROM_TRY(power_of_ten(kCollateralDecimals))));
}

Result<std::uint64_t> constant_product_buy(const CurveParams& params, std::uint64_t lamports_in) {
  const auto r = KESTROM_TRY(constant_product_reserves(params));
  // S + lamports_in stays below 2^128. Example: with nothing sold, 10^9 lamports bring the reserve
  // to 3.1·10^10 and leave floor(30V / 31), taking 34,612,903,225,806,452 tokens.
  const u128 tokens_after = CONSTANT_PRODUCT_K / (r.sol + lamports_in);
  // S was rounded down, so K / S is at least T. With lamports_in 0, a quotient equal to T gives 0
  // tokens and TradeAmountTooLow, and one above T fails with Arithmetics.
  if (tokens_after > r.tokens) return arithmetics();
  const auto tokens = static_cast<std::uint64_t>(r.tokens - tokens_after);  // <= V
  if (tokens == 0) return too_low(kConstantProductBuy);
  return within_curve(params, tokens);
}

Result<std::uint64_t> constant_product_sell(const CurveParams& params, std::uint64_t tokens_in) {
  const auto r = KESTROM_TRY(constant_product_reserves(params));
  const u128 sol_after = CONSTANT_PRODUCT_K / (r.tokens + tokens_in);
  // With T = 1, S is nearly K, and selling one token halves it, a difference far above 64 bits.
  if (sol_after > r.sol || r.sol - sol_after > UINT64_MAX) return arithmetics();
  const auto lamports = static_cast<std::uint64_t>(r.sol - sol_after);
  // After one token sold, floor(K / (V − 1)) equals K / V, so selling it back returns 0 lamports.
  if (lamports == 0) return too_low(kConstantProductSell);
  return lamports;
}

Result<std::uint64_t> market_cap(const Decimal& price, std::uint64_t sold, std::uint8_t decimals) {
  const auto value = KESTROM_TRY(checked(price.checked_mul(Decimal::from_u64(sold))));
  return to_u64(KESTROM_TRY(checked(value.checked_div(KESTROM_TRY(power_of_ten(decimals))))));
}

std::optional<std::uint64_t> trade_fee(std::uint64_t amount, std::uint16_t bps) {
  // amount × bps is below 2^80, so only bps above 10,000 can push the quotient past 64 bits:
  // UINT64_MAX at 10,001 does.
  const u128 fee = static_cast<u128>(amount) * bps / 10'000;
  if (fee > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(fee);
}

}  // namespace kestrom::pools::moonit
