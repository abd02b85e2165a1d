/*
 * Quotes Obric V2 swaps in integer arithmetic. Each swap checks the pool's value against the
 * oracle prices, applies the rebalance-only rule, moves a virtual X balance along K = x x y, then
 * passes the gross output to charge for the base fee plus the deviation surcharge. Broken
 * preconditions are all NumOverflowing; a declined trade is a zero outcome.
 */
#include "pools/obric_v2/swap.h"

#include <bit>

#include "math/checked.h"
#include "pools/obric_v2/errors.h"

namespace kestrom::pools::obric_v2 {
namespace {

using E = ObricErrorCode;

std::unexpected<Error> overflowing() {
  return std::unexpected(obric_error(E::NumOverflowing));
}

template <class T>
T distance(T a, T b) {
  return a > b ? a - b : b - a;
}

// px x b + py x c, which must cover the target's value T x px.
Result<u128> pool_value(const SSTradingPair& pair, std::uint64_t b, std::uint64_t c) {
  // A zero py and a value below T x px are refused here, so swap_y_to_x may divide by py and
  // subtract without wrapping.
  const auto value = math::checked_add(u128{pair.price_x} * b, u128{pair.price_y} * c);
  if (!value || pair.price_y == 0 || *value < u128{pair.target_x} * pair.price_x)
    return overflowing();
  return *value;
}

// The virtual X balance s + b - T, where s = floor(sqrt(K py / px)) is the X balance of the curve
// at the oracle price. A centre below the target is refused.
Result<u128> virtual_x(const SSTradingPair& pair, std::uint64_t b) {
  if (pair.price_x == 0) return overflowing();
  const auto kpy = math::checked_mul(pair.concentration, u128{pair.price_y});
  if (!kpy) return overflowing();
  // At par (K = 10^18, px = py) s = 10^9; with T = 10^9 the virtual balance is b itself.
  const u128 s = isqrt_u128(*kpy / pair.price_x);
  if (s < pair.target_x) return overflowing();
  const u128 v = s - pair.target_x + b;
  if (v == 0) return overflowing();
  return v;
}

// The output less its fee at the surcharge plus the base rate.
Result<ObricSwapOutcome> charge(const SSTradingPair& pair, u128 gross, std::uint64_t before,
                                std::uint64_t after) {
  // The rate is in millionths: 10^7 X at par gives 9,900,991 gross at 3,100 ppm, fee
  // floor(9,900,991 x 3,100 / 10^6) = 30,693, out 9,870,298. A rate above 10^6 makes the fee
  // exceed the output and is refused.
  const auto surcharge = KESTROM_TRY(deviation_surcharge(pair, before, after));
  const auto rate = math::checked_add(surcharge, pair.fee_ppm);
  if (!rate || gross > UINT64_MAX) return overflowing();
  const auto product = math::checked_mul(static_cast<std::uint64_t>(gross), *rate);
  if (!product) return overflowing();
  const std::uint64_t fee = *product / 1'000'000;
  if (fee > gross) return overflowing();
  return ObricSwapOutcome{static_cast<std::uint64_t>(gross) - fee, fee};
}

}  // namespace

u128 isqrt_u128(u128 n) {
  if (n < 2) return n;
  const auto high = static_cast<std::uint64_t>(n >> 64);
  // n < 2^bits, so 2^ceil(bits/2) is at least sqrt(n); x then falls until it stops, at
  // floor(sqrt(n)). n = 10: 4, 3, stop.
  const int bits = high != 0 ? 128 - std::countl_zero(high)
                             : 64 - std::countl_zero(static_cast<std::uint64_t>(n));
  // Newton's iteration from above: 2^ceil(bits / 2) exceeds the root.
  u128 x = u128{1} << ((bits + 1) / 2);
  while (true) {
    const u128 y = (x + n / x) / 2;
    if (y >= x) return x;
    x = y;
  }
}

Result<std::uint64_t> deviation_surcharge(const SSTradingPair& pair, std::uint64_t before,
                                          std::uint64_t after) {
  const std::uint64_t t = pair.target_x;
  const std::uint64_t d0 = distance(before, t);
  const std::uint64_t d1 = distance(after, t);
  if (d1 < d0) return 0;
  const auto scaled = math::checked_mul(d1, std::uint64_t{500});
  if (!scaled || t == 0) return overflowing();
  // 10^7 from T = 10^9 gives r = 5: above 2 x 2, within 2 x 3, so surcharge_steps[1], times 10 to
  // millionths.
  const std::uint64_t r = *scaled / t;
  const auto& steps = pair.deviation_steps;
  const auto& charges = pair.surcharge_steps;
  std::uint64_t step = charges[3];
  if (r <= 2u * steps[0])
    step = 0;
  else if (r <= 2u * steps[1])
    step = charges[0];
  else if (r <= 2u * steps[2])
    step = charges[1];
  else if (r <= 2u * steps[3])
    step = charges[2];
  return step * 10;
}

Result<ObricSwapOutcome> swap_x_to_y(const SSTradingPair& pair, std::uint64_t a, std::uint64_t b,
                                     std::uint64_t c) {
  // Returns before any check, so a pair with a zero price still quotes 0+0.
  if (a == 0) return ObricSwapOutcome{};
  KESTROM_TRY(pool_value(pair, b, c));
  const u128 after = u128{b} + a;
  if (pair.rebalance_only &&
      distance(after, u128{pair.target_x}) >= distance(u128{b}, u128{pair.target_x}))
    return ObricSwapOutcome{};
  const u128 v = KESTROM_TRY(virtual_x(pair, b));
  const auto v_after = math::checked_add(v, u128{a});
  if (!v_after) return overflowing();
  // v_after exceeds v, so dy cannot wrap. At par, 1,000 X at b = T gives 10^9 - 999,999,000 =
  // 1,000.
  const u128 dy = pair.concentration / v - pair.concentration / *v_after;
  // The pool never pays out its whole Y balance.
  if (dy >= c) return ObricSwapOutcome{};
  if (after > UINT64_MAX) return overflowing();
  return charge(pair, dy, b, static_cast<std::uint64_t>(after));
}

Result<ObricSwapOutcome> swap_y_to_x(const SSTradingPair& pair, std::uint64_t a, std::uint64_t b,
                                     std::uint64_t c) {
  if (a == 0) return ObricSwapOutcome{};
  const u128 value = KESTROM_TRY(pool_value(pair, b, c));
  if (pair.rebalance_only) {
    // At par this target is b + c - T.
    const u128 target_y = (value - u128{pair.target_x} * pair.price_x) / pair.price_y;
    if (distance(u128{c} + a, target_y) >= distance(u128{c}, target_y)) return ObricSwapOutcome{};
  }
  const u128 v = KESTROM_TRY(virtual_x(pair, b));
  const u128 w = pair.concentration / v;  // the virtual Y balance
  const auto w_after = math::checked_add(w, u128{a});
  if (!w_after) return overflowing();
  const u128 v_after = pair.concentration / *w_after;
  if (v_after > v) return overflowing();
  const u128 dx = v - v_after;
  if (dx >= b) return ObricSwapOutcome{};
  return charge(pair, dx, b, b - static_cast<std::uint64_t>(dx));
}

}  // namespace kestrom::pools::obric_v2
