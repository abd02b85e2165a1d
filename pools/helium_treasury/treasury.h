#pragma once
// The Helium treasury-management and windowed circuit-breaker accounts, the redemption curve
// R × (1 − ((S − A) / S)^(k + 1)) evaluated in `Precise` steps, and the breaker's sliding-window
// limit on what may leave the treasury.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "pools/helium_treasury/precise_number.h"
#include "solana/pubkey.h"

namespace kestrom::pools::helium_treasury {

using solana::Pubkey;

// The circuit-breaker program and its account of a treasury.
inline constexpr Pubkey CIRCUIT_BREAKER_PROGRAM_ID =
    Pubkey::from_str_unchecked("circAbx64bbsscPbQzZAUvuXpHqrCe6fLMzc2uKXz9g");
Pubkey windowed_breaker_address(const Pubkey& treasury);

struct TreasuryManagementState {
  Pubkey reserve_mint;  // paid out
  Pubkey supply_mint;   // redeemed
  Pubkey treasury;      // token account holding the reserve
  u128 k = 0;           // curve exponent with 12 decimal places
  std::int64_t freeze_unix_time = 0;

  friend bool operator==(const TreasuryManagementState&, const TreasuryManagementState&) = default;
};

struct WindowedBreakerState {
  std::uint64_t window_length = 0;  // seconds
  std::uint8_t limit_kind = 0;      // 0: fraction of the balance (2^64 − 1 = all); 1: absolute
  std::uint64_t limit_value = 0;
  std::uint64_t window_total = 0;
  std::int64_t window_time = 0;

  friend bool operator==(const WindowedBreakerState&, const WindowedBreakerState&) = default;
};

struct BreakerWindow {
  std::uint64_t total = 0;
  std::int64_t time = 0;

  friend bool operator==(const BreakerWindow&, const BreakerWindow&) = default;
};

// Both read the bytes after the 8-byte discriminator.
Result<TreasuryManagementState> decode_helium_treasury_state(std::span<const std::uint8_t> body);
Result<WindowedBreakerState> decode_helium_secondary_state(std::span<const std::uint8_t> body);

// The payout for `amount` of `supply` from `reserve` (whole tokens); k_scaled is k × 10^6.
std::optional<Precise> helium_treasury_curve(const Precise& k_scaled, const Precise& amount,
                                             const Precise& reserve, const Precise& supply);

// The window after `amount` leaves a treasury holding `balance` at `now`: the previous total
// decays linearly over the window length; "ArithmeticError" or "CircuitBreakerTriggered".
Result<BreakerWindow> helium_windowed_breaker_check(const WindowedBreakerState& breaker,
                                                    std::uint64_t amount, std::uint64_t balance,
                                                    std::int64_t now);

}  // namespace kestrom::pools::helium_treasury
