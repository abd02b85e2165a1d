#pragma once
// The error table of the Whirlpool program (shared by its Cropper fork): 65 codes numbered from
// 6000. Errors of the Whirlpool arithmetic are `Error` values whose message is the code's message
// and whose typed detail names the code.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::whirlpool {

enum class WhirlpoolErrorCode : std::uint8_t {
  InvalidEnum,
  InvalidStartTick,
  TickArrayExistInPool,
  TickArrayIndexOutofBounds,
  InvalidTickSpacing,
  ClosePositionNotEmpty,
  DivideByZero,
  NumberCastError,
  NumberDownCastError,
  TickNotFound,
  InvalidTickIndex,
  SqrtPriceOutOfBounds,
  LiquidityZero,
  LiquidityTooHigh,
  LiquidityOverflow,
  LiquidityUnderflow,
  LiquidityNetError,
  TokenMaxExceeded,
  TokenMinSubceeded,
  MissingOrInvalidDelegate,
  InvalidPositionTokenAmount,
  InvalidTimestampConversion,
  InvalidTimestamp,
  InvalidTickArraySequence,
  InvalidTokenMintOrder,
  RewardNotInitialized,
  InvalidRewardIndex,
  RewardVaultAmountInsufficient,
  FeeRateMaxExceeded,
  ProtocolFeeRateMaxExceeded,
  MultiplicationShiftRightOverflow,
  MulDivOverflow,
  MulDivInvalidInput,
  MultiplicationOverflow,
  InvalidSqrtPriceLimitDirection,
  ZeroTradableAmount,
  AmountOutBelowMinimum,
  AmountInAboveMaximum,
  TickArraySequenceInvalidIndex,
  AmountCalcOverflow,
  AmountRemainingOverflow,
  InvalidIntermediaryMint,
  DuplicateTwoHopPool,
  InvalidBundleIndex,
  BundledPositionAlreadyOpened,
  BundledPositionAlreadyClosed,
  PositionBundleNotDeletable,
  UnsupportedTokenMint,
  RemainingAccountsInvalidSlice,
  RemainingAccountsInsufficient,
  NoExtraAccountsForTransferHook,
  IntermediateTokenAmountMismatch,
  TransferFeeCalculationError,
  RemainingAccountsDuplicatedAccountsType,
  FullRangeOnlyPool,
  TooManySupplementalTickArrays,
  DifferentWhirlpoolTickArrayAccount,
  PartialFillError,
  PositionNotLockable,
  OperationNotAllowedOnLockedPosition,
  SameTickRangeNotAllowed,
  InvalidAdaptiveFeeConstants,
  InvalidFeeTierIndex,
  InvalidTradeEnableTimestamp,
  TradeIsNotEnabled,
};

inline constexpr std::size_t WHIRLPOOL_ERROR_CODE_COUNT = 65;

std::string_view whirlpool_error_name(WhirlpoolErrorCode code);
std::string_view whirlpool_error_message(WhirlpoolErrorCode code);
inline constexpr std::uint32_t whirlpool_error_number(WhirlpoolErrorCode code) {
  return 6000 + static_cast<std::uint32_t>(code);
}

// The typed detail of a Whirlpool error.
struct WhirlpoolError final : ErrorDetail {
  WhirlpoolErrorCode code = WhirlpoolErrorCode::InvalidEnum;

  std::string_view name() const { return whirlpool_error_name(code); }
  std::uint32_t number() const { return whirlpool_error_number(code); }
  // The code of `error`, or null when it came from elsewhere.
  static const WhirlpoolError* of(const Error& error) { return error.detail<WhirlpoolError>(); }
};

Error whirlpool_error(WhirlpoolErrorCode code);

using ::kestrom::fail;

// A failed result carrying the code: `return fail(WhirlpoolErrorCode::DivideByZero);`
inline std::unexpected<Error> fail(WhirlpoolErrorCode code) {
  return std::unexpected<Error>(whirlpool_error(code));
}

}  // namespace kestrom::pools::whirlpool
