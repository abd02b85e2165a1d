/*
 * Implements Precise on a 256-bit raw value scaled by 10^12; every step is checked, and overflow,
 * going below zero or a zero divisor gives none. mul and div add half a unit, 5·10^11, before the
 * final integer division, so products round half up, while a quotient's offset is not scaled to
 * its divisor.
 */
#include "pools/unstake_it/precise.h"

namespace kestrom::pools::unstake_it {
namespace {

const math::U256 kOne(Precise::ONE);
const math::U256 kHalf(Precise::ONE / 2);

}  // namespace

Precise Precise::from_int(unsigned __int128 n) {
  // 2^128 * 10^12 stays far inside 256 bits.
  return Precise(*math::U256(n).checked_mul(kOne));
}

std::optional<Precise> Precise::add(const Precise& o) const {
  auto r = raw_.checked_add(o.raw_);
  if (!r) return std::nullopt;
  return Precise(*r);
}

std::optional<Precise> Precise::sub(const Precise& o) const {
  auto r = raw_.checked_sub(o.raw_);
  if (!r) return std::nullopt;
  return Precise(*r);
}

std::optional<Precise> Precise::mul(const Precise& o) const {
  auto p = raw_.checked_mul(o.raw_);
  if (!p) return std::nullopt;
  auto rounded = p->checked_add(kHalf);
  if (!rounded) return std::nullopt;
  return Precise(*rounded->checked_div(kOne));
}

// The zero check comes first because the checked_div result below is dereferenced unconditionally.
std::optional<Precise> Precise::div(const Precise& o) const {
  if (o.raw_.is_zero()) return std::nullopt;
  auto scaled = raw_.checked_mul(kOne);
  if (!scaled) return std::nullopt;
  auto rounded = scaled->checked_add(kHalf);
  if (!rounded) return std::nullopt;
  return Precise(*rounded->checked_div(o.raw_));
}

std::optional<Precise> Precise::ceiling() const {
  // q and r split off the whole and fractional parts; only a nonzero fraction rounds up, so 1.0
  // stays 1.0 and 0.333333333333 becomes 1.
  const auto [q, r] = *raw_.div_rem(kOne);
  if (r.is_zero()) return *this;
  auto up = q.checked_add(math::U256::one());
  if (!up) return std::nullopt;
  auto scaled = up->checked_mul(kOne);
  if (!scaled) return std::nullopt;
  return Precise(*scaled);
}

std::optional<std::uint64_t> Precise::to_u64() const {
  auto rounded = raw_.checked_add(kHalf);
  if (!rounded) return std::nullopt;
  return rounded->checked_div(kOne)->to_u64();
}

}  // namespace kestrom::pools::unstake_it
