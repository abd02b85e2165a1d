/*
 * Quotes Plasma swaps by updating a pool state in place. Each swap first runs start, which refuses
 * an uninitialised pool and moves the snapshot forward on a later slot. It then compares the
 * current price with the snapshot price by cross-multiplying the reserves in 128 bits. A trade
 * heading back toward the snapshot price fills at that price up to q, and the rest goes through
 * buy_curve or sell_curve. Last, finish checks that the product of the reserves did not shrink and
 * that the filled parts add up to the amount.
 */
#include "pools/plasma/plasma.h"

#include <fmt/format.h>

#include <limits>

namespace kestrom::pools::plasma {
namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t BPS_DENOMINATOR = 10'000;
constexpr u128 U64_MAX = std::numeric_limits<std::uint64_t>::max();

Error error(std::string_view message) {
  return Error(std::string(message));
}

// Fails with the program's overflow text instead of truncating a value above 2^64 − 1.
Result<std::uint64_t> narrow(u128 v) {
  if (v > U64_MAX) return std::unexpected(error(CALCULATION_OVERFLOWED));
  return static_cast<std::uint64_t>(v);
}

// floor(amount × bps / 10,000), kept wide: a rate above 10,000 bps gives a fee above the amount
// (up to 2^32 / 10^4 times it), which the callers refuse before narrowing.
u128 fee_of(std::uint64_t amount, std::uint32_t bps) {
  return u128{amount} * bps / BPS_DENOMINATOR;
}

// ceil(n / d) as the program forms it: floor((n - 1) / d) + 1, with n - 1 = 0 for n = 0.
u128 curve_ceil_div(u128 n, u128 d) {
  // For n = 9, d = 3 this gives 8 / 3 + 1 = 3, and n = 10 gives 9 / 3 + 1 = 4.
  return (n == 0 ? 0 : n - 1) / d + 1;
}

// Common start: refuses an uninitialised pool and moves the snapshot to a later slot.
Result<void> start(PlasmaPoolState& s, std::uint64_t slot) {
  if (s.initialized == 0) return std::unexpected(error(POOL_UNINITIALIZED));
  // Only a later slot moves the snapshot; the same or an earlier slot keeps it, so every quote
  // within a slot is measured against the slot-start reserves.
  if (slot > s.snapshot_slot) {
    s.snapshot_slot = slot;
    s.snapshot_base_reserve = s.base_reserve;
    s.snapshot_quote_reserve = s.quote_reserve;
  }
  return {};
}

// The invariant may only grow, and the parts of the trade must add up.
Result<void> finish(const PlasmaPoolState& s, u128 k_start, u128 inputs, std::uint64_t amount,
                    u128 outputs, std::uint64_t out) {
  const u128 k_end = u128{s.base_reserve} * s.quote_reserve;
  if (k_end < k_start)
    return std::unexpected(Error(
        fmt::format("InvariantViolation: k_end {} is less than k_start {} ", k_end, k_start)));
  if (inputs != amount || outputs != out) return std::unexpected(error(SWAP_AMOUNT_MISMATCH));
  return {};
}

// Quote in, base out along the curve.
Result<std::uint64_t> buy_curve(PlasmaPoolState& s, std::uint64_t r) {
  const u128 x = s.base_reserve;
  const u128 y_plus_r = u128{s.quote_reserve} + r;
  if (y_plus_r == 0) return std::unexpected(error(CALCULATION_OVERFLOWED));
  // The new base reserve is rounded up, so the base paid out rounds down: at 1,000,000 / 1,000,000
  // with r = 9,970, 10^12 / 1,009,970 rounds up to 990,129 and 9,871 goes out.
  const u128 new_x = curve_ceil_div(x * s.quote_reserve, y_plus_r);
  // With an empty base reserve the ceiling still gives 1, which is above x, so the buy is refused.
  if (new_x > x) return std::unexpected(error(CALCULATION_OVERFLOWED));
  const auto c = static_cast<std::uint64_t>(x - new_x);
  s.base_reserve -= c;
  s.quote_reserve = KESTROM_TRY(narrow(y_plus_r));
  return c;
}

struct CurveSell {
  std::uint64_t out = 0;
  std::uint64_t fee = 0;
};

// Base in, quote out along the curve, the fee off the output.
Result<CurveSell> sell_curve(PlasmaPoolState& s, std::uint64_t r, std::uint32_t bps) {
  const u128 y = s.quote_reserve;
  const u128 x_plus_r = u128{s.base_reserve} + r;
  if (x_plus_r == 0) return std::unexpected(error(CALCULATION_OVERFLOWED));
  const u128 new_y = curve_ceil_div(u128{s.base_reserve} * s.quote_reserve, x_plus_r);
  if (new_y > y) return std::unexpected(error(CALCULATION_OVERFLOWED));
  const auto c = static_cast<std::uint64_t>(y - new_y);
  if (x_plus_r > U64_MAX) return std::unexpected(error(DIFFERENCE_UNDERFLOWED));
  s.base_reserve = static_cast<std::uint64_t>(x_plus_r);
  s.quote_reserve -= c;
  const u128 fee = fee_of(c, bps);
  // Only a rate above 10,000 bps makes the fee exceed the output.
  if (fee > c) return std::unexpected(error(DIFFERENCE_UNDERFLOWED));
  return CurveSell{c - static_cast<std::uint64_t>(fee), static_cast<std::uint64_t>(fee)};
}

}  // namespace

Result<PlasmaSwapResult> plasma_quote_fee_on_input(PlasmaPoolState& s, std::uint64_t slot,
                                                   std::uint64_t amount) {
  KESTROM_TRY(start(s, slot));
  if (amount == 0) return PlasmaSwapResult{};
  const u128 k_start = u128{s.base_reserve} * s.quote_reserve;

  const u128 wide_fee = fee_of(amount, s.fee_bps);
  if (wide_fee > amount) return std::unexpected(error(DIFFERENCE_UNDERFLOWED));
  const auto fee = static_cast<std::uint64_t>(wide_fee);
  const std::uint64_t in = amount - fee;
  const u128 x0 = s.snapshot_base_reserve, y0 = s.snapshot_quote_reserve;
  const u128 x = s.base_reserve, y = s.quote_reserve;

  u128 inputs = 0, outputs = 0;
  std::uint64_t out = 0;
  // Cross-multiplied in 128 bits, where the product of two u64 values fits, this is true when the
  // current quote per base, y / x, is below the snapshot's y0 / x0.
  if (x0 * y < y0 * x) {
    // Below the slot-start price: up to q of the input fills at that price.
    if (x0 == 0 || y0 == 0) return std::unexpected(error(CALCULATION_OVERFLOWED));
    // q is the input filled at the snapshot price. At a snapshot of 1,000,000 / 1,000,000 and
    // reserves of 1,010,000 / 990,100, it is (1,010,000 − 990,100) × 10^6 / (2 × 10^6) = 9,950.
    const u128 q = (y0 * x - x0 * y) / (2 * x0);
    if (in <= q) {
      const std::uint64_t filled = KESTROM_TRY(narrow(u128{in} * x0 / y0));
      if (filled > s.base_reserve) return std::unexpected(error(DIFFERENCE_UNDERFLOWED));
      s.base_reserve -= filled;
      s.quote_reserve = KESTROM_TRY(narrow(u128{s.quote_reserve} + in));
      out = filled;
      inputs = in;
      outputs = filled;
    } else {
      // The first q of the input buys p base at the snapshot price, and the remainder r moves
      // along the curve.
      const std::uint64_t p = KESTROM_TRY(narrow(q * x0 / y0));
      if (p > s.base_reserve) return std::unexpected(error(DIFFERENCE_UNDERFLOWED));
      s.base_reserve -= p;
      s.quote_reserve = KESTROM_TRY(narrow(u128{s.quote_reserve} + q));
      const std::uint64_t r = in - static_cast<std::uint64_t>(q);
      const std::uint64_t curve_out = KESTROM_TRY(buy_curve(s, r));
      out = KESTROM_TRY(narrow(u128{p} + curve_out));
      inputs = q + r;
      outputs = u128{p} + curve_out;
    }
  } else if (in > 0) {
    out = KESTROM_TRY(buy_curve(s, in));
    inputs = in;
    outputs = out;
  }
  KESTROM_TRY(finish(s, k_start, inputs + fee, amount, outputs, out));
  return PlasmaSwapResult{.out_amount = out, .fee_amount = fee};
}

Result<PlasmaSwapResult> plasma_quote_fee_on_output(PlasmaPoolState& s, std::uint64_t slot,
                                                    std::uint64_t amount) {
  KESTROM_TRY(start(s, slot));
  if (amount == 0) return PlasmaSwapResult{};
  const u128 k_start = u128{s.base_reserve} * s.quote_reserve;
  // Checked before any state change, since the sell adds at most amount to the base reserve.
  if (u128{s.base_reserve} + amount > U64_MAX)
    return std::unexpected(error(SWAP_EXACT_IN_TOO_LARGE));
  const u128 x0 = s.snapshot_base_reserve, y0 = s.snapshot_quote_reserve;
  const u128 x = s.base_reserve, y = s.quote_reserve;

  u128 out1 = 0, fee1 = 0, inputs = 0;
  std::uint64_t r = amount;
  // The mirror of the buy test: true when y / x is above y0 / x0, so that a sell moves the price
  // back toward the snapshot.
  if (y0 * x < x0 * y) {
    // Above the slot-start price: up to q of the input fills at that price.
    if (x0 == 0 || y0 == 0) return std::unexpected(error(CALCULATION_OVERFLOWED));
    const u128 q = (x0 * y - y0 * x) / (2 * y0);
    const std::uint64_t filled_in = amount <= q ? amount : static_cast<std::uint64_t>(q);
    const std::uint64_t paid = KESTROM_TRY(narrow(u128{filled_in} * y0 / x0));
    if (paid > s.quote_reserve) return std::unexpected(error(CALCULATION_OVERFLOWED));
    s.base_reserve += filled_in;  // below base + amount, which fits
    s.quote_reserve -= paid;
    // The snapshot-price part pays its own fee, rounded down: 5,000 base at 1:1 pays 5,000 quote,
    // the fee is 15 and 4,985 goes out.
    fee1 = fee_of(paid, s.fee_bps);
    if (fee1 > paid) return std::unexpected(error(DIFFERENCE_UNDERFLOWED));
    out1 = paid - fee1;
    inputs = filled_in;
    r = amount - filled_in;
  }
  CurveSell curve;
  // The curve runs when nothing filled at the snapshot price, which includes every sell outside
  // that branch, or when input remains past q; otherwise curve keeps its zeros.
  if (inputs == 0 || r > 0) {
    curve = KESTROM_TRY(sell_curve(s, r, s.fee_bps));
    inputs += r;
  }
  const std::uint64_t out = KESTROM_TRY(narrow(out1 + curve.out));
  const std::uint64_t fee = KESTROM_TRY(narrow(fee1 + curve.fee));
  KESTROM_TRY(finish(s, k_start, inputs, amount, out1 + curve.out, out));
  return PlasmaSwapResult{.out_amount = out, .fee_amount = fee};
}

}  // namespace kestrom::pools::plasma
