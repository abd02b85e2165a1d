/*
 * Quotes a swap in a Balansol weighted pool. The net input after the fee is added to the input
 * reserve. The ratio of the old reserve to the new one, raised to the input weight over the output
 * weight, is the share of the output reserve kept, and the tax then comes off the output. Each
 * step takes optional operands through a guarded wrapper, so the first infinite, not-a-number or
 * subnormal value empties every later result and the quote fails. Integer amounts come from
 * truncating the final doubles.
 */
#include "pools/balansol/weighted_quote.h"

#include <algorithm>
#include <cmath>

namespace kestrom::pools::balansol {
namespace {

constexpr double FEE_UNIT = 1'000'000'000.0;
constexpr double TWO_TO_64 = 18446744073709551616.0;

bool usable(double v) {
  // Zero is allowed explicitly because isnormal(0) is false; subnormal values are refused.
  return std::isfinite(v) && (v == 0 || std::isnormal(v));
}

// One guarded operation: both operands and the result usable.
template <class Op>
std::optional<double> guarded(std::optional<double> a, std::optional<double> b, Op op) {
  if (!a || !b || !usable(*a) || !usable(*b)) return std::nullopt;
  const double r = op(*a, *b);
  if (!usable(r)) return std::nullopt;
  return r;
}

std::optional<double> add(std::optional<double> a, std::optional<double> b) {
  return guarded(a, b, [](double x, double y) { return x + y; });
}
std::optional<double> sub(std::optional<double> a, std::optional<double> b) {
  return guarded(a, b, [](double x, double y) { return x - y; });
}
std::optional<double> mul(std::optional<double> a, std::optional<double> b) {
  return guarded(a, b, [](double x, double y) { return x * y; });
}
std::optional<double> div(std::optional<double> a, std::optional<double> b) {
  return guarded(a, b, [](double x, double y) { return x / y; });
}
std::optional<double> pow(std::optional<double> a, std::optional<double> b) {
  return guarded(a, b, [](double x, double y) { return std::pow(x, y); });
}

std::optional<std::size_t> position(const std::vector<solana::Pubkey>& mints,
                                    const solana::Pubkey& mint) {
  const auto it = std::find(mints.begin(), mints.end(), mint);
  if (it == mints.end()) return std::nullopt;
  return static_cast<std::size_t>(it - mints.begin());
}

// Truncated toward zero; nothing outside (-1, 2^64).
std::optional<std::uint64_t> truncated(std::optional<double> v) {
  // The negated comparisons also refuse NaN. The upper bound keeps the cast to uint64_t in range,
  // and values in (-1, 0] give 0; e.g. a tax above 100 % giving a slightly negative output yields
  // 0.
  if (!v || !(*v > -1.0) || !(*v < TWO_TO_64)) return std::nullopt;
  return *v <= 0 ? 0 : static_cast<std::uint64_t>(*v);
}

}  // namespace

std::optional<BalansolQuote> balansol_pool_quote(const BalansolPool& pool, std::uint64_t amount,
                                                 const solana::Pubkey& input_mint,
                                                 const solana::Pubkey& output_mint) {
  const auto i = position(pool.mints, input_mint);
  const auto o = position(pool.mints, output_mint);
  if (!i || !o) return std::nullopt;
  const std::size_t last = std::max(*i, *o);
  // The lists may be longer than the mint list but must reach both positions; e.g. positions 0 and
  // 2 need at least three reserves and three weights.
  if (pool.reserves.size() <= last || pool.weights.size() <= last) return std::nullopt;

  std::uint64_t weight_sum = 0;
  // All weights are summed, not only the two in the swap; the sum cancels in w_in / w_out, but a
  // sum of zero makes both divisions fail.
  for (const std::uint64_t w : pool.weights)
    if (__builtin_add_overflow(weight_sum, w, &weight_sum)) return std::nullopt;
  const auto as_double = [](std::uint64_t v) { return std::optional(static_cast<double>(v)); };
  const std::optional<double> one = 1.0;

  const auto r_in = as_double(pool.reserves[*i]);
  const auto r_out = as_double(pool.reserves[*o]);
  const auto total = as_double(weight_sum);
  const auto w_in = div(as_double(pool.weights[*i]), total);
  const auto w_out = div(as_double(pool.weights[*o]), total);
  const auto a = as_double(amount);
  const auto f = div(as_double(pool.fee), FEE_UNIT);
  const auto a_net = mul(sub(one, f), a);
  // The old input reserve over the new one; e.g. reserve 750 and a net input of 750 give 1/2.
  const auto x = div(r_in, add(r_in, a_net));
  const auto e = div(w_in, w_out);
  // An output weight of zero makes e infinite, so the quote fails.
  const auto p = pow(x, e);
  const auto gross = mul(sub(one, p), r_out);
  const auto fee_in = sub(a, a_net);
  // The fee share is the fee over the amount, so an amount of zero gives 0/0 and the quote fails.
  const auto fee_share = div(fee_in, a);
  const auto t = div(as_double(pool.tax_fee), FEE_UNIT);
  const auto out = mul(sub(one, t), gross);

  const auto out_amount = truncated(out);
  const auto fee_amount = truncated(fee_in);
  if (!out_amount || !fee_amount || !fee_share) return std::nullopt;
  const auto share = math::Decimal::from_f64(*fee_share);
  if (!share) return std::nullopt;
  return BalansolQuote{*share, *out_amount, *fee_amount};
}

}  // namespace kestrom::pools::balansol
