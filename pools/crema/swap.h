#pragma once
// The Crema swap walk: one swap step per range between the loaded ticks in the swap direction,
// crossing each initialized tick it reaches, until the amount is spent or the ticks run out
// (which is no error: the result then shows less input than asked).

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "pools/crema/math.h"
#include "pools/crema/state.h"

namespace kestrom::pools::crema {

// The input of a walk: the pool and its loaded ticks in ascending order of index.
struct CremaPair {
  CremaPoolState pool;
  std::vector<CremaTick> ticks;
};

struct CremaSimulation {
  u128 next_sqrt_price = 0;
  std::uint64_t amount_in = 0;  // fee included
  std::uint64_t amount_out = 0;
  std::uint64_t fee_amount = 0;
  friend bool operator==(const CremaSimulation&, const CremaSimulation&) = default;
};

// Crosses `tick` in the direction: the pool's new liquidity, or nothing when it would leave the
// unsigned 128-bit range or the net liquidity cannot be negated (then nothing changes); flips the
// tick's outside growth fields.
std::optional<u128> cross_tick(CremaTick& tick, const CremaPoolState& pool, bool a_to_b);

// Walks a copy of the pool; `pair` is left as it is.
Result<CremaSimulation> simulate_swap(const CremaPair& pair, bool a_to_b, bool by_amount_in,
                                      std::uint64_t amount);

}  // namespace kestrom::pools::crema
