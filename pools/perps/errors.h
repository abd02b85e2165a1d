#pragma once
// The perpetuals program's error codes: numbers 6000 on, each with its name and message. An
// error carries its code and the place it was raised as a typed detail; its text shows the name,
// number and message.

#include <cstdint>
#include <source_location>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::perps {

enum class PerpetualsErrorCode : std::uint32_t {
  MathOverflow,
  UnsupportedOracle,
  InvalidOracleAccount,
  StaleOraclePrice,
  InvalidOraclePrice,
  InvalidEnvironment,
  InvalidCollateralAccount,
  InvalidCollateralAmount,
  CollateralSlippage,
  InvalidPositionState,
  InvalidPerpetualsConfig,
  InvalidPoolConfig,
  InvalidInstruction,
  InvalidCustodyConfig,
  InvalidCustodyBalance,
  InvalidArgument,
  InvalidPositionRequest,
  InvalidPositionRequestInputAta,
  InvalidMint,
  InsufficientTokenAmount,
  InsufficientAmountReturned,
  MaxPriceSlippage,
  MaxLeverage,
  CustodyAmountLimit,
  PoolAmountLimit,
  PersonalPoolAmountLimit,
  UnsupportedToken,
  InstructionNotAllowed,
  KestromProgramMismatch,
  ProgramMismatch,
  AddressMismatch,
  KeeperATAMissing,
  SwapAmountMismatch,
  CPINotAllowed,
  InvalidKeeper,
  ExceedExecutionPeriod,
  InvalidRequestType,
  InvalidTriggerPrice,
  TriggerPriceSlippage,
  MissingTriggerPrice,
  MissingPriceSlippage,
  InvalidPriceCalcMode,
  RequestUpdatedTooRecent,
  ExceedTokenWeightage,
  OraclePublishTimeTooEarly,
  PullOraclePublishTimeTooEarly,
  StalePullOraclePrice,
  InvalidPullOraclePrice,
  PullOracleNotVerified,
  PriceDiffTooLarge,
  InvalidWrenloOraclePrice,
  InvalidRequestTime,
  PositionUpdatedTooRecent,
  LedgerTokenAccountDoesNotMatch,
  InvalidTokenLedger,
  OraclePriceDifferenceTooLarge,
};

inline constexpr std::size_t PERPETUALS_ERROR_CODE_COUNT = 56;

std::string_view perpetuals_error_name(PerpetualsErrorCode code);
// The program's message; for the codes this system never raises, the name.
std::string_view perpetuals_error_message(PerpetualsErrorCode code);
inline constexpr std::uint32_t perpetuals_error_number(PerpetualsErrorCode code) {
  return 6000 + static_cast<std::uint32_t>(code);
}

struct PerpetualsError final : ErrorDetail {
  PerpetualsErrorCode code{};
  std::string_view file;
  std::uint32_t line = 0;

  static const PerpetualsError* of(const Error& error) { return error.detail<PerpetualsError>(); }
};

// "Error Code: <name>. Error Number: <number>. Error Message: <message>."
Error perpetuals_error(PerpetualsErrorCode code,
                       std::source_location where = std::source_location::current());

inline std::unexpected<Error> fail(PerpetualsErrorCode code,
                                   std::source_location where = std::source_location::current()) {
  return std::unexpected<Error>(perpetuals_error(code, where));
}

bool is_perpetuals_error(const Error& error, PerpetualsErrorCode code);

}  // namespace kestrom::pools::perps
