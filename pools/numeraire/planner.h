#pragma once
// Plans the swaps that bring a deposit close to the pool's proportions, in double precision on
// the curve estimate: surplus tokens are swapped into deficit tokens until every token's remaining
// deposit is the same multiple of its vault. The swap processors then execute the routes exactly.

#include <array>
#include <cstdint>

#include "base/error.h"
#include "pools/numeraire/state.h"

namespace kestrom::pools::numeraire {

// A route code: 0 an empty slot; else src × 10 + dst, with 0x80 set for an exact input (the
// amount is the input, in src's base units), clear for an exact output (the amount is the output
// wanted, in dst's base units).
inline constexpr std::uint8_t ROUTE_EXACT_IN = 0x80;

struct DepositRoutes {
  std::array<std::uint8_t, MAX_TOKENS> codes{};
  std::array<std::uint64_t, MAX_TOKENS> amounts{};

  bool operator==(const DepositRoutes&) const = default;
};

// The route list is zeroed once; every bisection pass writes its routes from slot 0, so a pass
// that makes fewer routes than an earlier one leaves that pass's later routes in place.
Result<DepositRoutes> plan_deposit_routes(const NumerairePool& pool,
                                          const std::array<std::uint64_t, MAX_TOKENS>& deposit);

}  // namespace kestrom::pools::numeraire
