#pragma once
// The error list of the Dynamic Bonding Curve program: 44 codes numbered from 6000. Library
// failures are `Error` values in the framework's numbered-error form (name, number, message and,
// for the checks the program reports with their place, the source location).

#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::dynamic_bonding_curve {

enum class DbcErrorCode : std::uint8_t {
  MathOverflow,
  InvalidFee,
  ExceededSlippage,
  ExceedMaxFeeBps,
  InvalidAdmin,
  AmountIsZero,
  TypeCastFailed,
  InvalidActivationType,
  InvalidQuoteMint,
  InvalidCollectFeeMode,
  InvalidMigrationFeeOption,
  InvalidInput,
  NotEnoughLiquidity,
  PoolIsCompleted,
  PoolIsIncompleted,
  InvalidMigrationOption,
  InvalidTokenDecimals,
  InvalidTokenType,
  InvalidFeePercentage,
  InvalidQuoteThreshold,
  InvalidTokenSupply,
  InvalidCurve,
  NotPermitToDoThisAction,
  InvalidOwnerAccount,
  InvalidConfigAccount,
  SurplusHasBeenWithdraw,
  LeftoverHasBeenWithdraw,
  TotalBaseTokenExceedMaxSupply,
  UnsupportNativeMintToken2022,
  InsufficientLiquidityForMigration,
  MissingPoolConfigInRemainingAccount,
  InvalidVestingParameters,
  InvalidLeftoverAddress,
  SwapAmountIsOverAThreshold,
  InvalidFeeScheduler,
  InvalidCreatorTradingFeePercentage,
  InvalidNewCreator,
  InvalidTokenUpdateAuthorityOption,
  InvalidAccount,
  InvalidMigratorFeePercentage,
  MigrationFeeHasBeenWithdraw,
  InvalidBaseFeeMode,
  InvalidFeeRateLimiter,
  FailToValidateSingleSwapInstruction,
};

inline constexpr std::size_t DBC_ERROR_CODE_COUNT = 44;

template <class T>
using DbcResult = Result<T>;

std::string_view dbc_error_name(DbcErrorCode code);
std::string_view dbc_error_message(DbcErrorCode code);
inline constexpr std::uint32_t dbc_error_number(DbcErrorCode code) {
  return 6000 + static_cast<std::uint32_t>(code);
}

Error dbc_error(DbcErrorCode code);
// The code of `index` (0 to 43); an index out of range gives nothing.
std::optional<Error> dbc_error_from_index(std::size_t index);
// The error of a check that reports its place.
Error dbc_error_at(DbcErrorCode code, std::source_location where = std::source_location::current());

inline std::unexpected<Error> dbc_fail(DbcErrorCode code) {
  return std::unexpected<Error>(dbc_error(code));
}
inline std::unexpected<Error> dbc_fail_at(
    DbcErrorCode code, std::source_location where = std::source_location::current()) {
  return std::unexpected<Error>(dbc_error_at(code, where));
}

// A guarded arithmetic step that overflowed, underflowed or divided by zero: logs
// "Math error thrown at file:line" under the module's target, then fails with MathOverflow.
std::unexpected<Error> dbc_math_overflow(
    std::source_location where = std::source_location::current());

bool is_dbc_error(const Error& error, DbcErrorCode code);

}  // namespace kestrom::pools::dynamic_bonding_curve
