/*
 * Fixed-point numbers held as a 256-bit raw integer scaled by ONE_RAW. Any operation that can
 * overflow returns no result. Multiplication and division add HALF to round to nearest, and each
 * falls back to a coarser order of steps when its exact intermediate passes 256 bits.
 */
#include "pools/token_swap/fixed_point12.h"

namespace kestrom::pools::token_swap {
namespace {

using math::U256;

const U256 ONE(FixedPoint12::ONE_RAW);
const U256 HALF(FixedPoint12::ONE_RAW / 2);

}  // namespace

std::optional<FixedPoint12> FixedPoint12::from_integer(const U256& n) {
  const auto raw = n.checked_mul(ONE);
  if (!raw) return std::nullopt;
  return FixedPoint12(*raw);
}

std::optional<unsigned __int128> FixedPoint12::to_integer() const {
  const auto sum = raw_.checked_add(HALF);
  if (!sum) return std::nullopt;
  return sum->checked_div(ONE)->to_u128();
}

// Truncating and then scaling back drops the fraction; the product cannot exceed raw_, so the
// wrapping multiply never wraps.
FixedPoint12 FixedPoint12::floor() const {
  return FixedPoint12(raw_.checked_div(ONE)->wrapping_mul(ONE));
}

// Adding ONE_RAW − 1 before truncating lifts any non-zero fraction to the next whole number.
std::optional<FixedPoint12> FixedPoint12::ceiling() const {
  const auto sum = raw_.checked_add(U256(FixedPoint12::ONE_RAW - 1));
  if (!sum) return std::nullopt;
  return FixedPoint12(sum->checked_div(ONE)->wrapping_mul(ONE));
}

std::optional<FixedPoint12> FixedPoint12::checked_add(const FixedPoint12& other) const {
  const auto r = raw_.checked_add(other.raw_);
  if (!r) return std::nullopt;
  return FixedPoint12(*r);
}

std::optional<FixedPoint12> FixedPoint12::checked_sub(const FixedPoint12& other) const {
  const auto r = raw_.checked_sub(other.raw_);
  if (!r) return std::nullopt;
  return FixedPoint12(*r);
}

std::optional<FixedPoint12> FixedPoint12::checked_mul(const FixedPoint12& other) const {
  if (const auto product = raw_.checked_mul(other.raw_)) {
    const auto rounded = product->checked_add(HALF);
    if (!rounded) return std::nullopt;
    return FixedPoint12(*rounded->checked_div(ONE));
  }
  // When the raw product passes 256 bits, the larger operand is cut to whole units first and then
  // multiplied without rounding, so its fraction is traded for range.
  const bool this_larger = raw_ >= other.raw_;
  const U256& larger = this_larger ? raw_ : other.raw_;
  const U256& smaller = this_larger ? other.raw_ : raw_;
  const auto r = larger.checked_div(ONE)->checked_mul(smaller);
  if (!r) return std::nullopt;
  return FixedPoint12(*r);
}

std::optional<FixedPoint12> FixedPoint12::checked_div(const FixedPoint12& other) const {
  if (other.raw_.is_zero()) return std::nullopt;
  if (const auto scaled = raw_.checked_mul(ONE)) {
    const auto rounded = scaled->checked_add(HALF);
    if (!rounded) return std::nullopt;
    return FixedPoint12(*rounded->checked_div(other.raw_));
  }
  // This fallback divides first and scales afterwards, so the result is a whole number of units.
  const auto sum = raw_.checked_add(HALF);
  if (!sum) return std::nullopt;
  const auto r = sum->checked_div(other.raw_)->checked_mul(ONE);
  if (!r) return std::nullopt;
  return FixedPoint12(*r);
}

// Newton iteration g ← (g + x / g) / 2, starting at (x + 1) / 2 and stopping once a step moves the
// raw value by less than 100 or after 100 rounds. For example, 4 goes 2.5, 2.05, about 2.0006,
// toward 2. Values above the largest 128-bit integer are refused.
std::optional<FixedPoint12> FixedPoint12::sqrt() const {
  const auto max_value = FixedPoint12::from_integer(~static_cast<unsigned __int128>(0));
  if (!max_value || raw_ > max_value->raw_) return std::nullopt;
  if (raw_.is_zero()) return FixedPoint12();
  const FixedPoint12 two = *from_integer(2);
  auto guess = checked_add(one())->checked_div(two);
  if (!guess) return std::nullopt;
  const U256 tolerance(100);
  for (int round = 0; round < 100; ++round) {
    const auto quotient = checked_div(*guess);
    if (!quotient) return std::nullopt;
    const auto next = guess->checked_add(*quotient).and_then(
        [&](const FixedPoint12& s) { return s.checked_div(two); });
    if (!next) return std::nullopt;
    const U256 diff = next->raw_ >= guess->raw_ ? next->raw_.wrapping_sub(guess->raw_)
                                                 : guess->raw_.wrapping_sub(next->raw_);
    guess = next;
    if (diff < tolerance) break;
  }
  return guess;
}

}  // namespace kestrom::pools::token_swap
