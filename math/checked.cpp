/*
 * Builds the error texts for the named checked helpers. It also holds the u128 multiply-divide
 * path for products wider than 128 bits: the full 256-bit product is divided by c over 64-bit
 * limbs with divmod_limbs.
 */
#include "math/checked.h"

namespace kestrom::math {

Error overflow_error(std::string_view what) {
  return Error(fmt::format("Overflow in {}", what));
}

Error underflow_error(std::string_view what) {
  return Error(fmt::format("Underflow in {}", what));
}

Error division_by_zero_error(std::string_view what) {
  return Error(fmt::format("Division by zero in {}", what));
}

namespace detail {

std::optional<u128> mul_div_u128_wide(u128 a, u128 b, u128 c, bool round_up) {
  const U256 product = WideUint<2>(a).widening_mul(WideUint<2>(b));
  // The quotient fits in 128 bits exactly when the product's high half is below c.
  const u128 high = (u128{product.limbs[3]} << 64) | product.limbs[2];
  // A high half of c or more would make the quotient at least 2^128, which cannot be returned.
  if (high >= c) return std::nullopt;
  std::uint64_t q[4] = {}, r[2] = {};
  const std::uint64_t divisor[2] = {static_cast<std::uint64_t>(c),
                                    static_cast<std::uint64_t>(c >> 64)};
  std::size_t m = 4;
  while (m > 1 && product.limbs[m - 1] == 0) --m;
  const std::size_t n = divisor[1] != 0 ? 2 : 1;
  // With fewer product limbs than divisor limbs, the product is below c, so the quotient is 0, or
  // 1 when rounding up a non-zero product.
  if (m < n) return round_up && product.limbs[0] != 0 ? u128{1} : u128{0};
  divmod_limbs(product.limbs.data(), m, divisor, n, q, r);
  u128 quotient = (u128{q[1]} << 64) | q[0];
  if (round_up && (r[0] != 0 || r[1] != 0)) {
    // Rounding up the largest u128 would wrap to zero.
    if (quotient == ~u128{0}) return std::nullopt;
    ++quotient;
  }
  return quotient;
}

}  // namespace detail
}  // namespace kestrom::math
