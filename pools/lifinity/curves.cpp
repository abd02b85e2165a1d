/*
 * Computes the four Lifinity swap curves on unsigned 128-bit integers, dropping to doubles where
 * the program does. The two V1 curves share one path. First, v1_factor rescales the reserves by
 * how far their values at the oracle price are out of balance. Next, centred turns them into
 * virtual reserves whose ratio is the oracle price, and a rounded-up division by the new input
 * side gives the payout. Finally, v1_new_last_price decides whether the oracle price becomes the
 * pool's last price. The V2 standard curve instead quotes the oracle price widened by a spread and
 * may re-centre its target and reference price, while the V2 constant product uses the real
 * reserves directly. Every checked step returns nothing on overflow or a zero divisor, and that
 * absence propagates out of each curve.
 */
#include "pools/lifinity/curves.h"

#include <cmath>

#include "math/ceil_div.h"
#include "math/checked.h"
#include "solana/program_error.h"

namespace kestrom::pools::lifinity {
namespace {

using math::checked_add;
using math::checked_div;
using math::checked_mul;
using math::checked_sub;

// Every double conversion of the curves: unsigned 128-bit to double, rounding to nearest.
double f(u128 v) {
  return static_cast<double>(v);
}

// a x b / c, checked; nothing for c = 0.
std::optional<u128> mul_div(u128 a, u128 b, u128 c) {
  // The full product must fit before the division, so mul_div(2^100, 2^30, 2^30) yields nothing
  // even though the quotient would fit.
  const auto p = checked_mul(a, b);
  if (!p) return std::nullopt;
  return checked_div(*p, c);
}

// The V1 curves' rebalancing of the reserves by the imbalance ratio r (destination side's value
// over the source side's, both on the B side): the adverse exponent when the trade deepens the
// imbalance, the favourable one when it eases it and the oracle moved the right way; no factor
// otherwise. Nothing on an overflow.
struct Factor {
  // Factor{} leaves the reserves untouched; the V1 curves rescale only when applies is set.
  bool applies = false;
  double value = 1;
};

std::optional<Factor> v1_factor(u128 source, u128 destination, bool a_to_b,
                                const V1CurveParams& p) {
  // value is the A side's reserve in B units at the oracle price: the source when trading A to B,
  // the destination otherwise. For price 2 x 10^6, decimals 10^6 and 10^6 of A, value is 2 x 10^6.
  const auto value = mul_div(a_to_b ? source : destination, p.price, p.decimals);
  if (!value) return std::nullopt;
  const double adverse = f(p.adverse_exponent);
  const double favourable = f(p.favourable_exponent);
  if (a_to_b) {
    // Trading A to B, r is B over value. With 10^6 of B against a value of 2 x 10^6, r = 0.5, and
    // an adverse exponent of 1 makes the caller halve both reserves.
    const double r = f(destination) / f(*value);
    if (destination < *value) return Factor{true, std::pow(r, adverse)};
    if (destination > *value && p.price < p.last_price)
      return Factor{true, std::pow(r, favourable)};
    return Factor{};
  }
  const double r = f(*value) / f(source);
  // The >= applies a factor even at exact balance. There r^adverse is 1, and only the caller's
  // round trip through doubles can change the reserves, whereas the A-to-B branch returns no
  // factor at balance.
  if (source >= *value) return Factor{true, std::pow(r, adverse)};
  if (p.price > p.last_price) return Factor{true, std::pow(r, favourable)};
  return Factor{};
}

// The last step of both V1 curves: the oracle price becomes the last price when the new reserves
// are within the threshold of balance at that price.
std::optional<u128> v1_new_last_price(u128 new_source, u128 new_destination, bool a_to_b,
                                      const V1CurveParams& p) {
  // a is the A-side reserve and b the B side whatever the direction, so dev measures A's value at
  // the oracle price against B.
  const u128 a = a_to_b ? new_source : new_destination;
  const u128 b = a_to_b ? new_destination : new_source;
  const auto v = mul_div(a, p.price, p.decimals);
  if (!v) return std::nullopt;
  const double dev = std::fabs(f(*v) / f(b) - 1.0);
  // The comparison is strict, so a deviation equal to the threshold keeps the old last price. If b
  // is 0, dev is infinite or NaN, the comparison fails and the old last price is kept. With a 1%
  // threshold, new reserves of 1,001,000 A and 999,001 B at price 1 deviate by about 0.2%, so the
  // oracle price is taken.
  return f(p.last_price_threshold) / f(p.threshold_denominator) > dev ? p.price
                                                                      : u128{p.last_price};
}

// s(v) of the stable curve: √v to four decimals through the integer root of v x 10^8.
std::optional<double> scaled_root(u128 v) {
  // isqrt(v x 10^8) is floor(√v x 10^4), so v = 2 gives 14,142 / 10,000 = 1.4142. Any v whose
  // product with 10^8 passes 128 bits yields nothing.
  const auto scaled = checked_mul(v, u128{100'000'000});
  if (!scaled) return std::nullopt;
  return f(isqrt(*scaled)) / 10'000.0;
}

// These are virtual reserves around the oracle price: a = root / q and b = root x q. So b / a is
// q², the oracle price over its scale, and k = a x b is about root², slightly less once sat
// truncates both sides.
struct Centred {
  u128 a = 0;  // A-side virtual reserve
  u128 b = 0;  // B-side virtual reserve
  u128 k = 0;
};

std::optional<Centred> centred(double root, double q) {
  Centred c{sat(root / q), sat(root * q), 0};
  const auto k = checked_mul(c.a, c.b);
  if (!k) return std::nullopt;
  c.k = *k;
  return c;
}

// The V2 curves' A-to-B spread of the inventory ratio r.
double spread(double r, const V2CurveParams& p, double c) {
  // Below target, r is negative and the spread is 0. Otherwise m = coefficient/c x r^(exponent/c)
  // + base/c, so with coefficient and exponent both equal to c, m is r plus base/c.
  if (r < 0) return 0;
  return f(p.spread_coefficient) / c * std::pow(r, f(p.spread_exponent) / c) + f(p.spread_base) / c;
}

}  // namespace

Result<CurveKind> curve_from_code(const PoolCurve& curve, PoolVersion version) {
  switch (curve.curve_code) {
    case 0:
      return version == PoolVersion::V1 ? CurveKind::ConstantProductV1
                                        : CurveKind::ConstantProductV2;
    case 1:
      return version == PoolVersion::V1 ? CurveKind::Stable : CurveKind::Standard;
    default:
      return fail(
          solana::invalid_account_data("Lifinity curve code " + std::to_string(curve.curve_code)));
  }
}

// Both constant-product kinds fall out of the switch to one name, as would any value outside the
// enumerators.
std::string_view curve_name(CurveKind kind) {
  switch (kind) {
    case CurveKind::Stable:
      return "StableCurve";
    case CurveKind::Standard:
      return "StandardCurve";
    case CurveKind::ConstantProductV1:
    case CurveKind::ConstantProductV2:
      break;
  }
  return "ConstantProductCurve";
}

u128 sat(double value) {
  if (!(value > 0)) return 0;  // negative, zero or NaN
  // Values at or above 2^128 are out of range for the cast, which would be undefined behaviour, so
  // they saturate to all ones instead.
  if (value > 3.4028236692093843e38 || value >= 0x1p128) return ~u128{0};
  // The cast truncates toward zero: 2.999 gives 2.
  return static_cast<u128>(value);
}

u128 isqrt(u128 value) {
  if (value < 2) return value;
  // Start from the double's root, then correct it to the exact floor.
  u128 x = static_cast<u128>(std::sqrt(f(value)));
  constexpr u128 ROOT_MAX = (u128{1} << 64) - 1;  // the root of any 128-bit value fits in 64 bits
  // For 2^128 - 1 the double rounds up to 2^128 and its root to 2^64, whose square would overflow.
  // Clamping keeps every x x x in the loops below 2^128, and the x < ROOT_MAX test guards the
  // upward step.
  if (x > ROOT_MAX) x = ROOT_MAX;
  while (x * x > value) --x;
  while (x < ROOT_MAX && (x + 1) * (x + 1) <= value) ++x;
  return x;
}

// Concentration multiplies both real reserves first, and the imbalance factor is then taken on
// those concentrated reserves, the reverse of the stable curve's order.
std::optional<CurveOutcome> v1_constant_product_swap(u128 amount, u128 source, u128 destination,
                                                     bool a_to_b, const V1CurveParams& p) {
  const auto sv0 = checked_mul(source, u128{p.concentration});
  const auto dv0 = checked_mul(destination, u128{p.concentration});
  if (!sv0 || !dv0) return std::nullopt;
  u128 sv = *sv0;
  u128 dv = *dv0;
  const auto factor = v1_factor(sv, dv, a_to_b, p);
  if (!factor) return std::nullopt;
  if (factor->applies) {
    sv = sat(f(sv) * factor->value);
    dv = sat(f(dv) * factor->value);
  }
  // root is the product of the two roots, not the root of their product. For concentration 2,
  // price = decimals = 1 and 10 on each side, sv = dv = 20, no factor applies, q = 1, and a = b =
  // 20 with k = 400.
  const double q = std::sqrt(f(p.price) / f(p.decimals));
  const double root = std::sqrt(f(dv)) * std::sqrt(f(sv));
  const auto c = centred(root, q);
  if (!c) return std::nullopt;
  const u128 in = a_to_b ? c->a : c->b;
  const u128 other = a_to_b ? c->b : c->a;
  const auto n = checked_add(in, amount);
  if (!n) return std::nullopt;
  u128 o_new = 0;
  u128 n_new = *n;
  u128 out = other;
  // Once the new input side reaches k, the whole other virtual side is owed and o_new stays 0.
  // Continuing the example, 20 + 500 = 520 ≥ 400, so all 20 is owed.
  if (*n < c->k) {
    // The rounded-up quotient becomes the other side's new virtual reserve, and the pair's second
    // value serves as the input side in the price below.
    const auto step = math::checked_ceil_div(c->k, *n);
    if (!step) return std::nullopt;
    o_new = step->first;
    n_new = step->second;
    if (o_new > other) return std::nullopt;
    out = other - o_new;
  }
  // A payout above the real reserve is cut to one less than that reserve, while a payout exactly
  // equal to it is paid in full, so the 20 owed against a real 10 becomes 9. An empty destination
  // that is owed anything fails here.
  if (out > destination) {
    if (destination == 0) return std::nullopt;
    out = destination - 1;
  }
  const auto new_source = checked_add(source, amount);
  if (!new_source) return std::nullopt;
  // After the cap, out is at most destination, so this subtraction cannot wrap.
  const u128 new_destination = destination - out;
  double price = 0;
  // This is the marginal price, B per A in the oracle's scale, taken from the virtual reserves
  // after the trade. A zero divisor leaves it at 0.
  if (a_to_b) {
    if (n_new != 0) price = f(o_new) / f(n_new) * f(p.decimals);
  } else if (o_new != 0) {
    price = f(n_new) / f(o_new) * f(p.decimals);
  }
  const auto last = v1_new_last_price(*new_source, new_destination, a_to_b, p);
  if (!last) return std::nullopt;
  return CurveOutcome{amount, out, *last, 0, price};
}

// Unlike the constant-product curve, this one rescales the raw reserves before concentration and
// takes its roots from integers through scaled_root. Its q divides s(price) by the integer root of
// the scale, so for price = decimals = 10^6, q = 1,000 / 1,000 = 1.
std::optional<CurveOutcome> v1_stable_swap(u128 amount, u128 source, u128 destination, bool a_to_b,
                                           const V1CurveParams& p) {
  const auto factor = v1_factor(source, destination, a_to_b, p);
  if (!factor) return std::nullopt;
  u128 s_scaled = source;
  u128 d_scaled = destination;
  if (factor->applies) {
    s_scaled = sat(f(source) * factor->value);
    d_scaled = sat(f(destination) * factor->value);
  }
  const auto sv = checked_mul(u128{p.concentration}, s_scaled);
  const auto dv = checked_mul(u128{p.concentration}, d_scaled);
  if (!sv || !dv) return std::nullopt;
  const auto s_dv = scaled_root(*dv);
  const auto s_sv = scaled_root(*sv);
  const auto s_p = scaled_root(p.price);
  if (!s_dv || !s_sv || !s_p) return std::nullopt;
  const double root = *s_dv * *s_sv;
  const double q = *s_p / f(isqrt(p.decimals));
  const auto c = centred(root, q);
  if (!c) return std::nullopt;
  const u128 in = a_to_b ? c->a : c->b;
  const u128 other = a_to_b ? c->b : c->a;
  const auto n = checked_add(in, amount);
  if (!n) return std::nullopt;
  // There is no shortcut when the input passes k; the division always runs. With concentration 2,
  // price = decimals = 1 and 10 on each side, s(20) = 4.4721, root ≈ 19.9997, a = b = 19 and k =
  // 361. An input of 519 leaves ceil(361 / 519) = 1, so 18 would be owed.
  const auto step = math::checked_ceil_div(c->k, *n);
  if (!step) return std::nullopt;
  const auto [o_new, n_new] = *step;
  if (o_new > other) return std::nullopt;
  const u128 out = other - o_new;
  // A payout above the real reserve fails rather than being capped, so the 18 owed against 10
  // yields nothing.
  if (out > destination) return std::nullopt;
  const auto new_source = checked_add(source, amount);
  if (!new_source) return std::nullopt;
  const double price =
      a_to_b ? f(o_new) / f(n_new) * f(p.decimals) : f(n_new) / f(o_new) * f(p.decimals);
  const auto last = v1_new_last_price(*new_source, destination - out, a_to_b, p);
  if (!last) return std::nullopt;
  return CurveOutcome{amount, out, *last, 0, price};
}

std::optional<CurveOutcome> v2_standard_swap(u128 amount, u128 amount_before_fees, u128 source,
                                             u128 destination, bool a_to_b,
                                             const V2CurveParams& p) {
  const double c = f(p.config_denominator);
  const u128 target = p.target_amount;
  double e = 0;
  u128 price = 0;  // E
  u128 out = 0;
  // From A to B, the inventory ratio compares the filled source with the target amount of A, and
  // the price is cut by the spread and the confidence. The payout is then amount x price /
  // decimals. For price 2 x 10^6, decimals 10^6, target 10^6 and 500,000 + 100,000 of A, r = -0.4,
  // m = 0, g = 1, e = 2 x 10^6 and out = 200,000.
  if (a_to_b) {
    const auto filled = checked_add(source, amount);
    if (!filled) return std::nullopt;
    const double adjusted = f(p.price) * (1 + static_cast<double>(p.price_offset_a) / c);
    const double r = f(*filled) / f(target) - 1;
    const double m = spread(r, p, c);
    // Past m = 1, the factor is pinned to a small fixed positive value instead of reaching zero or
    // going below it.
    const double g = m > 1 ? 0.010000000000000009 : 1 - m;
    e = adjusted * g - f(p.confidence);
    price = sat(e);
    const auto paid = mul_div(amount, price, p.decimals);
    if (!paid) return std::nullopt;
    out = *paid;
  } else {
    const double adjusted = f(p.price) * (1 + static_cast<double>(p.price_offset_b) / c);
    const u128 e1 = sat(adjusted);
    // From B to A, the destination is A, and w values in B how far that reserve sits below twice
    // the target; it is 0 when the reserve is above. With target 10^6, 100,000 of A and price 2, w
    // = 1,900,000 x 2 = 3,800,000.
    const auto twice_target = checked_mul(target, u128{2});
    if (!twice_target) return std::nullopt;
    u128 w = 0;
    if (*twice_target >= destination) {
      const auto value = mul_div(*twice_target - destination, e1, p.decimals);
      if (!value) return std::nullopt;
      w = *value;
    }
    const auto filled = checked_add(w, amount);
    const auto target_value = mul_div(target, e1, p.decimals);
    if (!filled || !target_value) return std::nullopt;
    // Continuing the example, 200,000 of B in gives filled = 4,000,000 against a target value of
    // 2,000,000, so r = 1. A spread base of 1 / 10,000 then pushes m past 1, so g = 1.99, e =
    // 3,980,000 and out = 200,000 x 10^6 / 3,980,000 = 50,251.
    const double r = f(*filled) / f(*target_value) - 1;
    const double m = spread(r, p, c);
    const double g = m > 1 ? 1.99 : 1 + m;
    e = adjusted * g + f(p.confidence);
    price = sat(e);
    // A zero price would be the payout's divisor, so the trade yields nothing.
    if (price == 0) return std::nullopt;
    const auto paid = mul_div(amount, p.decimals, price);
    if (!paid) return std::nullopt;
    out = *paid;
  }
  if (out > destination) {
    if (destination == 0) return std::nullopt;
    out = destination - 1;
  }
  // The reserve grows by the amount before fees, while the spread and payout above used the amount
  // after fees.
  const auto new_source = checked_add(source, amount_before_fees);
  if (!new_source) return std::nullopt;
  const u128 new_destination = destination - out;
  const u128 a_side = a_to_b ? *new_source : new_destination;
  const u128 b_side = a_to_b ? new_destination : *new_source;
  const auto a_value = checked_mul(a_side, price);
  if (!a_value) return std::nullopt;
  u128 reference = p.reference_price;
  u128 new_target = target;
  // The target and reference move only when the traded price strays from the reference by more
  // than rebalance_threshold / c. The new target is then half the pool's total value in B,
  // converted back to A at the new price. With price 20,000, 3,001,000 of A and 999,980 of B,
  // (60,020 + 999,980) / 2 = 530,000, and 530,000 x 10^6 / 20,000 = 26,500,000.
  if (std::fabs(e / f(p.reference_price) - 1) > f(p.rebalance_threshold) / c) {
    const auto a_on_b = checked_div(*a_value, p.decimals);
    // Each step runs only on its predecessor's value, so the first overflow or zero divisor
    // empties every later step and the trade fails.
    const auto total = a_on_b ? checked_add(*a_on_b, b_side) : a_on_b;
    const auto half_scaled = total ? checked_mul(*total / 2, p.decimals) : total;
    const auto recentred = half_scaled ? checked_div(*half_scaled, price) : half_scaled;
    if (!recentred) return std::nullopt;
    new_target = *recentred;
    reference = price;
  }
  // The reported price is the double e before sat truncates it.
  return CurveOutcome{amount, out, reference, new_target, e};
}

// This curve uses the real reserves with no oracle. The new destination is k over the new source,
// rounded up, so rounding takes from the trader. With 1,000 on each side, an input of 1 gives
// ceil(10^6 / 1,001) = 1,000 and nothing out, while an input of 1,000 gives 500. The reference
// price and target pass through unchanged.
std::optional<CurveOutcome> v2_constant_product_swap(u128 amount, u128 source, u128 destination,
                                                     bool a_to_b, const V2CurveParams& p) {
  const auto k = checked_mul(source, destination);
  const auto n = checked_add(source, amount);
  if (!k || !n) return std::nullopt;
  const auto step = math::checked_ceil_div(*k, *n);
  if (!step) return std::nullopt;
  const auto [o_new, n_new] = *step;
  if (o_new > destination) return std::nullopt;
  const double price =
      a_to_b ? f(o_new) / f(n_new) * f(p.decimals) : f(n_new) / f(o_new) * f(p.decimals);
  return CurveOutcome{amount, destination - o_new, p.reference_price, p.target_amount, price};
}

}  // namespace kestrom::pools::lifinity
