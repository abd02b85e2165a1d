#pragma once
// Token Mill launch markets: the 368-byte `Market` (eleven bid and eleven ask price points
// spaced evenly over the base token's supply), the `TokenMillConfig` (its protocol fee
// recipient), the program's error list, and the curve arithmetic of the four kinds of trade with
// the program's rounding. Positions on the curve are supply units × 10,000; a stretch of
// length dx at price p is worth dx·p / 10^10 curve units, and a curve value v is worth
// v·10^quote_decimals / 10^10 quote base units.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::token_mill {

using solana::Pubkey;
using u128 = unsigned __int128;

inline constexpr std::size_t MARKET_LEN = 368;
inline constexpr std::size_t PRICE_POINTS = 11;

enum class TokenMillError : std::uint8_t {
  PricesAlreadySet,
  BidAskMismatch,
  DecreasingPrices,
  PriceTooHigh,
  InvalidTotalSupply,
  InvalidAmount,
  MathError,
  InvalidAuthority,
  InvalidConfig,
  InvalidQuoteAssetBadge,
  InvalidFeeShare,
  AmountThresholdNotMet,
  InsufficientStakeAmount,
  InvalidMarket,
  InvalidMintAccount,
  InvalidReferralAccount,
  InvalidQuoteTokenMint,
  UnsupportedTokenMint,
  InvalidConfigAccount,
  InvalidStakePosition,
  InvalidVestingDuration,
  InvalidVestingStartTime,
};

std::string_view token_mill_error_name(TokenMillError error);
// The numbered program error whose text is the variant's name.
Error token_mill_error(TokenMillError error);
bool is_token_mill_error(const Error& error, TokenMillError code);

struct Market {
  Pubkey config;
  Pubkey base_mint;
  Pubkey quote_mint;
  std::uint64_t base_reserve = 0;
  std::array<std::uint64_t, PRICE_POINTS> bid_prices{};
  std::array<std::uint64_t, PRICE_POINTS> ask_prices{};
  std::uint64_t interval_width = 0;
  std::uint64_t total_supply = 0;
  std::uint8_t quote_decimals = 0;

  // Tokens sold so far: total supply less the base reserve, 0 when the reserve is larger.
  std::uint64_t circulating_supply() const {
    return base_reserve > total_supply ? 0 : total_supply - base_reserve;
  }
  friend bool operator==(const Market&, const Market&) = default;
};

struct TokenMillConfig {
  Pubkey protocol_fee_recipient;
};

Result<Market> decode_token_mill_market(std::span<const std::uint8_t> data);
Result<TokenMillConfig> decode_token_mill_config(std::span<const std::uint8_t> data);
// The market's account image (tests and fixtures).
std::array<std::uint8_t, MARKET_LEN> token_mill_market_bytes(const Market& market);

enum class Side : std::uint8_t { Bid, Ask };

// (base, quote): a buy of `base_amount` walks the ask curve rounding up (base out, quote in);
// a sale walks the bid curve down from the circulating supply (base in, quote out).
Result<std::pair<std::uint64_t, std::uint64_t>> quote_exact_base(const Market& market,
                                                                 std::uint64_t base_amount,
                                                                 bool buy);
// (base walked, value in quote units) of `base_amount` from `start_supply` on one curve.
Result<std::pair<std::uint64_t, std::uint64_t>> curve_walk(const Market& market,
                                                           std::uint64_t start_supply,
                                                           std::uint64_t base_amount, Side side,
                                                           bool round_up);
// (base out, quote in) of a buy paying `quote_amount`.
Result<std::pair<std::uint64_t, std::uint64_t>> buy_for_quote_in(const Market& market,
                                                                 std::uint64_t quote_amount);
// (base in, quote out) of a sale receiving `quote_amount`.
Result<std::pair<std::uint64_t, std::uint64_t>> sell_for_quote_out(const Market& market,
                                                                   std::uint64_t quote_amount);

}  // namespace kestrom::pools::token_mill
