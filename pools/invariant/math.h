#pragma once
// The Invariant swap arithmetic: the token amounts between two square-root prices, the price
// reached by adding or removing an amount at a liquidity, and one swap step inside a tick range
// with its fee. Token X is the pool's first token, Y its second; the price is Y per X, so
// selling X (x to y) moves the square-root price down. Inputs round up, outputs down; a price
// moved by an input rounds towards the starting price, one moved by an output away from it.

#include <optional>

#include "pools/invariant/decimals.h"
#include "pools/invariant/traced_error.h"

namespace kestrom::pools::invariant {

struct SwapStepResult {
  Price next_price_sqrt;
  TokenAmount amount_in;  // fee excluded
  TokenAmount amount_out;
  TokenAmount fee_amount;
  friend bool operator==(const SwapStepResult&, const SwapStepResult&) = default;
};

// L · |a − b| / (a · b): the X between two prices; nothing when it needs more than 64 bits.
std::optional<TokenAmount> get_delta_x(Price a, Price b, Liquidity liquidity, bool up);
// L · |a − b|: the Y between two prices; nothing when it needs more than 64 bits.
std::optional<TokenAmount> get_delta_y(Price a, Price b, Liquidity liquidity, bool up);

// L · P / (L ± x · P), rounded up.
Traced<Price> get_next_sqrt_price_x_up(Price price, Liquidity liquidity, TokenAmount x, bool add);
// P ± y / L, rounded down.
Traced<Price> get_next_sqrt_price_y_down(Price price, Liquidity liquidity, TokenAmount y, bool add);
Traced<Price> get_next_sqrt_price_from_input(Price price, Liquidity liquidity, TokenAmount amount,
                                             bool x_to_y);
Traced<Price> get_next_sqrt_price_from_output(Price price, Liquidity liquidity, TokenAmount amount,
                                              bool x_to_y);

// One step from `current` towards `target` (x to y when current ≥ target) with `amount` left,
// an input when `by_amount_in`, else an output; `fee` is a rate with 12 decimals.
Traced<SwapStepResult> compute_swap_step(Price current, Price target, Liquidity liquidity,
                                         TokenAmount amount, bool by_amount_in, FixedPoint fee);

// Whether `amount` still moves the price away from `price`.
Traced<bool> is_enough_amount_to_push_price(TokenAmount amount, Price price, Liquidity liquidity,
                                            FixedPoint fee, bool by_amount_in, bool x_to_y);

}  // namespace kestrom::pools::invariant
