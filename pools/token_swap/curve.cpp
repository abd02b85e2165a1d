/*
 * Prices swaps for a token-swap pool under one of four curve kinds, and decodes the pool account
 * that selects the curve and fees. decode_token_swap_state reads the body and hands the trailing
 * curve record to decode_pool_curve, which picks a calculator from the type tag. pool_curve_swap
 * takes the trade and owner fees off the input, runs the calculator's curve_swap on the rest, and
 * adds the fees back into the source swapped and the new reserves. token_swap_quote adds the
 * combined fee ratio on top of that. Every step uses checked arithmetic, and any overflow or zero
 * divisor becomes an empty optional.
 */
#include "pools/token_swap/curve.h"

#include <cstring>

#include <fmt/format.h>

#include "math/ceil_div.h"
#include "math/checked.h"
#include "solana/borsh.h"
#include "solana/program_error.h"

namespace kestrom::pools::token_swap {
namespace {

using math::checked_add;
using math::checked_ceil_div;
using math::checked_div;
using math::checked_mul;
using math::checked_sub;

// Newton rounds of the stable invariant and of the stable destination reserve.
constexpr int STABLE_ITERATIONS = 32;

// Fee is amount·numerator/denominator, floored, but at least 1 whenever both numerator and amount
// are nonzero. For example, at 25/10000 an amount of 100 gives 1 (2500 < 10000), and 10,000 gives
// 25.
std::optional<u128> fee_of(u128 amount, std::uint64_t numerator, std::uint64_t denominator) {
  // A zero numerator or zero amount returns 0 before the denominator is looked at, so a zero
  // denominator is refused only when a fee is due.
  if (numerator == 0 || amount == 0) return u128{0};
  u128 product;
  if (__builtin_mul_overflow(amount, u128{numerator}, &product)) return std::nullopt;
  if (denominator == 0) return std::nullopt;
  if (product < denominator) return u128{1};
  return product / denominator;
}

// A zero denominator counts as a zero ratio rather than a failure.
std::optional<math::Decimal> ratio_or_zero(std::uint64_t numerator, std::uint64_t denominator) {
  if (denominator == 0) return math::Decimal();
  auto r = math::Decimal::from_u64(numerator).checked_div(math::Decimal::from_u64(denominator));
  if (!r) return std::nullopt;
  return *r;
}

void pack_u64(std::span<std::uint8_t> out, std::uint64_t value) {
  // A span shorter than eight bytes is left untouched.
  if (out.size() < sizeof value) return;
  std::memcpy(out.data(), &value, sizeof value);  // little-endian host
}

// y1 of the stable curve: the destination reserve that keeps D after the source reserve became
// x1, solved by Newton's method with ceiling division.
std::optional<U256> stable_destination_reserve(std::uint64_t leverage, const U256& new_source,
                                               const U256& d) {
  // The solver iterates y ← ⌈(y² + c)/(2y + b − D)⌉ from y = D, with c = D³/(4·x1·A) and b = x1 +
  // D/A, for at most STABLE_ITERATIONS rounds.
  const U256 a(u128{leverage});
  const U256 one(u128{1});
  auto d_squared = checked_mul(d, d);
  if (!d_squared) return std::nullopt;
  auto d_cubed = checked_mul(*d_squared, d);
  if (!d_cubed) return std::nullopt;
  std::optional<U256> four_x = new_source;
  // Three additions turn four_x from x1 into 4·x1, with overflow checked.
  for (int i = 0; i < 3 && four_x; ++i) four_x = checked_add(*four_x, new_source);
  if (!four_x) return std::nullopt;
  auto c_divisor = checked_mul(*four_x, a);
  if (!c_divisor) return std::nullopt;
  auto c = checked_div(*d_cubed, *c_divisor);
  if (!c) return std::nullopt;
  auto d_over_a = checked_div(d, a);
  if (!d_over_a) return std::nullopt;
  auto b = checked_add(new_source, *d_over_a);
  if (!b) return std::nullopt;

  U256 y = d;
  for (int i = 0; i < STABLE_ITERATIONS; ++i) {
    auto y_squared = checked_mul(y, y);
    if (!y_squared) return std::nullopt;
    auto numerator = checked_add(*y_squared, *c);
    if (!numerator) return std::nullopt;
    auto two_y = checked_add(y, y);
    if (!two_y) return std::nullopt;
    auto sum = checked_add(*two_y, *b);
    if (!sum) return std::nullopt;
    auto denominator = checked_sub(*sum, d);
    if (!denominator) return std::nullopt;
    U256 next;
    if (auto q = checked_ceil_div(*numerator, *denominator)) {
      next = q->first;
    } else {
      // When checked_ceil_div gives nothing, the step falls back to 0 for a zero numerator and 1
      // otherwise.
      next = numerator->is_zero() ? U256() : one;
    }
    // A fixed point ends the iteration early; otherwise the last iterate after 32 rounds is
    // returned.
    if (next == y) break;
    y = next;
  }
  return y;
}

}  // namespace

std::optional<u128> compute_trade_fee(const TradeFees& fees, u128 amount) {
  return fee_of(amount, fees.trade_fee_numerator, fees.trade_fee_denominator);
}

std::optional<u128> compute_owner_trade_fee(const TradeFees& fees, u128 amount) {
  return fee_of(amount, fees.owner_trade_fee_numerator, fees.owner_trade_fee_denominator);
}

// The two fee ratios are summed as Decimals, and a fee with a zero denominator contributes
// nothing.
std::optional<math::Decimal> trade_fees_fee_pct(const TradeFees& fees) {
  auto t = ratio_or_zero(fees.trade_fee_numerator, fees.trade_fee_denominator);
  auto o = ratio_or_zero(fees.owner_trade_fee_numerator, fees.owner_trade_fee_denominator);
  if (!t || !o) return std::nullopt;
  auto sum = t->checked_add(*o);
  if (!sum) return std::nullopt;
  return *sum;
}

// Keeps source_reserve·destination_reserve fixed and rounds the new destination reserve up. For
// example, 100/100 reserves with 10 in give an invariant of 10,000, a new source of 110, a new
// destination of ⌈10000/110⌉ = 91, and 9 out.
std::optional<CurveSwapResult> constant_product_swap(u128 source_amount, u128 source_reserve,
                                                     u128 destination_reserve) {
  u128 invariant, new_source;
  if (__builtin_mul_overflow(source_reserve, destination_reserve, &invariant)) return std::nullopt;
  if (__builtin_add_overflow(source_reserve, source_amount, &new_source)) return std::nullopt;
  auto division = checked_ceil_div(invariant, new_source);
  if (!division) return std::nullopt;
  const auto [new_destination, required_source] = *division;
  // Refuses a trade that would give no output, or where the source the division requires falls
  // below the old reserve; only the excess over the old reserve counts as swapped.
  if (required_source < source_reserve || new_destination >= destination_reserve)
    return std::nullopt;
  return CurveSwapResult{required_source - source_reserve, destination_reserve - new_destination};
}

// --- curve kinds ------------------------------------------------------------------------------

std::string ConstantProductCurve::to_string() const {
  return "ConstantProductCurve";
}

// The constant-product curve has no parameter, so nothing is written.
void ConstantProductCurve::pack_parameters(std::span<std::uint8_t>) const {}

std::optional<CurveSwapResult> ConstantProductCurve::curve_swap(u128 source_amount,
                                                                u128 source_reserve,
                                                                u128 destination_reserve,
                                                                SwapDirection) const {
  return constant_product_swap(source_amount, source_reserve, destination_reserve);
}

std::string ConstantPriceCurve::to_string() const {
  return fmt::format("ConstantPriceCurve {{ token_b_price: {} }}", token_b_price);
}

void ConstantPriceCurve::pack_parameters(std::span<std::uint8_t> out) const {
  pack_u64(out, token_b_price);
}

std::optional<CurveSwapResult> ConstantPriceCurve::curve_swap(u128 source_amount, u128, u128,
                                                              SwapDirection direction) const {
  const u128 price = token_b_price;
  CurveSwapResult r;
  // From B to A, each B unit buys token_b_price A units, so the output is amount·price.
  if (direction == SwapDirection::BToA) {
    auto paid = checked_mul(source_amount, price);
    if (!paid) return std::nullopt;
    r = {source_amount, *paid};
  } else {
    if (price == 0) return std::nullopt;
    const u128 paid = source_amount / price;
    // From A to B, only whole multiples of the price are used. At price 3, an input of 10 swaps 9
    // for 3, and the remaining 1 is not taken.
    r = {paid * price, paid};  // paid × price ≤ source_amount
  }
  // An input below the price (A to B), or a zero price or input (B to A), swaps nothing and is
  // refused.
  if (r.source_amount_swapped == 0 || r.destination_amount_swapped == 0) return std::nullopt;
  return r;
}

std::string StableCurve::to_string() const {
  return fmt::format("StableCurve {{ amp: {} }}", amp);
}

void StableCurve::pack_parameters(std::span<std::uint8_t> out) const {
  pack_u64(out, amp);
}

std::optional<CurveSwapResult> StableCurve::curve_swap(u128 source_amount, u128 source_reserve,
                                                       u128 destination_reserve,
                                                       SwapDirection) const {
  return stable_curve_swap(amp, source_amount, source_reserve, destination_reserve);
}

std::string OffsetCurve::to_string() const {
  return fmt::format("OffsetCurve {{ token_b_offset: {} }}", token_b_offset);
}

void OffsetCurve::pack_parameters(std::span<std::uint8_t> out) const {
  pack_u64(out, token_b_offset);
}

std::optional<CurveSwapResult> OffsetCurve::curve_swap(u128 source_amount, u128 source_reserve,
                                                       u128 destination_reserve,
                                                       SwapDirection direction) const {
  // Token B's reserve is the destination from A to B and the source from B to A. The reference
  // points into the by-value parameters, so the offset changes only this call's copies.
  u128& token_b_reserve = direction == SwapDirection::AToB ? destination_reserve : source_reserve;
  auto offset_reserve = checked_add(token_b_reserve, u128{token_b_offset});
  if (!offset_reserve) return std::nullopt;
  token_b_reserve = *offset_reserve;
  return constant_product_swap(source_amount, source_reserve, destination_reserve);
}

// --- stable curve ------------------------------------------------------------------------------

std::optional<u128> stable_curve_invariant(std::uint64_t leverage, u128 reserve_a, u128 reserve_b) {
  const U256 one(u128{1});
  const U256 a(reserve_a);
  const U256 b(reserve_b);
  // The +1 keeps both divisors of Dp nonzero even when a reserve is zero.
  auto a2 = checked_add(a, a).and_then([&](const U256& v) { return checked_add(v, one); });
  auto b2 = checked_add(b, b).and_then([&](const U256& v) { return checked_add(v, one); });
  if (!a2 || !b2) return std::nullopt;
  auto sum = checked_add(reserve_a, reserve_b);
  if (!sum) return std::nullopt;
  // Empty reserves have a zero invariant, and no iteration is run.
  if (*sum == 0) return u128{0};

  const U256 s(*sum);
  const U256 lev(u128{leverage});
  auto lev_minus_one = checked_sub(lev, one);
  // A leverage of 0 (amp 0) makes L − 1 negative, so the invariant is refused.
  if (!lev_minus_one) return std::nullopt;
  auto lev_times_s = checked_mul(lev, s);
  if (!lev_times_s) return std::nullopt;

  U256 d = s;
  for (int i = 0; i < STABLE_ITERATIONS; ++i) {
    // dp = D³ / (a2 × b2), divided step by step in this order.
    auto dp = checked_mul(d, d)
                  .and_then([&](const U256& v) { return checked_div(v, *a2); })
                  .and_then([&](const U256& v) { return checked_mul(v, d); })
                  .and_then([&](const U256& v) { return checked_div(v, *b2); });
    if (!dp) return std::nullopt;
    auto numerator = checked_add(*dp, *dp)
                         .and_then([&](const U256& v) { return checked_add(*lev_times_s, v); })
                         .and_then([&](const U256& v) { return checked_mul(v, d); });
    auto denominator = checked_mul(*lev_minus_one, d)
                           .and_then([&](const U256& v) { return checked_add(v, *dp); })
                           .and_then([&](const U256& v) { return checked_add(v, *dp); })
                           .and_then([&](const U256& v) { return checked_add(v, *dp); });
    if (!numerator || !denominator) return std::nullopt;
    auto next = checked_div(*numerator, *denominator);
    if (!next) return std::nullopt;
    if (*next == d) break;
    d = *next;
  }
  // Gives nothing if D no longer fits in 128 bits.
  return d.to_u128();
}

std::optional<CurveSwapResult> stable_curve_swap(std::uint64_t amp, u128 source_amount,
                                                 u128 source_reserve, u128 destination_reserve) {
  // A zero input returns a zero swap without computing the invariant.
  if (source_amount == 0) return CurveSwapResult{0, 0};
  // amp·2 must fit in 64 bits.
  if (amp >= (std::uint64_t{1} << 63)) return std::nullopt;
  const std::uint64_t leverage = amp * 2;
  auto new_source = checked_add(source_reserve, source_amount);
  if (!new_source) return std::nullopt;
  auto d = stable_curve_invariant(leverage, source_reserve, destination_reserve);
  if (!d) return std::nullopt;
  auto y = stable_destination_reserve(leverage, U256(*new_source), U256(*d));
  if (!y) return std::nullopt;
  auto new_destination = y->to_u128();
  // The whole input counts as swapped; the output is the drop in the destination reserve needed to
  // keep D, and a destination that would grow is refused.
  if (!new_destination || *new_destination > destination_reserve) return std::nullopt;
  return CurveSwapResult{source_amount, destination_reserve - *new_destination};
}

// --- pool curve and quote ----------------------------------------------------------------------

Result<PoolCurve> decode_pool_curve(std::span<const std::uint8_t> data) {
  // Only the first nine bytes (tag and u64 parameter) are read; any further curve bytes are
  // ignored.
  if (data.size() < POOL_CURVE_LEN)
    return fail(solana::invalid_account_data(
        fmt::format("curve is {} bytes, expected {}", data.size(), POOL_CURVE_LEN)));
  solana::BorshReader r(data);
  const std::uint8_t type = KESTROM_TRY(r.u8());
  const std::uint64_t parameter = KESTROM_TRY(r.u64());
  switch (type) {
    case 0:
      // Tag 0 ignores the parameter; tags 1, 2 and 3 take it as the B price, the amp and the B
      // offset.
      return PoolCurve{CurveType::ConstantProduct, std::make_shared<const ConstantProductCurve>()};
    case 1:
      return PoolCurve{CurveType::ConstantPrice,
                       std::make_shared<const ConstantPriceCurve>(parameter)};
    case 2:
      return PoolCurve{CurveType::Stable, std::make_shared<const StableCurve>(parameter)};
    case 3:
      return PoolCurve{CurveType::Offset, std::make_shared<const OffsetCurve>(parameter)};
    default:
      return fail(solana::invalid_account_data(fmt::format("curve type is {}", type)));
  }
}

std::optional<CurveSwapOutcome> pool_curve_swap(const PoolCurve& curve, u128 source_amount,
                                                u128 source_reserve, u128 destination_reserve,
                                                SwapDirection direction, const TradeFees& fees) {
  // A curve without a calculator cannot price anything.
  if (!curve.calculator) return std::nullopt;
  // Both fees are taken on the full input before the curve sees it. For 1000 in at 25/10000 and
  // 5/10000, the fees are 2 and 1, and the curve gets 997.
  auto trade_fee = compute_trade_fee(fees, source_amount);
  auto owner_fee = compute_owner_trade_fee(fees, source_amount);
  if (!trade_fee || !owner_fee) return std::nullopt;
  auto total_fees = checked_add(*trade_fee, *owner_fee);
  // Fees larger than the input leave nothing to swap, so the trade is refused.
  if (!total_fees || *total_fees > source_amount) return std::nullopt;
  auto step = curve.calculator->curve_swap(source_amount - *total_fees, source_reserve,
                                           destination_reserve, direction);
  if (!step) return std::nullopt;
  // The fees are added back to the source, so the new source reserve includes them. The source
  // swapped can be smaller than the amount offered when the curve uses only part of its input.
  auto source_swapped = checked_add(step->source_amount_swapped, *total_fees);
  if (!source_swapped) return std::nullopt;
  auto new_source = checked_add(source_reserve, *source_swapped);
  auto new_destination = checked_sub(destination_reserve, step->destination_amount_swapped);
  if (!new_source || !new_destination) return std::nullopt;
  return CurveSwapOutcome{*new_source,     *new_destination,
                          *source_swapped, step->destination_amount_swapped,
                          *trade_fee,      *owner_fee};
}

// Note the argument order: direction sits between the two reserves, unlike in pool_curve_swap.
Result<TokenSwapQuote> token_swap_quote(const PoolCurve& curve, std::uint64_t amount,
                                        u128 source_reserve, SwapDirection direction,
                                        u128 destination_reserve, const TradeFees& fees) {
  auto outcome =
      pool_curve_swap(curve, amount, source_reserve, destination_reserve, direction, fees);
  if (!outcome) return fail("quote failed");
  auto fee_pct = trade_fees_fee_pct(fees);
  if (!fee_pct) return fail("failed to get fee pct");
  auto fee_amount = checked_add(outcome->trade_fee, outcome->owner_fee);
  if (!fee_amount) return fail("Failed to add fees");
  return TokenSwapQuote{*fee_pct, *fee_amount, outcome->source_swapped,
                        outcome->destination_swapped};
}

// --- pool account --------------------------------------------------------------------------------

Result<TokenSwapState> decode_token_swap_state(std::span<const std::uint8_t> body) {
  // The body excludes the account's first byte, and its length must match exactly.
  constexpr std::size_t BODY_LEN = TOKEN_SWAP_STATE_LEN - 1;
  if (body.size() != BODY_LEN)
    return fail(solana::invalid_account_data(
        fmt::format("token-swap state body is {} bytes, expected {}", body.size(), BODY_LEN)));
  solana::BorshReader r(body);
  const std::uint8_t initialized = KESTROM_TRY(r.u8());
  if (initialized > 1)
    return fail(solana::invalid_account_data(fmt::format("is_initialized is {}", initialized)));

  TokenSwapState state;
  state.initialized = initialized == 1;
  // The byte after the initialised flag is skipped unread.
  KESTROM_TRY(r.skip(1));
  // Seven keys are read in this fixed order, followed by the eight fee words and then the curve
  // record.
  for (Pubkey* key : {&state.token_program, &state.reserve_a, &state.reserve_b, &state.lp_mint,
                      &state.mint_a, &state.mint_b, &state.fee_account})
    *key = KESTROM_TRY(r.pubkey());
  TradeFees& f = state.fees;
  for (std::uint64_t* word :
       {&f.trade_fee_numerator, &f.trade_fee_denominator, &f.owner_trade_fee_numerator,
        &f.owner_trade_fee_denominator, &f.owner_withdraw_fee_numerator,
        &f.owner_withdraw_fee_denominator, &f.host_fee_numerator, &f.host_fee_denominator})
    *word = KESTROM_TRY(r.u64());
  // The last POOL_CURVE_LEN bytes are decoded as the curve, whose own type tag must be 0 to 3.
  state.swap_curve = KESTROM_TRY(decode_pool_curve(KESTROM_TRY(r.bytes(POOL_CURVE_LEN))));
  return state;
}

}  // namespace kestrom::pools::token_swap
