#pragma once
// One exact-in swap on a DAMM v2 pool as the program computes it: the pool must be enabled and
// activated, the volatility references are refreshed, the trading fee is taken from the input or
// the output by the fee-collection mode, and the sqrt price moves along the bounded curve.

#include <cstdint>

#include "pools/cp_amm/curve.h"
#include "pools/cp_amm/fees.h"
#include "pools/cp_amm/pool.h"

namespace kestrom::pools::cp_amm {

struct ActivationState {
  std::uint64_t start_point = 0;
  std::uint64_t now_point = 0;  // the slot or the unix time, by the pool's activation kind
  bool enabled = false;         // pool status 0
};

struct SwapOutcome {
  std::uint64_t amount_out = 0;
  u128 new_sqrt_price = 0;
  std::uint64_t liquidity_fee = 0;
  std::uint64_t protocol_part = 0;
  std::uint64_t partner_part = 0;
  std::uint64_t referral_part = 0;

  friend bool operator==(const SwapOutcome&, const SwapOutcome&) = default;
};

struct CpAmmQuote {
  Pubkey fee_mint;
  u128 fee_rate_bps = 0;  // at most 5,000
  std::uint64_t amount_out = 0;
  // Liquidity fee and protocol part; the partner and referral parts are left out.
  std::uint64_t fee_amount = 0;
  // The whole trading fee, every share included.
  std::uint64_t trading_fee = 0;
  u128 new_sqrt_price = 0;

  friend bool operator==(const CpAmmQuote&, const CpAmmQuote&) = default;
};

CpAmmResult<ActivationState> activation_state(const CpAmmPool& pool, std::uint64_t slot,
                                              std::uint64_t unix_timestamp);
bool swap_allowed(const ActivationState& state);

CpAmmResult<SwapOutcome> swap_outcome(const CpAmmPool& pool, std::uint64_t amount_in,
                                      const FeeSide& side, bool b_to_a, std::uint64_t now_point);

// `amount_in` is what reaches the pool (after the input mint's transfer fee); a_to_b is true
// when token A is paid in.
CpAmmResult<CpAmmQuote> cp_amm_swap_quote(const CpAmmPool& pool, std::uint64_t amount_in,
                                          std::uint64_t slot, std::uint64_t unix_timestamp,
                                          bool a_to_b);

}  // namespace kestrom::pools::cp_amm
