/*
 * Prices trades on a Token Mill market's piecewise-linear bid and ask curves, and reads and writes
 * the market and config accounts. A supply figure is scaled to a position (× POSITION_SCALE). The
 * position gives an interval index i = s / w and an offset x inside that interval. curve_walk sums
 * trapezoid values for a fixed base amount. buy_for_quote_in and sell_for_quote_out instead invert
 * each trapezoid through solve_interval_up or solve_interval_down to spend or collect a quote
 * budget. Each walk converts its totals back to base and quote base units only once, at the end,
 * through scaled_down, and every arithmetic refusal surfaces as the program's MathError.
 */
#include "pools/token_mill/market.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "math/checked.h"
#include "math/wide_uint.h"
#include "pools/common/le_words.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::token_mill {
namespace {

using math::U256;

// The eight leading bytes that decode_token_mill_market checks and token_mill_market_bytes writes
// at offset 0.
constexpr solana::Discriminator MARKET_DISCRIMINATOR = {0xdb, 0xbe, 0xd5, 0x37,
                                                        0x00, 0xe3, 0xc6, 0x9a};
// The leading bytes that read_anchor_account checks before it parses the config body.
constexpr solana::Discriminator CONFIG_DISCRIMINATOR = {0x1c, 0xc8, 0x8d, 0xce,
                                                        0x8d, 0xb7, 0xcb, 0x10};

// Indexed by the numeric value of TokenMillError, so this list must keep the enum's order; the
// program error number is 6000 plus the index.
constexpr std::array<std::string_view, 22> NAMES = {
    "PricesAlreadySet",
    "BidAskMismatch",
    "DecreasingPrices",
    "PriceTooHigh",
    "InvalidTotalSupply",
    "InvalidAmount",
    "MathError",
    "InvalidAuthority",
    "InvalidConfig",
    "InvalidQuoteAssetBadge",
    "InvalidFeeShare",
    "AmountThresholdNotMet",
    "InsufficientStakeAmount",
    "InvalidMarket",
    "InvalidMintAccount",
    "InvalidReferralAccount",
    "InvalidQuoteTokenMint",
    "UnsupportedTokenMint",
    "InvalidConfigAccount",
    "InvalidStakePosition",
    "InvalidVestingDuration",
    "InvalidVestingStartTime",
};

constexpr u128 POSITION_SCALE = 10'000;       // supply units per base unit
constexpr u128 PRICE_SCALE = 10'000'000'000;  // 10^10
// The trapezoid area is dx·(a + b) / 2, so the halving is folded into this divisor together with
// the price scale.
constexpr u128 DOUBLE_PRICE_SCALE = 20'000'000'000;
constexpr u128 BASE_FROM_POSITION = 1'000'000;  // × 10^6 / 10^10 = ÷ 10^4

// Every overflow, zero divisor or out-of-range position is reported as this one program error
// (number 6006).
std::unexpected<Error> math_error() {
  return std::unexpected(token_mill_error(TokenMillError::MathError));
}

template <class T>
using R = Result<T>;

U256 wide(u128 v) {
  return U256(v);
}

// ⌊x·y / d⌋ or ⌈x·y / d⌉ over the 256-bit product; nothing for d = 0 or a result of 2^128 or more.
std::optional<u128> mul_div_rounded(u128 x, u128 y, u128 d, bool round_up) {
  if (d == 0) return std::nullopt;
  // A product of two 128-bit values always fits in 256 bits, so wrapping_mul cannot wrap here, and
  // d is nonzero by this point.
  const auto [q, r] = *wide(x).wrapping_mul(wide(y)).div_rem(wide(d));
  U256 result = q;
  if (round_up && !r.is_zero()) result = result.wrapping_add(wide(1));
  // to_u128 gives nothing when the rounded result needs more than 128 bits.
  return result.to_u128();
}

// Fails unless the rounded quotient fits in 64 bits; for example, x = 7, d = 2 gives 3, or 4 when
// rounding up.
R<std::uint64_t> div_rounded(u128 x, u128 d, bool round_up) {
  u128 q = x / d;
  if (round_up && x % d != 0) q += 1;
  if (q > UINT64_MAX) return math_error();
  return static_cast<std::uint64_t>(q);
}

// ⌊√s⌋ of a 256-bit value (below 2^128).
u128 interval_sqrt(const U256& s) {
  if (s.is_zero()) return 0;
  U256 x = U256::one() << ((s.bits() + 1) / 2);  // at least √s
  while (true) {
    // x stays at least 1, so the division cannot fail.
    const U256 y = x.wrapping_add(*s.checked_div(x)) >> 1;
    if (y >= x) return x.low_u128();
    x = y;
  }
}

std::optional<u128> add(u128 a, u128 b) {
  return math::checked_add(a, b);
}
std::optional<u128> mul(u128 a, u128 b) {
  return math::checked_mul(a, b);
}

// The value of [x, x + dx) in an interval from p0 to p1 of width w.
R<u128> stretch_value(u128 p0, u128 p1, u128 w, u128 x, u128 dx, bool round_up) {
  // Decreasing prices within an interval are refused rather than valued.
  if (p1 < p0) return math_error();
  const auto slope_part = mul(p1 - p0, 2 * x + dx);
  const auto flat_part = mul(2 * p0, w);
  if (!slope_part || !flat_part) return math_error();
  const auto n = add(*slope_part, *flat_part);
  if (!n) return math_error();
  const auto v = mul_div_rounded(dx, *n, w * DOUBLE_PRICE_SCALE, round_up);
  if (!v) return math_error();
  return *v;
}

// The value below offset x of an interval, rounded down.
R<u128> value_below(u128 p0, u128 dp, u128 w, u128 x) {
  const auto slope_part = mul(dp, x);
  const auto flat_part = mul(2 * p0, w);
  if (!slope_part || !flat_part) return math_error();
  const auto n = add(*slope_part, *flat_part);
  if (!n) return math_error();
  const auto b = mul_div_rounded(x, *n, w * DOUBLE_PRICE_SCALE, false);
  if (!b) return math_error();
  return *b;
}

// √((p0·w)² + (dp·w)·(2·10^10·value)): p0·w + dp·(offset at which the interval holds `value`).
R<u128> root_at_value(u128 p0, u128 dp, u128 w, u128 value) {
  const U256 base = wide(p0).wrapping_mul(wide(w));
  const auto slope_w = wide(dp).wrapping_mul(wide(w));
  const auto scaled = wide(value).wrapping_mul(wide(DOUBLE_PRICE_SCALE));
  // This product is checked because both 256-bit factors can be large.
  const auto slope_term = slope_w.checked_mul(scaled);
  if (!slope_term) return math_error();
  const auto sum = base.wrapping_mul(base).checked_add(*slope_term);
  if (!sum) return math_error();
  return interval_sqrt(*sum);
}

// (base step, quote used) of a buy from offset x with q of quote left.
R<std::pair<u128, u128>> solve_interval_up(u128 p0, u128 p1, u128 w, u128 x, u128 q) {
  if (p1 < p0) return math_error();
  const u128 dp = p1 - p0;
  const u128 b = KESTROM_TRY(value_below(p0, dp, w, x));
  const auto f = mul(p0 + p1, w);
  // Bounding f keeps the ceiling below it at or under 2^64.
  if (!f || *f >= DOUBLE_PRICE_SCALE * (u128{1} << 64)) return math_error();
  const u128 whole = *f / DOUBLE_PRICE_SCALE + (*f % DOUBLE_PRICE_SCALE != 0 ? 1 : 0);
  if (whole < b) return math_error();
  const u128 rest = whole - b;
  // The budget covers the interval's remainder, so the step runs to the top and only that
  // remainder is charged. For example, 1.5·10^9 curve units from offset 0 buy the whole first test
  // interval.
  if (q >= rest) return std::pair(w - x, rest);
  u128 dx;
  if (dp == 0) {
    // A flat interval: the linear solution.
    const auto end = mul_div_rounded(q + b, PRICE_SCALE, p0, false);
    if (!end || *end < x) return math_error();
    dx = *end - x;
  } else {
    const u128 t = KESTROM_TRY(root_at_value(p0, dp, w, q + b));
    const auto start = add(p0 * w, dp * x);
    if (!start || t < *start) return math_error();
    // Floor division rounds the base step down.
    dx = (t - *start) / dp;
  }
  if (dx > UINT64_MAX) return math_error();
  return std::pair(dx, q);
}

// (base step, quote received) of a sale down from offset x with q of quote left.
R<std::pair<u128, u128>> solve_interval_down(u128 p0, u128 p1, u128 w, u128 x, u128 q) {
  if (p1 < p0) return math_error();
  const u128 dp = p1 - p0;
  const u128 b = KESTROM_TRY(value_below(p0, dp, w, x));
  if (q >= b) return std::pair(x, b);
  u128 dx;
  if (dp == 0) {
    // Flat case: the end offset is (b − q)·10^10 / p0. With flat bids at 10^10 and x = w = 10^9, b
    // = 10^9, and q = 123,450,000 gives an end of 876,550,000 and a step of 123,450,000.
    const auto end = mul_div_rounded(b - q, PRICE_SCALE, p0, false);
    if (!end || *end > x) return math_error();
    dx = x - *end;
  } else {
    const u128 t = KESTROM_TRY(root_at_value(p0, dp, w, b - q));
    const auto start = add(p0 * w, dp * x);
    if (!start || *start < t) return math_error();
    const u128 d = *start - t;
    // Ceiling division, so the base taken from the seller rounds up.
    dx = d / dp + (d % dp != 0 ? 1 : 0);
  }
  if (dx > UINT64_MAX) return math_error();
  return std::pair(dx, q);
}

R<u128> quote_scale(const Market& market) {
  // 10^38 is the largest power of ten in 128 bits.
  if (market.quote_decimals > 38) return math_error();
  u128 d = 1;
  // For example, 6 decimals gives 10^6, which turns 1.5·10^9 curve units into 150,000 quote base
  // units in scaled_down.
  for (std::uint8_t i = 0; i < market.quote_decimals; ++i) d *= 10;
  return d;
}

// The curve value of q quote units back in quote base units, or the base of a position step.
R<std::uint64_t> scaled_down(u128 value, u128 factor, bool round_up) {
  const auto product = mul(value, factor);
  if (!product) return math_error();
  return div_rounded(*product, PRICE_SCALE, round_up);
}

}  // namespace

std::string_view token_mill_error_name(TokenMillError error) {
  return NAMES[static_cast<std::size_t>(error)];
}

Error token_mill_error(TokenMillError error) {
  const auto name = token_mill_error_name(error);
  // The variant's name serves as both the error name and its message.
  return program_interfaces::program_error(6000 + static_cast<std::uint32_t>(error), name, name);
}

bool is_token_mill_error(const Error& error, TokenMillError code) {
  const auto* detail = program_interfaces::anchor_error(error);
  // Matches only errors that carry anchor detail with this exact number.
  return detail != nullptr && detail->number == 6000 + static_cast<std::uint32_t>(code);
}

Result<Market> decode_token_mill_market(std::span<const std::uint8_t> data) {
  // The discriminator is checked before the length, so data shorter than eight bytes or with wrong
  // leading bytes fails on that check first.
  KESTROM_TRY(
      program_interfaces::check_account_discriminator(data, MARKET_DISCRIMINATOR, "Market"));
  if (data.size() != MARKET_LEN)
    return failf("Market account of {} bytes, expected {}", data.size(), MARKET_LEN);
  const std::uint8_t* p = data.data();
  const auto key = [p](std::size_t at) {
    std::array<std::uint8_t, 32> bytes;
    std::memcpy(bytes.data(), p + at, 32);
    return Pubkey(bytes);
  };
  Market m;
  // Only these offsets are read; all other bytes of the 368 are ignored.
  m.config = key(8);
  m.base_mint = key(72);
  m.quote_mint = key(104);
  m.base_reserve = read_le_at<std::uint64_t>(p + 136);
  for (std::size_t i = 0; i < PRICE_POINTS; ++i) {
    // Two runs of eleven little-endian words each: bids at 144–231 and asks at 232–319.
    m.bid_prices[i] = read_le_at<std::uint64_t>(p + 144 + 8 * i);
    m.ask_prices[i] = read_le_at<std::uint64_t>(p + 232 + 8 * i);
  }
  m.interval_width = read_le_at<std::uint64_t>(p + 320);
  m.total_supply = read_le_at<std::uint64_t>(p + 328);
  m.quote_decimals = p[360];
  return m;
}

std::array<std::uint8_t, MARKET_LEN> token_mill_market_bytes(const Market& m) {
  // Zero-filled, so every byte the decoder does not read comes out as zero.
  std::array<std::uint8_t, MARKET_LEN> out{};
  std::uint8_t* p = out.data();
  std::memcpy(p, MARKET_DISCRIMINATOR.data(), 8);
  std::memcpy(p + 8, m.config.as_span().data(), 32);
  std::memcpy(p + 72, m.base_mint.as_span().data(), 32);
  std::memcpy(p + 104, m.quote_mint.as_span().data(), 32);
  // memcpy writes host byte order, while the decoder reads little-endian, so the round trip holds
  // on little-endian hosts.
  std::memcpy(p + 136, &m.base_reserve, 8);
  // 88 bytes is PRICE_POINTS (11) × 8.
  std::memcpy(p + 144, m.bid_prices.data(), 88);
  std::memcpy(p + 232, m.ask_prices.data(), 88);
  std::memcpy(p + 320, &m.interval_width, 8);
  std::memcpy(p + 328, &m.total_supply, 8);
  p[360] = m.quote_decimals;
  return out;
}

Result<TokenMillConfig> decode_token_mill_config(std::span<const std::uint8_t> data) {
  return program_interfaces::read_anchor_account(
      data, CONFIG_DISCRIMINATOR, "TokenMillConfig",
      [](solana::BorshReader& r) -> Result<TokenMillConfig> {
        // A leading key, an Option tag with its optional key, the recipient, and two u16 values;
        // only the recipient is kept.
        KESTROM_TRY(r.pubkey());
        const std::uint8_t present = KESTROM_TRY(r.u8());
        // A tag other than 0 or 1 fails inside read_anchor_account, which reports the account as
        // not deserialised.
        if (present > 1) return failf("Invalid Option representation: {}", present);
        if (present == 1) KESTROM_TRY(r.pubkey());
        TokenMillConfig config;
        config.protocol_fee_recipient = KESTROM_TRY(r.pubkey());
        KESTROM_TRY(r.u16());
        KESTROM_TRY(r.u16());
        return config;
      });
}

// Values the stretch [start_supply, start_supply + base_amount) on the chosen curve. The walk
// stops at the last price point, and whatever lies beyond it is left out of the returned base
// amount.
Result<std::pair<std::uint64_t, std::uint64_t>> curve_walk(const Market& market,
                                                           std::uint64_t start_supply,
                                                           std::uint64_t base_amount, Side side,
                                                           bool round_up) {
  const auto& prices = side == Side::Ask ? market.ask_prices : market.bid_prices;
  const u128 w = market.interval_width;
  if (w == 0) return math_error();
  // For example, a start supply of 250,000 with w = 10^9 gives s = 2.5·10^9, i = 2 and x = 5·10^8.
  const u128 s = u128{start_supply} * POSITION_SCALE;
  u128 remaining = u128{base_amount} * POSITION_SCALE;
  u128 i = s / w;
  // A start at or past the last price point has no interval to walk, so it is refused.
  if (i >= PRICE_POINTS) return math_error();
  u128 x = s - i * w;
  u128 value = 0;
  bool first = true;
  // Interval i uses points i and i+1, so the loop ends after interval PRICE_POINTS − 2 even if
  // base remains.
  while (base_amount > 0 && remaining > 0 && i < PRICE_POINTS - 1) {
    // Only the first interval starts at x; each later one is walked from its bottom for up to its
    // full width.
    const u128 dx = std::min(first ? w - x : w, remaining);
    const u128 v =
        KESTROM_TRY(stretch_value(prices[i], prices[i + 1], w, first ? x : 0, dx, round_up));
    const auto sum = add(value, v);
    if (!sum) return math_error();
    value = *sum;
    remaining -= dx;
    ++i;
    first = false;
  }
  // The unwalked remainder is converted back to base units and deducted. With 950,000 circulating,
  // a request for 80,000 returns 50,000.
  const auto unwalked = KESTROM_TRY(scaled_down(remaining, BASE_FROM_POSITION, round_up));
  if (unwalked > base_amount) return math_error();
  const u128 d = KESTROM_TRY(quote_scale(market));
  const auto curve_value = KESTROM_TRY(scaled_down(value, d, round_up));
  return std::pair(base_amount - unwalked, curve_value);
}

// A buy values the next base_amount above the circulating supply on the asks, rounding up. A sale
// values the same width ending at the circulating supply on the bids, rounding down, walking
// upward from c − base_amount.
Result<std::pair<std::uint64_t, std::uint64_t>> quote_exact_base(const Market& market,
                                                                 std::uint64_t base_amount,
                                                                 bool buy) {
  const std::uint64_t c = market.circulating_supply();
  if (buy) return curve_walk(market, c, base_amount, Side::Ask, true);
  if (c < base_amount) return math_error();
  return curve_walk(market, c - base_amount, base_amount, Side::Bid, false);
}

Result<std::pair<std::uint64_t, std::uint64_t>> buy_for_quote_in(const Market& market,
                                                                 std::uint64_t quote_amount) {
  const u128 s = u128{market.circulating_supply()} * POSITION_SCALE;
  const u128 d = KESTROM_TRY(quote_scale(market));
  // The quote amount in curve units, floored; 562,500 at 6 decimals is 5.625·10^9.
  u128 q = u128{quote_amount} * PRICE_SCALE / d;
  const u128 w = market.interval_width;
  if (w == 0) return math_error();
  u128 i = s / w;
  // At the top of the curve i equals PRICE_POINTS − 1, so the loop does not run and the result is
  // (0, 0).
  if (i > UINT64_MAX || i > PRICE_POINTS - 1) return math_error();
  u128 acc = 0;
  u128 offset = s - i * w;
  while (q > 0 && i < PRICE_POINTS - 1) {
    const auto [dx, dq] = KESTROM_TRY(
        solve_interval_up(market.ask_prices[i], market.ask_prices[i + 1], w, offset, q));
    if (q < dq) return math_error();
    const auto sum = add(acc, dx);
    if (!sum) return math_error();
    acc = *sum;
    // The solver never reports more than q as used, so the walk ends once an interval absorbs the
    // rest of the budget.
    q -= dq;
    ++i;
    // Only the starting interval begins mid-way; later intervals start at their bottom.
    offset = 0;
  }
  const auto base_out = KESTROM_TRY(scaled_down(acc, BASE_FROM_POSITION, false));
  // The unspent budget is floored, so the quote charged is the amount minus that floor.
  const auto unspent = KESTROM_TRY(scaled_down(q, d, false));
  if (unspent > quote_amount) return math_error();
  return std::pair(base_out, quote_amount - unspent);
}

Result<std::pair<std::uint64_t, std::uint64_t>> sell_for_quote_out(const Market& market,
                                                                   std::uint64_t quote_amount) {
  const u128 s = u128{market.circulating_supply()} * POSITION_SCALE;
  const u128 d = KESTROM_TRY(quote_scale(market));
  u128 q = u128{quote_amount} * PRICE_SCALE / d;
  const u128 w = market.interval_width;
  if (w == 0) return math_error();
  const u128 i = s / w;
  if (i > UINT64_MAX) return math_error();
  // The interval whose upper point is k; a position on a boundary sells from the one below.
  u128 k = i + (s % w != 0 ? 1 : 0);
  if (k > PRICE_POINTS - 1) return math_error();
  u128 acc = 0;
  u128 offset = s - i * w;
  // An offset of 0 means the position sits on a boundary, so the sale starts from the top of
  // interval k − 1.
  if (offset == 0) offset = w;
  // The walk runs down interval by interval until the budget is met or the bottom of the curve is
  // reached.
  while (q > 0 && k > 0) {
    const auto [dx, dq] = KESTROM_TRY(
        solve_interval_down(market.bid_prices[k - 1], market.bid_prices[k], w, offset, q));
    if (q < dq) return math_error();
    const auto sum = add(acc, dx);
    if (!sum) return math_error();
    acc = *sum;
    q -= dq;
    --k;
    offset = w;
  }
  // The base owed is rounded up and the unfilled quote is rounded up, so the quote paid out is
  // rounded down.
  const auto base_in = KESTROM_TRY(scaled_down(acc, BASE_FROM_POSITION, true));
  const auto unfilled = KESTROM_TRY(scaled_down(q, d, true));
  if (unfilled > quote_amount) return math_error();
  return std::pair(base_in, quote_amount - unfilled);
}

}  // namespace kestrom::pools::token_mill
