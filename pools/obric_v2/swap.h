#pragma once
// The Obric V2 curve: constant product over a virtual X balance, placed so that it sits at the
// oracle price when the X vault holds `target_x`; a base fee plus a surcharge that grows in steps
// with the distance of X from its target. Products are 128-bit; divisions round down.

#include <cstdint>

#include "base/error.h"
#include "pools/obric_v2/pair.h"

namespace kestrom::pools::obric_v2 {

// (0, 0) is a valid outcome: the pair offers no trade.
struct ObricSwapOutcome {
  std::uint64_t out = 0;  // paid out, after the fee
  std::uint64_t fee = 0;  // in the output token

  friend bool operator==(const ObricSwapOutcome&, const ObricSwapOutcome&) = default;
};

// `a` of X in against the X balance `b` and the Y balance `c`; Y out.
Result<ObricSwapOutcome> swap_x_to_y(const SSTradingPair& pair, std::uint64_t a, std::uint64_t b,
                                     std::uint64_t c);
// `a` of Y in; X out.
Result<ObricSwapOutcome> swap_y_to_x(const SSTradingPair& pair, std::uint64_t a, std::uint64_t b,
                                     std::uint64_t c);

// The surcharge in millionths for a trade that moves the X balance from `before` to `after`:
// 0 when it moves toward the target, else the step of its distance from the target.
Result<std::uint64_t> deviation_surcharge(const SSTradingPair& pair, std::uint64_t before,
                                          std::uint64_t after);

// floor(sqrt(n)).
u128 isqrt_u128(u128 n);

}  // namespace kestrom::pools::obric_v2
