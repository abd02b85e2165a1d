#pragma once
// The error list of the GAMMA pool program. Entry k has the number 6000 + k; the arithmetic
// returns the entry and shows it in the framework's error form.

#include <cstdint>
#include <expected>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::gamma {

enum class GammaError : std::uint8_t {
  NotApproved,
  InvalidOwner,
  EmptySupply,
  InvalidInput,
  IncorrectLpMint,
  ExceededSlippage,
  ZeroTradingTokens,
  NotSupportMint,
  InvalidVault,
  InitLpAmountTooLess,
  MathError,
  DynamicFeeIsNegative,
  MathOverflow,
  ClockError,
  InvalidFee,
  InvalidOpenTime,
  InvalidLpTokenAmount,
  InvalidRewardTime,
};

template <class T>
using GammaResult = std::expected<T, GammaError>;

inline std::unexpected<GammaError> fail(GammaError error) {
  return std::unexpected<GammaError>(error);
}

constexpr std::uint32_t error_number(GammaError error) {
  return 6000 + static_cast<std::uint32_t>(error);
}
std::string_view error_name(GammaError error);
std::string_view error_message(GammaError error);

// The framework's display form, carrying the name, the number and the message.
Error to_error(GammaError error);

}  // namespace kestrom::pools::gamma
