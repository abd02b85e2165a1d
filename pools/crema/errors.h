/*
 * Declares the Crema error codes, their name and message lookups, and the CremaError detail that
 * ties a code to a base Error. The fail(code) overload wraps crema_error in std::unexpected, so a
 * function returning Result can return a code directly.
 */
#pragma once
// The error codes of the Crema concentrated-liquidity library: 44 codes, each shown by its
// message alone.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::crema {

// Values run from 0 to 43 in declaration order and index the text table in errors.cpp, so
// reordering codes would attach the wrong texts.
enum class CremaErrorCode : std::uint8_t {
  LOK,
  NumberCastError,
  ZeroMintAmount,
  IntegerDowncastOverflow,
  MultiplicationOverflow,
  DivisorIsZero,
  TokenAmountMinSubceeded,
  TokenAmountMaxExceeded,
  SqrtPriceOutOfBounds,
  ProtocolFeeRateIllegal,
  FeeRateIllegal,
  TokenMintPairIllgal,
  TickArrayStartIndexIllegal,
  InvalidTickSpacing,
  InvalidTickIndex,
  InvalidTickArrayAccount,
  PositionIsNotEmpty,
  InvalidTokenAccountOwner,
  TickNotFound,
  TickNotInArray,
  InvalidTokenAccount,
  InvalidMint,
  InvalidAuthority,
  PositionAndClmmpoolNotMatch,
  PositionIllegal,
  InvalidDeltaLiquidity,
  ConfigAndPoolNotMatch,
  WrongSqrtPriceLimit,
  TickArrayNotFound,
  InvalidTickArrayIndex,
  NextTickNotFound,
  FeeGrowthIllegal,
  LiquidityOverflow,
  LiquidityUnderflow,
  RemainerAmountUnderflow,
  SwapAmountInOverflow,
  SwapAmountOutOverflow,
  SwapFeeAmountOverflow,
  InvalidTime,
  AmountInAboveMaximumLimit,
  AmountOutBelowMaximumLimit,
  InvalidAmountInput,
  InvalidFixedTokenType,
  MathError,
};

// This count is not derived from the enum, so adding a code means raising it as well.
inline constexpr std::size_t CREMA_ERROR_CODE_COUNT = 44;

std::string_view crema_error_name(CremaErrorCode code);
std::string_view crema_error_message(CremaErrorCode code);

// The typed detail of a Crema error.
struct CremaError final : ErrorDetail {
  CremaErrorCode code = CremaErrorCode::LOK;
  static const CremaError* of(const Error& error) { return error.detail<CremaError>(); }
};

Error crema_error(CremaErrorCode code);

// The code of `error`, if it is a Crema error.
inline std::optional<CremaErrorCode> crema_error_code_of(const Error& error) {
  const auto* e = CremaError::of(error);
  return e ? std::optional(e->code) : std::nullopt;
}

using ::kestrom::fail;
inline std::unexpected<Error> fail(CremaErrorCode code) {
  return std::unexpected<Error>(crema_error(code));
}

}  // namespace kestrom::pools::crema
