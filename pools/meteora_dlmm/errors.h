#pragma once
// The error table of the Meteora DLMM program: 59 codes numbered from 6000. Errors of the bin
// arithmetic and bitmap searches are `Error` values whose message is the code's message and whose
// typed detail names the code and, for the checks that the program reports with their place,
// the source location of the check.

#include <cstdint>
#include <source_location>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::meteora_dlmm {

enum class LiquidityBinErrorCode : std::uint8_t {
  InvalidStartBinIndex,
  InvalidBinId,
  InvalidInput,
  ExceededAmountSlippageTolerance,
  ExceededBinSlippageTolerance,
  CompositionFactorFlawed,
  NonPresetBinStep,
  ZeroLiquidity,
  InvalidPosition,
  BinArrayNotFound,
  InvalidTokenMint,
  InvalidAccountForSingleDeposit,
  PairInsufficientLiquidity,
  InvalidFeeOwner,
  InvalidFeeWithdrawAmount,
  InvalidAdmin,
  IdenticalFeeOwner,
  InvalidBps,
  MathOverflow,
  TypeCastFailed,
  InvalidRewardIndex,
  InvalidRewardDuration,
  RewardInitialized,
  RewardUninitialized,
  IdenticalFunder,
  RewardCampaignInProgress,
  IdenticalRewardDuration,
  InvalidBinArray,
  NonContinuousBinArrays,
  InvalidRewardVault,
  NonEmptyPosition,
  UnauthorizedAccess,
  InvalidFeeParameter,
  MissingOracle,
  InsufficientSample,
  InvalidLookupTimestamp,
  BitmapExtensionAccountIsNotProvided,
  CannotFindNonZeroLiquidityBinArrayId,
  BinIdOutOfBound,
  InsufficientOutAmount,
  InvalidPositionWidth,
  ExcessiveFeeUpdate,
  PoolDisabled,
  InvalidPoolType,
  ExceedMaxWhitelist,
  InvalidIndex,
  RewardNotEnded,
  MustWithdrawnIneligibleReward,
  UnauthorizedAddress,
  OperatorsAreTheSame,
  WithdrawToWrongTokenAccount,
  WrongRentReceiver,
  AlreadyPassActivationPoint,
  ExceedMaxSwappedAmount,
  InvalidStrategyParameters,
  LiquidityLocked,
  BinRangeIsNotEmpty,
  NotExactAmountOut,
  InvalidActivationType,
};

inline constexpr std::size_t LIQUIDITY_BIN_ERROR_CODE_COUNT = 59;

std::string_view liquidity_bin_error_name(LiquidityBinErrorCode code);
std::string_view liquidity_bin_error_message(LiquidityBinErrorCode code);
inline constexpr std::uint32_t liquidity_bin_error_number(LiquidityBinErrorCode code) {
  return 6000 + static_cast<std::uint32_t>(code);
}

// The typed detail: the code and, for located checks, the file and line (empty file otherwise).
struct LiquidityBinError final : ErrorDetail {
  LiquidityBinErrorCode code{};
  std::string_view file;
  std::uint32_t line = 0;

  static const LiquidityBinError* of(const Error& error) {
    return error.detail<LiquidityBinError>();
  }
};

Error liquidity_bin_error(LiquidityBinErrorCode code);
// The error of a check that reports its place: the message ends with " (file:line)".
Error liquidity_bin_error_at(LiquidityBinErrorCode code,
                             std::source_location where = std::source_location::current());

using ::kestrom::fail;

inline std::unexpected<Error> fail(LiquidityBinErrorCode code) {
  return std::unexpected<Error>(liquidity_bin_error(code));
}
inline std::unexpected<Error> fail_at(
    LiquidityBinErrorCode code, std::source_location where = std::source_location::current()) {
  return std::unexpected<Error>(liquidity_bin_error_at(code, where));
}

// A checked arithmetic overflow: MathOverflow, after writing "Math error thrown at file:line" to
// the log at debug level under the module's target (the program prints it on every such failure).
std::unexpected<Error> math_overflow(std::source_location where = std::source_location::current());

bool is_liquidity_bin_error(const Error& error, LiquidityBinErrorCode code);

}  // namespace kestrom::pools::meteora_dlmm
