#pragma once
// The errors of the Infinity pool: the controller program's enumeration (codes 0 to 36), the SOL
// value calculator programs' codes (1000 to 1007), the quote arithmetic's unit math error and the
// calculators' custom program error 696969. They travel as the pool interface's error, whose
// message is the display text; the typed value rides along as the error's detail.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::sanctum_infinity {

enum class SControllerError : std::uint32_t {
  InvalidPoolStateData = 0,
  InvalidLstStateListData = 1,
  InvalidDisablePoolAuthorityListData = 2,
  InvalidRebalanceRecordData = 3,
  MathError = 4,
  PoolRebalancing = 5,
  PoolDisabled = 6,
  PoolEnabled = 7,
  InvalidLstIndex = 8,
  InvalidReserves = 9,
  IncorrectSolValueCalculator = 10,
  FaultySolValueCalculator = 11,
  IncorrectLstStateList = 12,
  IncorrectPoolState = 13,
  LstInputDisabled = 14,
  NoSucceedingEndRebalance = 15,
  IncorrectRebalanceRecord = 16,
  PoolNotRebalancing = 17,
  PoolWouldLoseSolValue = 18,
  LstStillHasValue = 19,
  IncorrectPricingProgram = 20,
  SlippageToleranceExceeded = 21,
  NotEnoughLiquidity = 22,
  IndexTooLarge = 23,
  InvalidDisablePoolAuthorityIndex = 24,
  UnauthorizedDisablePoolAuthoritySigner = 25,
  InvalidDisablePoolAuthority = 26,
  UnauthorizedSetRebalanceAuthoritySigner = 27,
  IncorrectDisablePoolAuthorityList = 28,
  FeeTooHigh = 29,
  NotEnoughFees = 30,
  ZeroValue = 31,
  FaultyPricingProgram = 32,
  IncorrectLpMintInitialization = 33,
  DuplicateLst = 34,
  SwapSameLst = 35,
  DuplicateDisablePoolAuthority = 36,
};

// The program's message ("Pool is currently enabled " keeps its trailing blank).
std::string_view display_text(SControllerError error);
// The variant name.
std::string_view debug_text(SControllerError error);
inline std::uint32_t code(SControllerError error) {
  return static_cast<std::uint32_t>(error);
}

struct SControllerErrorDetail : ErrorDetail {
  explicit SControllerErrorDetail(SControllerError e) : error(e) {}
  SControllerError error;
};
Error to_error(SControllerError error);

// The SOL value calculator programs' shared error codes.
enum class CalculatorError : std::uint16_t {
  UnexpectedProgramUpgrade = 1000,
  WrongPoolAccountType = 1001,
  StateAlreadyInitialized = 1002,
  WrongPoolProgram = 1003,
  WrongCalculatorStatePda = 1004,
  InvalidCalculatorStateData = 1005,
  InvalidStakePoolProgramData = 1006,
  MathError = 1007,
};

std::string_view display_text(CalculatorError error);
std::string_view debug_text(CalculatorError error);
inline std::uint16_t code(CalculatorError error) {
  return static_cast<std::uint16_t>(error);
}

struct CalculatorErrorDetail : ErrorDetail {
  explicit CalculatorErrorDetail(CalculatorError e) : error(e) {}
  CalculatorError error;
};
Error to_error(CalculatorError error);

// The quote arithmetic's unit math error: "MathError", unlike the controller's "Math error".
struct MathErrorDetail : ErrorDetail {};
inline constexpr std::string_view MATH_ERROR_TEXT = "MathError";
Error math_error();

// A calculator conversion that overflows or meets an out-of-range fee or an empty pool fails with
// the chain's custom program error 696969, shown as the chain library prints it.
inline constexpr std::uint32_t CALCULATOR_MATH_ERROR_CODE = 696969;
inline constexpr std::string_view CALCULATOR_MATH_ERROR_TEXT = "Custom program error: 0xaa289";
struct CustomProgramErrorDetail : ErrorDetail {
  explicit CustomProgramErrorDetail(std::uint32_t c) : code(c) {}
  std::uint32_t code;
};
Error calculator_math_error();

}  // namespace kestrom::pools::sanctum_infinity
