#pragma once
// The Saber stable-swap program: its 395-byte pool account, the amplification that ramps linearly
// between two values over time, and the two-token swap exactly as the program pays it (invariant
// and new balance in 192-bit arithmetic, up to 256 Newton rounds; the trade fee rounded down off
// the output, the admin's share a part of that fee). Every overflow, zero divisor or negative
// difference is "no result".

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "math/wide_uint.h"
#include "solana/pubkey.h"

namespace kestrom::pools::saber {

using solana::Pubkey;

inline constexpr std::size_t SWAP_INFO_LEN = 395;

// The eight fee words of the pool, in account order.
struct SaberFees {
  std::uint64_t admin_trade_fee_numerator = 0;
  std::uint64_t admin_trade_fee_denominator = 0;
  std::uint64_t admin_withdraw_fee_numerator = 0;
  std::uint64_t admin_withdraw_fee_denominator = 0;
  std::uint64_t trade_fee_numerator = 0;
  std::uint64_t trade_fee_denominator = 0;
  std::uint64_t withdraw_fee_numerator = 0;
  std::uint64_t withdraw_fee_denominator = 0;

  friend bool operator==(const SaberFees&, const SaberFees&) = default;
};

struct SaberSwapInfo {
  bool initialized = false;
  bool paused = false;
  std::uint8_t nonce = 0;
  std::uint64_t amp_initial = 0;
  std::uint64_t amp_target = 0;
  std::int64_t ramp_start = 0;
  std::int64_t ramp_stop = 0;
  Pubkey reserve_a;
  Pubkey reserve_b;
  Pubkey lp_mint;
  Pubkey mint_a;
  Pubkey mint_b;
  Pubkey admin_fee_account_a;
  Pubkey admin_fee_account_b;
  SaberFees fees;
};

// Reads the first 395 bytes (the caller checks the length); a flag byte above 1 is invalid
// account data.
Result<SaberSwapInfo> decode_saber_swap_info(std::span<const std::uint8_t> data);

// The amplification at Unix time `now`: the target from the ramp's stop on (also for a pool
// without a ramp, whose stop is 0), else the linear step from the initial value, rounded toward
// the initial value. No result before the ramp's start or for an empty or overflowing ramp.
std::optional<std::uint64_t> ramp_amp(const SaberSwapInfo& info, std::int64_t now);

// Newton rounds the program allows the invariant and the new balance; an iteration that has not
// settled by then keeps its last value.
inline constexpr int MAX_NEWTON_ROUNDS = 256;

// D of two reserves; 0 for an empty pool.
std::optional<math::U192> saber_compute_d(std::uint64_t amp, std::uint64_t amount_a,
                                          std::uint64_t amount_b,
                                          int max_rounds = MAX_NEWTON_ROUNDS);

// The balance of the other token that keeps D once this one holds x.
std::optional<std::uint64_t> saber_compute_y(std::uint64_t amp, std::uint64_t x,
                                             const math::U192& d);

struct SaberSwapResult {
  std::uint64_t amount_swapped = 0;  // paid to the user
  std::uint64_t fee = 0;             // the trade fee kept off the output
  std::uint64_t admin_fee = 0;       // the admin's part of the fee, sent to its fee account

  friend bool operator==(const SaberSwapResult&, const SaberSwapResult&) = default;
};

std::optional<SaberSwapResult> saber_swap_to(std::uint64_t amp, std::uint64_t amount_in,
                                             std::uint64_t source_reserve,
                                             std::uint64_t destination_reserve,
                                             const SaberFees& fees);

}  // namespace kestrom::pools::saber
