/*
 * Decodes the Saber pool account, works out the ramped amplification, and prices a two-token
 * stable swap. saber_swap_to first computes the invariant D from the old reserves, then the
 * destination balance y that keeps D once the source holds its new amount. The difference is split
 * into the trade fee, the admin's share of that fee, and the user's payout. Every step goes
 * through checked arithmetic and KESTROM_TRY_OPT, so any overflow, zero divisor or negative
 * difference returns an empty optional at once.
 */
#include "pools/saber/swap.h"

#include "math/checked.h"
#include "solana/borsh.h"
#include "solana/program_error.h"

namespace kestrom::pools::saber {
namespace {

using math::checked_add;
using math::checked_div;
using math::checked_mul;
using math::checked_sub;
using math::U192;
using u128 = unsigned __int128;

// n in Ann = amp·n and in the D and y formulas.
constexpr std::uint64_t N_COINS = 2;

U192 wide(u128 v) {
  return U192(v);
}

// Convergence test for the Newton loops. Subtracting the smaller value from the larger means the
// wrapping subtraction never actually wraps.
bool within_one(const U192& a, const U192& b) {
  const U192 diff = a > b ? a.wrapping_sub(b) : b.wrapping_sub(a);
  return diff <= U192::one();
}

// a × b / c, in 64 bits while the product cannot overflow there, else in 128 bits; as the
// program splits it, including the one product (2^48 × 2^16) that overflows the 64-bit path.
std::optional<std::uint64_t> mul_div_imbalanced(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  constexpr std::uint64_t MAX_BIG = std::uint64_t{1} << 48;
  constexpr std::uint64_t MAX_SMALL = std::uint64_t{1} << 16;
  if (a > MAX_BIG || b > MAX_SMALL) {
    // The product of two u64 always fits in 128 bits. Only the quotient can exceed u64, when c is
    // small, and that case is rejected. If c is 0, checked_div gives no result.
    const u128 q = KESTROM_TRY_OPT(checked_div(u128{a} * b, u128{c}));
    if (q > ~std::uint64_t{0}) return std::nullopt;
    return static_cast<std::uint64_t>(q);
  }
  // Example: dy 10,000 × numerator 4 ÷ denominator 10,000 gives a fee of 4.
  return checked_div(KESTROM_TRY_OPT(checked_mul(a, b)), c);
}

// Reads one byte as a strict boolean: 0 is false, 1 is true, and any other value is an error that
// names the field.
Result<bool> flag(solana::BorshReader& r, std::string_view name) {
  const std::uint8_t v = KESTROM_TRY(r.u8());
  if (v > 1) return fail(solana::invalid_account_data(fmt::format("{} byte is {}", name, v)));
  return v == 1;
}

}  // namespace

// Only the first SWAP_INFO_LEN bytes are read; anything after them is ignored.
Result<SaberSwapInfo> decode_saber_swap_info(std::span<const std::uint8_t> data) {
  if (data.size() < SWAP_INFO_LEN)
    return fail(solana::invalid_account_data(
        fmt::format("Saber pool is {} bytes, expected {}", data.size(), SWAP_INFO_LEN)));
  solana::BorshReader r(data.first(SWAP_INFO_LEN));
  SaberSwapInfo info;
  info.initialized = KESTROM_TRY(flag(r, "initialized"));
  info.paused = KESTROM_TRY(flag(r, "paused"));
  info.nonce = KESTROM_TRY(r.u8());
  info.amp_initial = KESTROM_TRY(r.u64());
  info.amp_target = KESTROM_TRY(r.u64());
  info.ramp_start = KESTROM_TRY(r.i64());
  info.ramp_stop = KESTROM_TRY(r.i64());
  // The layout so far: flags at bytes 0 and 1, the nonce at 2, the amps at 3 and 11, and the ramp
  // times at 19 and 27. These 72 skipped bytes span 35 to 106.
  KESTROM_TRY(r.skip(8 + 32 + 32));  // admin change deadline, pending admin, admin
  // Seven 32-byte keys fill bytes 107 to 330. The eight u64 fee words then fill 331 to 394, which
  // ends exactly at 395.
  for (Pubkey* key : {&info.reserve_a, &info.reserve_b, &info.lp_mint, &info.mint_a, &info.mint_b,
                      &info.admin_fee_account_a, &info.admin_fee_account_b})
    *key = KESTROM_TRY(r.pubkey());
  for (std::uint64_t* word :
       {&info.fees.admin_trade_fee_numerator, &info.fees.admin_trade_fee_denominator,
        &info.fees.admin_withdraw_fee_numerator, &info.fees.admin_withdraw_fee_denominator,
        &info.fees.trade_fee_numerator, &info.fees.trade_fee_denominator,
        &info.fees.withdraw_fee_numerator, &info.fees.withdraw_fee_denominator})
    *word = KESTROM_TRY(r.u64());
  return info;
}

std::optional<std::uint64_t> ramp_amp(const SaberSwapInfo& info, std::int64_t now) {
  if (now >= info.ramp_stop) return info.amp_target;
  std::int64_t range;
  std::int64_t elapsed;
  // Both subtractions are overflow-checked. The range must be positive and the elapsed time
  // non-negative, so a stop before the start, or a now before the start, gives no result.
  if (__builtin_sub_overflow(info.ramp_stop, info.ramp_start, &range) ||
      __builtin_sub_overflow(now, info.ramp_start, &elapsed) || range <= 0 || elapsed < 0)
    return std::nullopt;
  const bool up = info.amp_target >= info.amp_initial;
  const std::uint64_t amp_range =
      up ? info.amp_target - info.amp_initial : info.amp_initial - info.amp_target;
  // The step is computed in 128 bits and truncated. Example: ramping from 100 to 200 over 1,000 to
  // 2,000, at 1,500 the step is 100·500/1000 = 50, giving 150. Ramping down from 200 to 100 at
  // 1,001 the step is 100·1/1000 = 0, so the amp stays 200.
  const u128 step = u128{amp_range} * static_cast<u128>(elapsed) / static_cast<u128>(range);
  if (step > ~std::uint64_t{0}) return std::nullopt;
  const auto step64 = static_cast<std::uint64_t>(step);
  return up ? checked_add(info.amp_initial, step64) : checked_sub(info.amp_initial, step64);
}

// Newton's method for D, starting from D = a + b. D_P = D³/(a·n·b·n) is taken in two divisions,
// and the next D is D·(D_P·n + Ann·S)/(D·(Ann−1) + D_P·(n+1)). Example: amp 100 with reserves
// 1,000,000 each gives D_P = 2,000,000 and next D = 2,000,000·404,000,000/(2,000,000·202) =
// 2,000,000, which settles in the first round.
std::optional<U192> saber_compute_d(std::uint64_t amp, std::uint64_t amount_a,
                                    std::uint64_t amount_b, int max_rounds) {
  const std::uint64_t sum = KESTROM_TRY_OPT(checked_add(amount_a, amount_b));
  // Returning early for an empty pool avoids dividing by a_n = 0. A pool with exactly one reserve
  // at zero still divides by zero and gets no result.
  if (sum == 0) return U192::zero();
  const U192 a_n = wide(KESTROM_TRY_OPT(checked_mul(amount_a, N_COINS)));
  const U192 b_n = wide(KESTROM_TRY_OPT(checked_mul(amount_b, N_COINS)));
  const std::uint64_t ann = KESTROM_TRY_OPT(checked_mul(amp, N_COINS));
  const u128 leverage = KESTROM_TRY_OPT(checked_mul(u128{sum}, u128{ann}));
  // With amp 0, Ann − 1 underflows, so an amp of 0 never yields a D.
  const U192 ann_minus_one = wide(KESTROM_TRY_OPT(checked_sub(ann, std::uint64_t{1})));

  U192 d = wide(sum);
  for (int round = 0; round < max_rounds; ++round) {
    U192 d_prod = KESTROM_TRY_OPT(checked_div(KESTROM_TRY_OPT(checked_mul(d, d)), a_n));
    d_prod = KESTROM_TRY_OPT(checked_div(KESTROM_TRY_OPT(checked_mul(d_prod, d)), b_n));
    const U192 numerator = KESTROM_TRY_OPT(
        checked_mul(d, KESTROM_TRY_OPT(checked_add(
                           KESTROM_TRY_OPT(checked_mul(d_prod, wide(N_COINS))), wide(leverage)))));
    const U192 denominator =
        KESTROM_TRY_OPT(checked_add(KESTROM_TRY_OPT(checked_mul(d, ann_minus_one)),
                                    KESTROM_TRY_OPT(checked_mul(d_prod, wide(N_COINS + 1)))));
    const U192 previous = d;
    d = KESTROM_TRY_OPT(checked_div(numerator, denominator));
    // The loop stops once two successive values differ by at most one; otherwise the value after
    // max_rounds is returned.
    if (within_one(d, previous)) break;
  }
  return d;
}

// Newton's method for y, starting from y = D. c = D³/(x·n·Ann·n) is split into two divisions, b =
// D/Ann + x, and each round sets y = (y² + c)/(2y + b − D). For amp 100, D 2,000,000 and x
// 1,010,000 it settles at 990,000.
std::optional<std::uint64_t> saber_compute_y(std::uint64_t amp, std::uint64_t x, const U192& d) {
  const std::uint64_t ann = KESTROM_TRY_OPT(checked_mul(amp, N_COINS));
  U192 c = KESTROM_TRY_OPT(checked_div(KESTROM_TRY_OPT(checked_mul(d, d)),
                                       wide(KESTROM_TRY_OPT(checked_mul(x, N_COINS)))));
  c = KESTROM_TRY_OPT(checked_div(KESTROM_TRY_OPT(checked_mul(c, d)),
                                  wide(KESTROM_TRY_OPT(checked_mul(ann, N_COINS)))));
  const U192 b = KESTROM_TRY_OPT(checked_add(KESTROM_TRY_OPT(checked_div(d, wide(ann))), wide(x)));

  U192 y = d;
  for (int round = 0; round < MAX_NEWTON_ROUNDS; ++round) {
    const U192 previous = y;
    const U192 numerator = KESTROM_TRY_OPT(checked_add(KESTROM_TRY_OPT(checked_mul(y, y)), c));
    const U192 denominator = KESTROM_TRY_OPT(
        checked_sub(KESTROM_TRY_OPT(checked_add(KESTROM_TRY_OPT(checked_mul(y, wide(2))), b)), d));
    y = KESTROM_TRY_OPT(checked_div(numerator, denominator));
    if (within_one(y, previous)) break;
  }
  // A y that does not fit in 64 bits gives no result.
  return y.to_u64();
}

std::optional<SaberSwapResult> saber_swap_to(std::uint64_t amp, std::uint64_t amount_in,
                                             std::uint64_t source_reserve,
                                             std::uint64_t destination_reserve,
                                             const SaberFees& fees) {
  // Overflow of the new source balance gives no result before any Newton work is done.
  const std::uint64_t new_source = KESTROM_TRY_OPT(checked_add(source_reserve, amount_in));
  const U192 d = KESTROM_TRY_OPT(saber_compute_d(amp, source_reserve, destination_reserve));
  const std::uint64_t y = KESTROM_TRY_OPT(saber_compute_y(amp, new_source, d));
  // A y above the destination reserve gives no result.
  const std::uint64_t dy = KESTROM_TRY_OPT(checked_sub(destination_reserve, y));
  const std::uint64_t fee =
      KESTROM_TRY_OPT(mul_div_imbalanced(dy, fees.trade_fee_numerator, fees.trade_fee_denominator));
  const std::uint64_t admin_fee = KESTROM_TRY_OPT(
      mul_div_imbalanced(fee, fees.admin_trade_fee_numerator, fees.admin_trade_fee_denominator));
  // Example: 10,000 in against 1,000,000 / 1,000,000 with a 4/10,000 fee and a 50/100 admin share
  // gives dy 10,000, fee 4, admin fee 2 and a payout of 9,996.
  const std::uint64_t swapped = KESTROM_TRY_OPT(checked_sub(dy, fee));
  // The pool must still cover the admin's part after paying the user.
  KESTROM_TRY_OPT(
      checked_sub(KESTROM_TRY_OPT(checked_sub(destination_reserve, swapped)), admin_fee));
  return SaberSwapResult{.amount_swapped = swapped, .fee = fee, .admin_fee = admin_fee};
}

}  // namespace kestrom::pools::saber
