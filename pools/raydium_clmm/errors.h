#pragma once
// The error table of the Raydium CLMM program: 44 codes numbered from 6000, and the two
// comparison failures (2505: a required "greater than", 2506: a required "greater or equal")
// that carry the compared values. Errors of the CLMM arithmetic are `Error` values whose message
// is the code's message and whose typed detail names the code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"

namespace kestrom::pools::raydium_clmm {

enum class RaydiumClmmErrorCode : std::uint8_t {
  LOK,
  NotApproved,
  InvalidUpdateConfigFlag,
  AccountLack,
  ClosePositionErr,
  ZeroMintAmount,
  InvaildTickIndex,
  TickInvaildOrder,
  TickLowerOverflow,
  TickUpperOverflow,
  TickAndSpacingNotMatch,
  InvaildTickArray,
  InvalidTickArrayBoundary,
  SqrtPriceLimitOverflow,
  SqrtPriceX64,
  LiquiditySubValueErr,
  LiquidityAddValueErr,
  InvaildLiquidity,
  ForbidBothZeroForSupplyLiquidity,
  LiquidityInsufficient,
  TransactionTooOld,
  PriceSlippageCheck,
  TooLittleOutputReceived,
  TooMuchInputPaid,
  ZeroAmountSpecified,
  InvalidInputPoolVault,
  TooSmallInputOrOutputAmount,
  NotEnoughTickArrayAccount,
  InvalidFirstTickArrayAccount,
  InvalidRewardIndex,
  FullRewardInfo,
  RewardTokenAlreadyInUse,
  ExceptPoolVaultMint,
  InvalidRewardInitParam,
  InvalidRewardDesiredAmount,
  InvalidRewardInputAccountNumber,
  InvalidRewardPeriod,
  NotApproveUpdateRewardEmissiones,
  UnInitializedRewardInfo,
  NotSupportMint,
  MissingTickArrayBitmapExtensionAccount,
  InsufficientLiquidityForDirection,
  MaxTokenOverflow,
  CalculateOverflow,
};

inline constexpr std::size_t RAYDIUM_CLMM_ERROR_CODE_COUNT = 44;
inline constexpr std::uint32_t REQUIRE_GT_VIOLATED = 2505;
inline constexpr std::uint32_t REQUIRE_GTE_VIOLATED = 2506;

std::string_view clmm_error_name(RaydiumClmmErrorCode code);
std::string_view clmm_error_message(RaydiumClmmErrorCode code);
inline constexpr std::uint32_t clmm_error_number(RaydiumClmmErrorCode code) {
  return 6000 + static_cast<std::uint32_t>(code);
}

// The typed detail of a CLMM error: a program code, or one of the two comparison failures
// (`code` absent, `number` 2505 or 2506).
struct RaydiumClmmError final : ErrorDetail {
  std::optional<RaydiumClmmErrorCode> code;
  std::uint32_t number = 0;

  static const RaydiumClmmError* of(const Error& error) { return error.detail<RaydiumClmmError>(); }
};

Error clmm_error(RaydiumClmmErrorCode code);
// A code raised by a comparison: the message ends with " (left vs right)".
Error clmm_error(RaydiumClmmErrorCode code, std::string_view left, std::string_view right);
// The comparison failures: "A require_gt expression was violated (left vs right)" and the
// same with require_gte.
Error clmm_require_error(std::uint32_t number, std::string_view left, std::string_view right);

using ::kestrom::fail;

// A failed result carrying the code: `return fail(RaydiumClmmErrorCode::SqrtPriceX64);`
inline std::unexpected<Error> fail(RaydiumClmmErrorCode code) {
  return std::unexpected<Error>(clmm_error(code));
}

// Whether `error` carries the code.
bool is_clmm_error(const Error& error, RaydiumClmmErrorCode code);

}  // namespace kestrom::pools::raydium_clmm
