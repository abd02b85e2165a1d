#pragma once
// The error list of the DAMM v2 pool program. Entry k has the number 6000 + k; the pool
// arithmetic returns the entry and the adapter shows it in the framework's error form.

#include <cstdint>
#include <expected>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::cp_amm {

enum class CpAmmError : std::uint8_t {
  MathOverflow,
  InvalidFee,
  ExceededSlippage,
  PoolDisabled,
  ExceedMaxFeeBps,
  InvalidAdmin,
  AmountIsZero,
  TypeCastFailed,
  UnableToModifyActivationPoint,
  InvalidAuthorityToCreateThePool,
  InvalidActivationType,
  InvalidActivationPoint,
  InvalidQuoteMint,
  InvalidFeeCurve,
  InvalidPriceRange,
  PriceRangeViolation,
  InvalidParameters,
  InvalidCollectFeeMode,
  InvalidInput,
  CannotCreateTokenBadgeOnSupportedMint,
  InvalidTokenBadge,
  InvalidMinimumLiquidity,
  InvalidVestingInfo,
  InsufficientLiquidity,
  InvalidVestingAccount,
  InvalidPoolStatus,
  UnsupportNativeMintToken2022,
  InvalidRewardIndex,
  InvalidRewardDuration,
  RewardInitialized,
  RewardUninitialized,
  InvalidRewardVault,
  MustWithdrawnIneligibleReward,
  IdenticalRewardDuration,
  RewardCampaignInProgress,
  IdenticalFunder,
  InvalidFunder,
  RewardNotEnded,
  FeeInverseIsIncorrect,
};

template <class T>
using CpAmmResult = std::expected<T, CpAmmError>;

inline std::unexpected<CpAmmError> fail(CpAmmError error) {
  return std::unexpected<CpAmmError>(error);
}

constexpr std::uint32_t error_number(CpAmmError error) {
  return 6000 + static_cast<std::uint32_t>(error);
}
std::string_view error_name(CpAmmError error);
std::string_view error_message(CpAmmError error);

// The framework's display form, carrying the name, the number and the message.
Error to_error(CpAmmError error);

}  // namespace kestrom::pools::cp_amm
