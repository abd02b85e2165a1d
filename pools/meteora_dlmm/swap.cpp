/*
 * Quotes exact-input swaps on a DLMM pair. Fee rates come from the pair's parameters and its
 * current volatility, bin prices are Q64.64 powers of (1 + bin step), and each bin fills first
 * from its reserve and then from its limit orders. walk_bins_exact_in drives all of this over a
 * copy of the pair. In order, it checks access and swap rules, updates the references once, jumps
 * to a liquid array, then updates volatility before pricing each bin. After each bin it steps the
 * active id, and after each array it jumps again through the bitmap search. The caller's bin
 * arrays are consumed strictly in the order the walk reaches them.
 */
#include "pools/meteora_dlmm/swap.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "math/checked.h"
#include "pools/cp_amm/fees.h"
#include "pools/meteora_dlmm/errors.h"

namespace kestrom::pools::meteora_dlmm {
namespace {

using Code = LiquidityBinErrorCode;
// The largest 64-bit value, widened so that u128 results can be range-checked before narrowing.
constexpr u128 U64_MAX = ~std::uint64_t{0};

// Narrows a u128 to 64 bits, failing with the caller's code when the value does not fit.
Result<std::uint64_t> to_u64(u128 value, Code code) {
  if (value > U64_MAX) return fail(code);
  return static_cast<std::uint64_t>(value);
}

}  // namespace

// Base rate = factor × bin_step × 10 × 10^exponent, in units of 10⁻⁹. For example, factor 10,000,
// bin step 25 and exponent 0 give 2,500,000, which is 0.25 %.
Result<u128> base_fee_rate(const LbPair& pair) {
  const auto power = math::checked_pow(u128{10}, pair.base_fee_exponent);
  if (!power) return fail(Code::MathOverflow);
  // The first two products are computed in u128 without a check; only the power and the final
  // multiplication are checked.
  const auto r = math::checked_mul(u128{pair.base_fee_factor} * pair.bin_step * 10, *power);
  if (!r) return math_overflow();
  return *r;
}

// Variable rate = ceil((volatility × bin_step)² × weight / 10¹¹). For example, volatility 10,000
// and bin step 25 give v = 250,000; v² × 7,500 = 4.6875 × 10¹⁴, and dividing by 10¹¹ and rounding
// up gives 4,688.
Result<u128> variable_fee_rate(const LbPair& pair) {
  if (pair.variable_fee_weight == 0) return u128{0};
  // The product of a 32-bit volatility and a 16-bit step stays below 2⁴⁸, so v² fits in u128
  // unchecked.
  const u128 v = u128{std::uint64_t{pair.volatility} * pair.bin_step};
  const auto weighted = math::checked_mul(v * v, u128{pair.variable_fee_weight});
  if (!weighted) return math_overflow();
  // Adding divisor − 1 before dividing rounds the quotient up.
  const auto rounded = math::checked_add(*weighted, VARIABLE_FEE_DIVISOR - 1);
  if (!rounded) return math_overflow();
  return *rounded / VARIABLE_FEE_DIVISOR;
}

Result<u128> total_fee_rate(const LbPair& pair) {
  const auto base = base_fee_rate(pair);
  if (!base) return base;
  const auto variable = variable_fee_rate(pair);
  if (!variable) return variable;
  const auto sum = math::checked_add(*base, *variable);
  if (!sum) return math_overflow();
  // The sum is capped at 10⁸, which is 10 % on the 10⁹ scale. An error from the base rate takes
  // precedence over one from the variable rate.
  return std::min(*sum, FEE_RATE_CAP);
}

// Computes ceil(amount × rate / 10⁹). For example, 1,000,000 at rate 2,500,000 gives a fee of
// 2,500, leaving 997,500.
Result<std::uint64_t> fee_on_gross(const LbPair& pair, std::uint64_t amount) {
  const auto rate = total_fee_rate(pair);
  if (!rate) return std::unexpected(rate.error());
  // amount < 2^64 and rate ≤ 10^8: the product and the rounding term fit in u128.
  return to_u64((u128{amount} * *rate + FEE_RATE_SCALE - 1) / FEE_RATE_SCALE, Code::TypeCastFailed);
}

// Computes ceil(amount × rate / (10⁹ − rate)), the inverse of fee_on_gross. Net 997,500 at rate
// 2,500,000 gives 997,500 × 2,500,000 / 997,500,000 = 2,500, restoring the gross of 1,000,000.
Result<std::uint64_t> fee_on_net(const LbPair& pair, std::uint64_t amount) {
  const auto rate = total_fee_rate(pair);
  if (!rate) return std::unexpected(rate.error());
  // The rate is capped at 10⁸, so the denominator is at least 9 × 10⁸ and never zero.
  const u128 denominator = FEE_RATE_SCALE - *rate;
  return to_u64((u128{amount} * *rate + denominator - 1) / denominator, Code::TypeCastFailed);
}

// Computes floor(fee × share / 10,000). For example, fee 2,500 with a share of 500 gives 125.
Result<std::uint64_t> protocol_fee(const LbPair& pair, std::uint64_t fee) {
  return to_u64(u128{fee} * pair.protocol_fee_share / BASIS_POINT_SCALE, Code::TypeCastFailed);
}

Result<void> update_references(LbPair& pair, std::int64_t now) {
  std::int64_t elapsed;
  // Elapsed time is measured from reference_updated_at. This function reads that timestamp but
  // does not move it.
  if (__builtin_sub_overflow(now, pair.reference_updated_at, &elapsed)) return math_overflow();
  // Within the keep period, the reference bin and the carry stay as they are.
  if (elapsed < pair.reference_keep_period) return {};
  pair.reference_bin_id = pair.active_bin_id;
  // After the reset period the carry starts from zero. Before it, the carry is the current
  // volatility decayed in basis points: volatility 20,000 with decay 5,000 gives 10,000.
  if (elapsed >= pair.reference_reset_period) {
    pair.volatility_carry = 0;
  } else {
    std::uint32_t product;
    if (__builtin_mul_overflow(pair.volatility, std::uint32_t{pair.volatility_decay_factor},
                               &product))
      return math_overflow();
    pair.volatility_carry = product / static_cast<std::uint32_t>(BASIS_POINT_SCALE);
  }
  return {};
}

Result<void> update_volatility(LbPair& pair) {
  // The difference is taken in 64 bits so that two extreme 32-bit ids cannot overflow it.
  const std::int64_t delta = std::int64_t{pair.reference_bin_id} - pair.active_bin_id;
  const auto distance = static_cast<std::uint64_t>(delta < 0 ? -delta : delta);
  std::uint64_t scaled, sum;
  if (__builtin_mul_overflow(distance, VOLATILITY_PER_BIN, &scaled) ||
      __builtin_add_overflow(scaled, std::uint64_t{pair.volatility_carry}, &sum))
    return math_overflow();
  // Volatility = |reference − active| × 10,000 + carry, capped at volatility_cap. For example,
  // reference −77, active −80 and carry 0 give 30,000.
  pair.volatility = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, pair.volatility_cap));
  return {};
}

std::optional<u128> pow_q64(u128 base, std::int32_t exponent) {
  // Exponent 0 yields exactly 1.0 without calling q64_pow.
  if (exponent == 0) return Q64_ONE;
  // Exponents beyond ±524,287 yield no value. bin_id_price turns that into MathOverflow.
  if (exponent > PRICE_EXPONENT_LIMIT || exponent < -PRICE_EXPONENT_LIMIT) return std::nullopt;
  const auto magnitude = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
  if (exponent > 0) return cp_amm::q64_pow(base, magnitude);
  // A negative power is the power of the reciprocal: for a base of 1.0 or more that is a base
  // below 1.0 taken directly, else the reciprocal of the power below 1.0.
  constexpr u128 MAX = ~u128{0};
  // MAX / base is about 2¹²⁸ / base, which is 1/base in Q64.64 rounded down, so the power is taken
  // of a base below 1.0.
  if (base >= Q64_ONE) return cp_amm::q64_pow(MAX / base, magnitude);
  const auto power = cp_amm::q64_pow(base, magnitude);
  if (!power) return std::nullopt;
  return MAX / *power;
}

Result<u128> bin_id_price(std::int32_t bin_id, std::uint16_t bin_step) {
  // Base = 1 + bin_step / 10,000 in Q64.64, with the fraction truncated. For a bin step of 25,
  // that is 2⁶⁴ plus floor(25 × 2⁶⁴ / 10,000).
  const u128 base = Q64_ONE + (u128{bin_step} << 64) / BASIS_POINT_SCALE;
  const auto price = pow_q64(base, bin_id);
  if (!price) return fail(Code::MathOverflow);
  return *price;
}

// A stored price of zero means the bin has none, and the price is derived from its id instead.
Result<u128> bin_price(const Bin& bin, std::int32_t bin_id, std::uint16_t bin_step) {
  if (bin.price != 0) return bin.price;
  return bin_id_price(bin_id, bin_step);
}

// The price is Y per X in Q64.64. With a price of 2⁶⁵ (2.0), 100 X buys floor(100 × 2) = 200 Y,
// and 100 Y buys floor(100 / 2) = 50 X.
Result<std::uint64_t> amount_out_of(std::uint64_t amount, u128 price, bool swap_for_y) {
  if (swap_for_y) {
    const auto out = math::mul_div_floor(u128{amount}, price, Q64_ONE);
    if (!out) return fail(Code::MathOverflow);
    return to_u64(*out, Code::TypeCastFailed);
  }
  if (price == 0) return fail(Code::MathOverflow);
  // The input is below 2⁶⁴, so shifting it by 64 fits in 128 bits. A quotient too wide for 64 bits
  // is reported as MathOverflow here, not TypeCastFailed.
  return to_u64((u128{amount} << 64) / price, Code::MathOverflow);
}

// The input needed for a given output, rounded up. At price 2⁶⁵, 201 Y costs ceil(201 / 2) = 101
// X.
Result<u128> amount_in_for(std::uint64_t amount_out, u128 price, bool swap_for_y) {
  if (price == 0) return fail(Code::MathOverflow);
  if (swap_for_y) {
    // amount_out < 2^64, so the shifted numerator fits in 128 bits.
    const u128 numerator = u128{amount_out} << 64;
    return numerator / price + (numerator % price != 0 ? 1 : 0);
  }
  // amount_out × price < 2^192: the quotient by 2^64 always fits in 128 bits.
  const auto in = math::mul_div_ceil(u128{amount_out}, price, Q64_ONE);
  if (!in) return fail(Code::MathOverflow);
  return *in;
}

namespace {

// The limit orders that sell the swap's output token: bids sell Y, asks sell X.
std::pair<std::uint64_t, std::uint64_t> orders_for(const Bin& bin, bool swap_for_y) {
  // Each bin's orders sit on one side. Going X → Y needs bids, which sell Y; going Y → X needs
  // asks, which sell X. The other side contributes nothing.
  if (swap_for_y == bin.limit_order_ask_side) return {0, 0};
  return {bin.processed_order_remaining, bin.open_order_amount};
}

// Fill fields: input consumed, output obtained, and input still left over for the next source of
// liquidity.
struct Fill {
  std::uint64_t in = 0, out = 0, left = 0;
};

// Fills `amount` against `max_out` of output at one price: all of it when the amount buys it
// all, else what the amount buys, rounded down.
Result<Fill> fill_exact_in(std::uint64_t amount, std::uint64_t max_out, u128 price,
                           bool swap_for_y) {
  // max_in is what buying all of max_out would cost. When max_out is 0 it is 0, so the whole
  // amount passes on as left.
  const auto max_in = amount_in_for(max_out, price, swap_for_y);
  if (!max_in) return std::unexpected(max_in.error());
  // The comparison is done in u128 because max_in can exceed 64 bits. Since max_in ≤ amount in
  // this branch, the narrowing below cannot lose bits.
  if (u128{amount} >= *max_in) {
    const auto in = static_cast<std::uint64_t>(*max_in);
    return Fill{in, max_out, amount - in};
  }
  const auto out = amount_out_of(amount, price, swap_for_y);
  if (!out) return std::unexpected(out.error());
  return Fill{amount, *out, 0};
}

}  // namespace

// Builds the two rules the per-bin swap reads: which side pays the fee and whether limit orders
// count. Unknown values fail with a message naming the value.
Result<SwapRules> swap_rules(const LbPair& pair, bool swap_for_y) {
  SwapRules rules;
  switch (pair.collect_fee_mode) {
    case 0:
      rules.fee_on_input = true;
      break;
    // In mode 1 the fee is taken in Y: from the input when Y is sold, from the output when Y is
    // bought.
    case 1:
      rules.fee_on_input = !swap_for_y;  // the fee is always in Y
      break;
    default:
      return fail(
          fmt::format("Unsupported Meteora DLMM collect-fee mode {}", pair.collect_fee_mode));
  }
  switch (pair.function_type) {
    // Function type 0 trades limit orders only when both reward mints are the default key. Type 1
    // never trades them, and type 2 always does.
    case 0:
      rules.limit_orders = pair.reward_mints[0] == Pubkey() && pair.reward_mints[1] == Pubkey();
      break;
    case 1:
      rules.limit_orders = false;
      break;
    case 2:
      rules.limit_orders = true;
      break;
    default:
      return fail(fmt::format("Unsupported Meteora DLMM function type {}", pair.function_type));
  }
  return rules;
}

// Summed in u128 because the reserve plus two order amounts can exceed 64 bits. The walk skips any
// bin for which this is zero.
u128 bin_max_out(const Bin& bin, bool swap_for_y, const SwapRules& rules) {
  u128 out = swap_for_y ? bin.amount_y : bin.amount_x;
  if (rules.limit_orders) {
    const auto [processed, open] = orders_for(bin, swap_for_y);
    out += u128{processed} + open;
  }
  return out;
}

Result<BinSwapResult> swap_in_bin(const Bin& bin, std::uint64_t amount_left, u128 price,
                                  bool swap_for_y, const LbPair& pair, const SwapRules& rules) {
  // When the fee is taken from the input, it is first taken from the whole remaining amount, as if
  // the bin would absorb all of it.
  std::uint64_t fee = 0, net_in = amount_left;
  if (rules.fee_on_input) {
    fee = KESTROM_TRY(fee_on_gross(pair, amount_left));
    // The rate is capped at 10 %, so the fee should stay under the amount; the check keeps the
    // subtraction from wrapping regardless.
    if (fee > net_in) return math_overflow();
    net_in -= fee;
  }

  // The reserve first, then the orders partly filled before, then the open ones.
  const auto reserve = KESTROM_TRY(
      fill_exact_in(net_in, swap_for_y ? bin.amount_y : bin.amount_x, price, swap_for_y));
  std::uint64_t filled_in = reserve.in, out = reserve.out, left = reserve.left;
  // Orders are filled only with input the reserve could not absorb: first the partly filled ones,
  // then the open ones.
  if (rules.limit_orders && left != 0) {
    const auto [processed, open] = orders_for(bin, swap_for_y);
    for (const std::uint64_t orders : {processed, open}) {
      if (left == 0) break;
      const auto fill = KESTROM_TRY(fill_exact_in(left, orders, price, swap_for_y));
      if (__builtin_add_overflow(filled_in, fill.in, &filled_in) ||
          __builtin_add_overflow(out, fill.out, &out))
        return math_overflow();
      left = fill.left;
    }
  }

  BinSwapResult r;
  r.amount_in_with_fees = amount_left;
  // When input remains, the fee is recomputed on what was actually swapped. For example, at 0.25 %
  // with 1,000,000 left, the net is 997,500; if the bin takes only 500,000, the fee becomes
  // ceil(500,000 × 2.5 × 10⁶ / 997.5 × 10⁶) = 1,254, and 501,254 is charged.
  if (left != 0) {  // the bin is emptied: charge only what it took
    const std::uint64_t used = net_in - left;
    r.amount_in_with_fees = used;
    if (rules.fee_on_input) {
      fee = KESTROM_TRY(fee_on_net(pair, used));
      if (__builtin_add_overflow(used, fee, &r.amount_in_with_fees)) return math_overflow();
    }
  }
  // When the fee is taken from the output, the whole input counts as used unless the bin ran dry,
  // and the fee is cut from what the bin gave.
  if (!rules.fee_on_input) {
    fee = KESTROM_TRY(fee_on_gross(pair, out));
    out -= fee;  // a rate below 100 % leaves the fee within the output
  }
  r.amount_out = out;

  // The makers of limit orders keep half of the fee on what their orders sold; the protocol
  // takes the rest of it and its share of the fee on the reserve.
  if (filled_in == 0) return r;
  // The fee is split in proportion to the input each source filled, with the reserve's share
  // rounded up. For example, fee 100 with 600 of 1,000 filled from the reserve gives 60 for the
  // reserve and 40 for orders. The protocol then takes 40 − 20 plus 60 × 500 / 10,000 = 3, which
  // is 23.
  const u128 reserve_fee = (u128{fee} * reserve.in + filled_in - 1) / filled_in;
  const u128 order_fee = u128{fee} - reserve_fee;
  const u128 protocol = order_fee - order_fee * LIMIT_ORDER_FEE_SHARE / BASIS_POINT_SCALE +
                        reserve_fee * pair.protocol_fee_share / BASIS_POINT_SCALE;
  r.fee = fee;
  r.protocol_fee = static_cast<std::uint64_t>(protocol);  // at most the fee
  return r;
}

Result<void> advance_active_bin(LbPair& pair, bool swap_for_y) {
  std::int32_t next;
  // Selling X for Y moves to lower bins, and selling Y for X moves to higher bins.
  if (__builtin_add_overflow(pair.active_bin_id, swap_for_y ? -1 : 1, &next))
    return math_overflow();
  // Stepping past ±ACTIVE_ID_BOUND means the pair has run out of bins in this direction.
  if (next < -ACTIVE_ID_BOUND || next > ACTIVE_ID_BOUND)
    return fail_at(Code::PairInsufficientLiquidity);
  pair.active_bin_id = next;
  return {};
}

Result<BinSwapQuote> walk_bins_exact_in(const LbPair& pair,
                                        std::span<const BinArray* const> bin_arrays,
                                        const BinArrayBitmapExtension* extension,
                                        std::uint64_t amount_in, bool swap_for_y,
                                        std::int64_t current_unix_time,
                                        std::uint64_t current_slot) {
  // A zero input is refused before any other check.
  if (amount_in == 0) return fail_at(Code::InvalidInput);
  // Access is judged at the given slot and unix time. A refusal fails the quote with PoolDisabled.
  const auto access = SwapAccess::of(pair, current_slot, current_unix_time);
  if (!access) return std::unexpected(access.error());
  if (!access->can_swap(Pubkey())) return fail_at(Code::PoolDisabled);

  const auto rules = swap_rules(pair, swap_for_y);
  if (!rules) return std::unexpected(rules.error());

  // Every state change happens on this copy, so the caller's pair is left as it was. References
  // are updated once per quote, before the first jump.
  LbPair copy = pair;
  if (auto r = update_references(copy, current_unix_time); !r) return std::unexpected(r.error());
  if (auto r = jump_to_liquid_bin_array(copy, swap_for_y, extension); !r)
    return std::unexpected(r.error());

  std::uint64_t left = amount_in, total_in = 0, total_out = 0, total_fee = 0;
  // The supplied arrays are consumed in order. Running out before the input is used fails with
  // InvalidBinArray, and an array that does not contain the active bin fails with InvalidBinId.
  auto next_array = bin_arrays.begin();
  while (true) {
    if (next_array == bin_arrays.end()) return fail(Code::InvalidBinArray);
    const BinArray& array = **next_array++;
    const auto bounds = bin_array_bounds(array.index);
    if (!bounds) return std::unexpected(bounds.error());
    const auto [lower, upper] = *bounds;
    if (copy.active_bin_id < lower || copy.active_bin_id > upper)
      return fail_at(Code::InvalidBinId);

    while (true) {
      // Volatility is recomputed at each bin before pricing, so the fee rate grows with the bin's
      // distance from the reference.
      if (auto r = update_volatility(copy); !r) return std::unexpected(r.error());
      const auto position = bin_position(lower, upper, copy.active_bin_id);
      if (!position) return std::unexpected(position.error());
      const Bin& bin = array.bins[*position];
      // A bin with nothing to give in this direction is skipped without being priced.
      if (bin_max_out(bin, swap_for_y, *rules) != 0) {
        const auto price = bin_price(bin, copy.active_bin_id, copy.bin_step);
        if (!price) return std::unexpected(price.error());
        const auto r = swap_in_bin(bin, left, *price, swap_for_y, copy, *rules);
        if (!r) return std::unexpected(r.error());
        // A bin that takes none of the input leaves every total unchanged.
        if (r->amount_in_with_fees != 0) {
          if (__builtin_sub_overflow(left, r->amount_in_with_fees, &left) ||
              __builtin_add_overflow(total_out, r->amount_out, &total_out) ||
              __builtin_add_overflow(total_fee, r->fee, &total_fee) ||
              __builtin_add_overflow(total_in, r->amount_in_with_fees, &total_in))
            return math_overflow();
          // The quote ends once the input is used up, carrying the fee rate of the state at the
          // last bin. A swap that yields no output is refused with InsufficientOutAmount.
          if (left == 0) {
            const auto rate = total_fee_rate(copy);
            if (!rate) return std::unexpected(rate.error());
            if (total_out == 0) return fail_at(Code::InsufficientOutAmount);
            return BinSwapQuote{*rate, total_in, total_out, total_fee, rules->fee_on_input};
          }
        }
      }
      // After each bin the active id steps on. Leaving the current array's bounds ends the inner
      // loop, and the jump below then finds the next liquid array, which the next supplied array
      // must match.
      if (auto r = advance_active_bin(copy, swap_for_y); !r) return std::unexpected(r.error());
      if (copy.active_bin_id < lower || copy.active_bin_id > upper) break;
    }
    if (auto r = jump_to_liquid_bin_array(copy, swap_for_y, extension); !r)
      return std::unexpected(r.error());
  }
}

}  // namespace kestrom::pools::meteora_dlmm
