/*
 * Quotes swaps on two curve kinds. curve_exchange scales balances by their rates and finds the
 * invariant D. After adding the scaled input, it solves for the output token's balance and keeps
 * the difference less one unit. Fees come off that scaled amount before both are divided back by
 * the output rate. Both Newton solvers use 256-bit intermediates and stop once two rounds land
 * within one of each other. constant_product_exchange instead runs the token-swap step on two
 * balances, taking fees from the input or the output.
 */
#include "pools/stable_swap/curve.h"

#include "math/checked.h"
#include "math/wide_uint.h"

namespace kestrom::pools::stable_swap {
namespace {

using math::checked_add;
using math::checked_div;
using math::checked_mul;
using math::checked_sub;
using math::U256;

// Newton rounds of the invariant and of the new balance.
constexpr int MAX_ROUNDS = 32;

U256 wide(u128 v) {
  return U256(v);
}

// Convergence test |a − b| ≤ 1. The smaller is subtracted from the larger so the subtraction
// cannot wrap.
bool within_one(const U256& a, const U256& b) {
  const U256 diff = a > b ? a.wrapping_sub(b) : b.wrapping_sub(a);
  return diff <= U256::one();
}

}  // namespace

std::optional<u128> stable_swap_invariant(std::span<const u128> xp, std::uint64_t amp) {
  const std::size_t n = xp.size();
  u128 sum = 0;
  for (u128 v : xp) sum = KESTROM_TRY_OPT(checked_add(sum, v));
  const std::uint64_t ann = KESTROM_TRY_OPT(checked_mul(amp, std::uint64_t{n}));
  // Checked before ann, so an all-zero pool gives 0 even with amp 0.
  if (sum == 0) return u128{0};
  if (ann == 0) return std::nullopt;

  std::array<U256, MAX_TOKENS> xn{};
  if (n > MAX_TOKENS) return std::nullopt;
  // xn[k] = n·x_k. Dividing D·D by each in turn builds D_P = D^(n+1) / (n^n ∏ x_k). A zero balance
  // in a non-empty pool makes a zero divisor and gives no result.
  for (std::size_t k = 0; k < n; ++k) xn[k] = wide(KESTROM_TRY_OPT(checked_mul(xp[k], u128{n})));
  const U256 n_wide = wide(n);
  const U256 ann_wide = wide(ann);
  const U256 ann_s = KESTROM_TRY_OPT(checked_mul(ann_wide, wide(sum)));
  const U256 ann_minus_one = ann_wide.wrapping_sub(U256::one());  // ann ≥ 1 here

  // Starting from D = S, each round sets D ← (Ann·S + n·D_P)·D / ((Ann − 1)·D + (n + 1)·D_P). For
  // xp = {100, 100}, D_P is 200 and the first round gives 200 again, so a balanced pool returns
  // its sum.
  U256 d = wide(sum);
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    U256 d_p = d;
    for (std::size_t k = 0; k < n; ++k)
      d_p = KESTROM_TRY_OPT(checked_div(KESTROM_TRY_OPT(checked_mul(d_p, d)), xn[k]));
    const U256 d_p_n = KESTROM_TRY_OPT(checked_mul(d_p, n_wide));
    const U256 numerator =
        KESTROM_TRY_OPT(checked_mul(KESTROM_TRY_OPT(checked_add(ann_s, d_p_n)), d));
    const U256 denominator = KESTROM_TRY_OPT(checked_add(
        KESTROM_TRY_OPT(checked_mul(ann_minus_one, d)), KESTROM_TRY_OPT(checked_add(d_p, d_p_n))));
    const U256 next = KESTROM_TRY_OPT(checked_div(numerator, denominator));
    // D must fit in 128 bits; a larger value gives no result rather than a truncated one.
    if (!next.to_u128()) return std::nullopt;
    if (within_one(next, d)) return *next.to_u128();
    d = next;
  }
  return std::nullopt;
}

std::optional<u128> stable_swap_new_balance(std::size_t i, std::size_t j, u128 x,
                                            std::span<const u128> xp, u128 d, std::uint64_t amp) {
  const std::size_t n = xp.size();
  const U256 d_wide = wide(d);
  // Over every token but j, c collects the factors D/(n·x_k) and sum adds up the balances, with x
  // in place of token i's balance. Token j's balance is the unknown being solved for.
  U256 c = d_wide;
  u128 sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    u128 v;
    if (k == i) {
      v = x;
    } else if (k == j) {
      continue;
    } else {
      v = xp[k];
    }
    sum = KESTROM_TRY_OPT(checked_add(sum, v));
    const u128 v_n = KESTROM_TRY_OPT(checked_mul(v, u128{n}));
    c = KESTROM_TRY_OPT(checked_div(KESTROM_TRY_OPT(checked_mul(c, d_wide)), wide(v_n)));
  }
  const std::uint64_t ann = KESTROM_TRY_OPT(checked_mul(amp, std::uint64_t{n}));
  if (ann == 0) return std::nullopt;
  const u128 ann_n = KESTROM_TRY_OPT(checked_mul(u128{ann}, u128{n}));
  // This gives c = D^(n+1) / (n^n ∏ x_k · Ann · n) and b = S' + D/Ann, where D/Ann is a 128-bit
  // floor.
  c = KESTROM_TRY_OPT(checked_div(KESTROM_TRY_OPT(checked_mul(c, d_wide)), wide(ann_n)));
  const U256 b = wide(KESTROM_TRY_OPT(checked_add(sum, d / ann)));

  const U256 two = wide(2);
  // Newton on y² + (b − D)·y = c, starting from y = D: y ← (y² + c) / (2y + b − D). If 2y + b
  // falls below D, the subtraction fails and there is no result.
  U256 y = d_wide;
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    const U256 numerator = KESTROM_TRY_OPT(checked_add(KESTROM_TRY_OPT(checked_mul(y, y)), c));
    const U256 denominator = KESTROM_TRY_OPT(
        checked_sub(KESTROM_TRY_OPT(checked_add(KESTROM_TRY_OPT(checked_mul(y, two)), b)), d_wide));
    const U256 next = KESTROM_TRY_OPT(checked_div(numerator, denominator));
    if (within_one(next, y)) return next.to_u128();
    y = next;
  }
  return std::nullopt;
}

std::optional<TokenSwapQuote> curve_exchange(const StableSwapCurve& curve,
                                             std::span<const u128> balances, u128 amount_in,
                                             std::size_t i, std::optional<std::size_t> j_opt) {
  // Returns before the index checks, so a zero input quotes zeros whatever i and j are.
  if (amount_in == 0) {
    const auto fee_pct = KESTROM_TRY_OPT(token_swap::trade_fees_fee_pct(curve.fees));
    return TokenSwapQuote{.fee_pct = fee_pct, .fee_amount = 0, .in_amount = 0, .out_amount = 0};
  }
  const std::size_t n = balances.size();
  const std::size_t j = j_opt.value_or(i == 0 ? 1 : 0);
  // The callers guarantee these; refusing keeps every read inside the lists.
  if (n < 2 || n > MAX_TOKENS || i >= n || j >= n || i == j) return std::nullopt;

  std::array<u128, MAX_TOKENS> xp_store{};
  for (std::size_t k = 0; k < n; ++k)
    xp_store[k] = KESTROM_TRY_OPT(checked_mul(balances[k], u128{curve.rates[k]}));
  const std::span<const u128> xp(xp_store.data(), n);

  const u128 x = KESTROM_TRY_OPT(
      checked_add(xp[i], KESTROM_TRY_OPT(checked_mul(amount_in, u128{curve.rates[i]}))));
  const u128 d = KESTROM_TRY_OPT(stable_swap_invariant(xp, curve.amp));
  const u128 y = KESTROM_TRY_OPT(stable_swap_new_balance(i, j, x, xp, d, curve.amp));
  // A new balance at or above the old one means there is nothing to pay out.
  if (y >= xp[j]) return std::nullopt;
  const u128 dy = xp[j] - y - 1;  // one unit kept back on top of y's rounding

  const u128 trade_fee = KESTROM_TRY_OPT(token_swap::compute_trade_fee(curve.fees, dy));
  const u128 owner_fee = KESTROM_TRY_OPT(token_swap::compute_owner_trade_fee(curve.fees, dy));
  const u128 total_fee = KESTROM_TRY_OPT(checked_add(trade_fee, owner_fee));
  const u128 rate_j = curve.rates[j];
  if (rate_j == 0 || total_fee > dy) return std::nullopt;

  const auto fee_pct = KESTROM_TRY_OPT(token_swap::trade_fees_fee_pct(curve.fees));
  // Fee and output are divided by rate_j separately, each rounding down. dy = 99, a total fee of 9
  // and a rate of 10 give fee 0 and output 9.
  return TokenSwapQuote{.fee_pct = fee_pct,
                        .fee_amount = total_fee / rate_j,
                        .in_amount = amount_in,
                        .out_amount = (dy - total_fee) / rate_j};
}

std::optional<TokenSwapQuote> constant_product_exchange(const ConstantProductExchange& curve,
                                                        std::span<const u128> balances,
                                                        u128 amount_in, std::size_t i) {
  // Only tokens 0 and 1 take part; balances past the second are ignored.
  if (balances.size() < 2 || i > 1) return std::nullopt;
  const std::size_t other = i == 0 ? 1 : 0;
  const auto fee_of = [&](u128 amount) -> std::optional<u128> {
    const u128 trade = KESTROM_TRY_OPT(token_swap::compute_trade_fee(curve.fees, amount));
    const u128 owner = KESTROM_TRY_OPT(token_swap::compute_owner_trade_fee(curve.fees, amount));
    return checked_add(trade, owner);
  };
  // Fee from the input: only the remainder is swapped, and in_amount reports what the step took,
  // not amount_in.
  if (curve.fees_on_input) {
    const u128 fee = KESTROM_TRY_OPT(fee_of(amount_in));
    if (fee > amount_in) return std::nullopt;
    const auto step = KESTROM_TRY_OPT(
        token_swap::constant_product_swap(amount_in - fee, balances[i], balances[other]));
    return TokenSwapQuote{.fee_pct = curve.fee_pct,
                          .fee_amount = fee,
                          .in_amount = step.source_amount_swapped,
                          .out_amount = step.destination_amount_swapped};
  }
  // Fee from the output: the whole input is swapped and the fee comes off what the step returns.
  const auto step =
      KESTROM_TRY_OPT(token_swap::constant_product_swap(amount_in, balances[i], balances[other]));
  const u128 fee = KESTROM_TRY_OPT(fee_of(step.destination_amount_swapped));
  if (fee > step.destination_amount_swapped) return std::nullopt;
  return TokenSwapQuote{.fee_pct = curve.fee_pct,
                        .fee_amount = fee,
                        .in_amount = step.source_amount_swapped,
                        .out_amount = step.destination_amount_swapped - fee};
}

}  // namespace kestrom::pools::stable_swap
