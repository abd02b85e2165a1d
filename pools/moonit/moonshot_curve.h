#pragma once
// The two bonding curves of the Moonit launchpad program, computed as the program computes them:
// a flat price that sells 49 % of the supply for the curve's market-cap threshold, and a
// constant product over fixed virtual reserves. Collateral is SOL in lamports (9 decimals);
// token amounts are in the mint's base units. Prices are 96-bit decimals; every decimal step
// that overflows or divides by zero fails with `Arithmetics`.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "math/decimal.h"

namespace kestrom::pools::moonit {

// The program's error list; entry k has the number 6000 + k.
enum class MoonshotError : std::uint8_t {
  Arithmetics,
  TradeAmountTooLow,
  CoefficientZero,
  CurveLimit,
  ThresholdReached,
  DifferentCurrencies,
};

constexpr std::uint32_t error_number(MoonshotError error) {
  return 6000 + static_cast<std::uint32_t>(error);
}
std::string_view error_name(MoonshotError error);
std::string_view error_message(MoonshotError error);
// The framework's display form of an error raised without a source line.
Error to_error(MoonshotError error);

// The text of `TradeAmountTooLow`, shared with the other launch-curve library.
inline constexpr std::string_view TRADE_AMOUNT_TOO_LOW_MESSAGE = "trade amount is too low";

// The constant-product curve: K lamports times token units over the virtual token reserve V.
inline constexpr unsigned __int128 CONSTANT_PRODUCT_K =
    static_cast<unsigned __int128>(30'000'000'000ULL) * 1'073'000'000'000'000'000ULL;
inline constexpr std::uint64_t CONSTANT_PRODUCT_V = 1'073'000'000'000'000'000ULL;

struct CurveParams {
  std::uint64_t total_supply = 0;
  std::uint64_t sold = 0;                 // tokens that have left the curve
  std::uint64_t marketcap_threshold = 0;  // lamports; the flat curve's price rests on it
  std::uint8_t decimals = 0;
};

// A buy that would take more tokens than are left on the curve (total_supply − sold) fails with
// `CurveLimit`.
Result<math::Decimal> flat_price(const CurveParams& params);
Result<std::uint64_t> flat_buy(const CurveParams& params, std::uint64_t lamports_in);
Result<std::uint64_t> flat_sell(const CurveParams& params, std::uint64_t tokens_in);

Result<math::Decimal> constant_product_price(const CurveParams& params);
Result<std::uint64_t> constant_product_buy(const CurveParams& params, std::uint64_t lamports_in);
Result<std::uint64_t> constant_product_sell(const CurveParams& params, std::uint64_t tokens_in);

// price × sold / 10^decimals, truncated to lamports.
Result<std::uint64_t> market_cap(const math::Decimal& price, std::uint64_t sold,
                                 std::uint8_t decimals);

// floor(amount × bps / 10,000); nothing when the quotient needs more than 64 bits.
std::optional<std::uint64_t> trade_fee(std::uint64_t amount, std::uint16_t bps);

}  // namespace kestrom::pools::moonit
