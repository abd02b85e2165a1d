/*
 * Computes stable-swap quotes. current_amp interpolates the amplification, stable_invariant finds
 * D for the pre-swap balances by Newton iteration, and stable_out_given_in adds the input and
 * solves the output token's balance that keeps D. stabble_stable_swap_quote chains these with the
 * tiered fee and unit scaling. Intermediates are held in U192 through checked helpers that also
 * reject quotients of 2^128 or more. Both iterations stop once successive estimates are within a
 * fixed tolerance, or give up after a fixed number of rounds.
 */
#include "pools/stabble/stable_math.h"

#include <limits>
#include <vector>

#include "math/wide_uint.h"

namespace kestrom::pools::stabble {
namespace {

using math::U192;

// Stored amplifications are whole numbers; everything here works on them times 1,000.
inline constexpr std::uint64_t AMP_PRECISION = 1'000;
inline constexpr std::uint64_t INVARIANT_TOLERANCE = 100;
inline constexpr std::uint64_t BALANCE_TOLERANCE = 1;
inline constexpr int MAX_ROUNDS = 255;

U192 wide(std::uint64_t v) {
  return U192(math::u128{v});
}

// The 192-bit operations: the product and any sum must stay within 192 bits, and the quotient
// must be below 2^128.
std::optional<U192> below_2_128(const std::optional<U192>& q) {
  if (!q || q->limbs[2] != 0) return std::nullopt;
  return q;
}

std::optional<U192> mul_div_floor_192(const U192& a, const U192& b, const U192& c) {
  const auto product = a.checked_mul(b);
  if (!product) return std::nullopt;
  return below_2_128(product->checked_div(c));
}

std::optional<U192> mul_div_ceil_192(const U192& a, const U192& b, const U192& c) {
  // Rounds up by adding c − 1 before dividing, so a zero c is refused first because c − 1 would
  // wrap. For example, 7 × 3 = 21, plus 1, over 2 gives 11.
  if (c.is_zero()) return std::nullopt;
  const auto product = a.checked_mul(b);
  if (!product) return std::nullopt;
  const auto rounded = product->checked_add(c.wrapping_sub(U192::one()));
  if (!rounded) return std::nullopt;
  return below_2_128(rounded->checked_div(c));
}

std::optional<U192> div_ceil_192(const U192& a, const U192& b) {
  if (b.is_zero()) return std::nullopt;
  const auto rounded = a.checked_add(b.wrapping_sub(U192::one()));
  if (!rounded) return std::nullopt;
  return below_2_128(rounded->checked_div(b));
}

std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : b - a;
}

// Subtracting a negative can only overflow upward and subtracting a positive only downward, so the
// result clamps to that end; I64_MAX − I64_MIN gives I64_MAX.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

}  // namespace

std::optional<std::uint64_t> current_amp(const StablePool& pool, std::int64_t now) {
  const std::uint64_t initial = std::uint64_t{pool.initial_amp} * AMP_PRECISION;
  const std::uint64_t target = std::uint64_t{pool.target_amp} * AMP_PRECISION;
  // The start is tested first, so when the stop is at or before the start, any now after the start
  // yields the target.
  if (now <= pool.ramp_start_ts) return initial;
  if (now >= pool.ramp_stop_ts) return target;
  // Here ramp_start_ts < now < ramp_stop_ts, so both differences are positive.
  const auto elapsed =
      static_cast<std::uint64_t>(saturating_sub(now, pool.ramp_start_ts)) / 60 * 60;
  // With saturation, a ramp from I64_MIN to I64_MAX has both differences clamp near I64_MAX, so
  // their ratio stays within 0 to 1.
  const auto duration =
      static_cast<std::uint64_t>(saturating_sub(pool.ramp_stop_ts, pool.ramp_start_ts));
  if (initial > target) {
    const auto delta = mul_div_floor(initial - target, elapsed, duration);
    if (!delta) return std::nullopt;
    return initial > *delta ? initial - *delta : 0;
  }
  // For a 100 to 200 ramp over 0 to 600 at now 119, elapsed truncates to 60, giving 100,000 +
  // 100,000 × 60 / 600 = 110,000.
  const auto delta = mul_div_floor(target - initial, elapsed, duration);
  if (!delta) return std::nullopt;
  const auto sum = math::checked_add(initial, *delta);
  // An overflowing sum clamps to the u64 maximum rather than failing.
  return sum ? *sum : std::numeric_limits<std::uint64_t>::max();
}

std::optional<std::uint64_t> stable_invariant(std::uint64_t amp,
                                              std::span<const std::uint64_t> balances) {
  std::uint64_t sum = 0;
  for (const std::uint64_t x : balances) {
    const auto next = math::checked_add(sum, x);
    if (!next) return std::nullopt;
    sum = *next;
  }
  // An empty or all-zero pool returns before any division by a balance.
  if (sum == 0) return 0;  // also for no tokens
  const std::uint64_t n = balances.size();
  const auto amp_times_n = math::checked_mul(amp, n);
  if (!amp_times_n) return std::nullopt;

  const U192 precision = wide(AMP_PRECISION);
  U192 d = wide(sum);
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    // D_P = D^(n+1) / (n^n × Π x), one balance at a time.
    U192 d_p = d;
    // Each pass multiplies by D and divides by x × n, so after n passes d_p is D^(n+1) / (n^n × Π
    // x). A zero balance makes the divisor zero, and no result follows.
    for (const std::uint64_t x : balances) {
      const auto x_times_n = math::checked_mul(x, n);
      if (!x_times_n) return std::nullopt;
      const auto next = mul_div_floor_192(d_p, d, wide(*x_times_n));
      if (!next) return std::nullopt;
      d_p = *next;
    }
    // Ann − 1 in thousandths must not be negative: amp 499 with two tokens gives 998.
    if (*amp_times_n < AMP_PRECISION) return std::nullopt;
    const auto ann_s = mul_div_floor_192(wide(*amp_times_n), wide(sum), precision);
    const auto n_d_p = wide(n).checked_mul(d_p);
    if (!ann_s || !n_d_p) return std::nullopt;
    const auto numerator = ann_s->checked_add(*n_d_p);
    const auto ann_d = mul_div_floor_192(wide(*amp_times_n - AMP_PRECISION), d, precision);
    const auto n1_d_p = wide(n + 1).checked_mul(d_p);
    if (!numerator || !ann_d || !n1_d_p) return std::nullopt;
    const auto denominator = ann_d->checked_add(*n1_d_p);
    if (!denominator) return std::nullopt;
    // Newton step D' = (Ann × S + n × D_P) × D / ((Ann − 1) × D + (n + 1) × D_P), with Ann carried
    // in thousandths and divided back out. For two balances of 1,000,000 at amp 100,000, D_P is
    // 2,000,000 and the numerator and denominator are both 404,000,000, so D stays 2,000,000 and
    // returns at once.
    const auto next = mul_div_floor_192(*numerator, d, *denominator);
    if (!next) return std::nullopt;

    const auto next_u64 = next->to_u64();
    const auto prev_u64 = d.to_u64();
    if (!next_u64 || !prev_u64) return std::nullopt;
    if (abs_diff(*next_u64, *prev_u64) <= INVARIANT_TOLERANCE) return *next_u64;
    d = *next;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> stable_balance_given_invariant(std::uint64_t amp,
                                                            std::span<const std::uint64_t> balances,
                                                            std::uint64_t invariant,
                                                            std::uint64_t balance) {
  if (balances.empty()) return std::nullopt;
  const std::uint64_t n = balances.size();
  const auto amp_times_n = math::checked_mul(amp, n);
  const auto first_times_n = math::checked_mul(balances[0], n);
  if (!amp_times_n || !first_times_n) return std::nullopt;
  const U192 d = wide(invariant);

  std::uint64_t sum = balances[0];
  U192 p = wide(*first_times_n);
  // p is Π(x × n) / D^(n−1) over every balance, including the solved token's own. Multiplying c by
  // `balance` below cancels that token's factor when `balance` is its entry in `balances`. With
  // two or more tokens, a zero invariant is a zero divisor here.
  for (std::size_t k = 1; k < balances.size(); ++k) {
    const auto x_times_n = math::checked_mul(balances[k], n);
    if (!x_times_n) return std::nullopt;
    const auto next_p = mul_div_floor_192(p, wide(*x_times_n), d);
    const auto next_sum = math::checked_add(sum, balances[k]);
    if (!next_p || !next_sum) return std::nullopt;
    p = *next_p;
    sum = *next_sum;
  }
  // sum now excludes the solved token, clamped at 0.
  sum = sum > balance ? sum - balance : 0;

  const auto d2 = d.checked_mul(d);
  const auto ann_p = wide(*amp_times_n).checked_mul(p);
  if (!d2 || !ann_p) return std::nullopt;
  const auto c_part = mul_div_ceil_192(*d2, wide(AMP_PRECISION), *ann_p);
  if (!c_part) return std::nullopt;
  const auto c = c_part->checked_mul(wide(balance));
  const auto b_part = mul_div_floor_192(d, wide(AMP_PRECISION), wide(*amp_times_n));
  if (!c || !b_part) return std::nullopt;
  const auto b = b_part->checked_add(wide(sum));
  if (!b) return std::nullopt;

  const auto first_num = d2->checked_add(*c);
  const auto first_den = d.checked_add(*b);
  if (!first_num || !first_den) return std::nullopt;
  // The first estimate is ceil((D² + c) / (D + b)). Each round then applies the Newton step for t²
  // + (b − D) × t = c.
  auto t = div_ceil_192(*first_num, *first_den);
  if (!t) return std::nullopt;
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    const U192 prev = *t;
    // t' = (t² + c) / (2t + b − D), rounded up; t is below 2^128, so 2t does not overflow.
    const auto square = prev.checked_mul(prev);
    if (!square) return std::nullopt;
    const auto num = square->checked_add(*c);
    const auto twice_plus_b = (prev << 1).checked_add(*b);
    if (!num || !twice_plus_b) return std::nullopt;
    // Fails when 2t + b falls below D instead of wrapping.
    const auto den = twice_plus_b->checked_sub(d);
    if (!den) return std::nullopt;
    t = div_ceil_192(*num, *den);
    if (!t) return std::nullopt;

    const auto t_u64 = t->to_u64();
    const auto prev_u64 = prev.to_u64();
    if (!t_u64 || !prev_u64) return std::nullopt;
    if (abs_diff(*t_u64, *prev_u64) <= BALANCE_TOLERANCE) return *t_u64;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> stable_out_given_in(std::uint64_t amp,
                                                 std::span<const std::uint64_t> balances,
                                                 std::size_t i, std::size_t j,
                                                 std::uint64_t amount_in, std::uint64_t invariant) {
  std::vector<std::uint64_t> after(balances.begin(), balances.end());
  // An i outside the balances adds nothing here; stabble_stable_swap_quote rejects such an i
  // before calling.
  if (i < after.size()) {
    const auto added = math::checked_add(after[i], amount_in);
    if (!added) return std::nullopt;
    after[i] = *added;
  }
  if (j >= balances.size()) return std::nullopt;
  const std::uint64_t balance_out = balances[j];
  const auto solved = stable_balance_given_invariant(amp, after, invariant, balance_out);
  if (!solved || *solved >= balance_out) return std::nullopt;
  // One unit less than the fall: a fall of 1 gives 0, and no fall gives no result.
  return balance_out - *solved - 1;
}

std::optional<SwapResult> stabble_stable_swap_quote(const StablePool& pool, std::int64_t now,
                                                    std::size_t i, std::size_t j,
                                                    std::uint64_t amount,
                                                    std::uint64_t tier_value) {
  const auto amp = current_amp(pool, now);
  if (!amp) return std::nullopt;
  std::vector<std::uint64_t> balances;
  balances.reserve(pool.tokens.size());
  for (const PoolToken& token : pool.tokens) balances.push_back(token.balance);
  // The invariant comes from the balances before the swap; stable_out_given_in then solves the
  // output balance that keeps it once the input is added. Stored balances are used as they are,
  // and only the input amount is upscaled.
  const auto invariant = stable_invariant(*amp, balances);
  const auto fee = tiered_swap_fee(pool.swap_fee, tier_value);
  if (!invariant || !fee || i >= pool.tokens.size()) return std::nullopt;
  const auto amount_in = upscale_amount(pool.tokens[i].scaling(), amount);
  if (!amount_in) return std::nullopt;
  const auto out = stable_out_given_in(*amp, balances, i, j, *amount_in, *invariant);
  // j is checked again before tokens[j] is indexed, although stable_out_given_in already fails for
  // an out-of-range j.
  if (!out || j >= pool.tokens.size()) return std::nullopt;
  return take_output_fee(pool.tokens[j].scaling(), *out, *fee);
}

}  // namespace kestrom::pools::stabble
