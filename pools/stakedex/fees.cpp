/*
 * Integer fee helpers: grossing an amount up by a fee share, and the 10-basis-point stakedex fee
 * with its floor of one unit.
 */
#include "pools/stakedex/fees.h"

#include <limits>

namespace kestrom::pools::stakedex {

Result<std::uint64_t> fee_gross_up(std::uint64_t amount, std::uint64_t part, std::uint64_t whole) {
  if (whole < part) return fail("100% withdrawal fees");
  if (whole == part) return fail("Math error");
  // The product is taken in 128 bits so amount × part cannot wrap. For example, 100, 1, 4 gives
  // floor(100 / 3) = 33.
  const unsigned __int128 x =
      static_cast<unsigned __int128>(amount) * part / static_cast<unsigned __int128>(whole - part);
  if (x > std::numeric_limits<std::uint64_t>::max()) return fail("Math error");
  return static_cast<std::uint64_t>(x);
}

std::pair<std::uint64_t, std::uint64_t> stakedex_fee_10bp(std::uint64_t amount) {
  std::uint64_t fee = amount / 1'000;
  // Amounts below 1,000 floor to 0 and are raised to 1, so 999 gives (1, 998).
  if (fee == 0) fee = 1;
  // Callers never pass 0; the remainder then cannot wrap.
  return {fee, amount >= fee ? amount - fee : 0};
}

}  // namespace kestrom::pools::stakedex
