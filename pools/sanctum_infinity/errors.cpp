/*
 * Turns each error enumeration value into its variant name and display text by table lookup, and
 * wraps the display text into the pool interface's Error with the typed value as detail.
 * Controller values index their table directly, while calculator values are first shifted down by
 * 1000. math_error and calculator_math_error build fixed-text errors whose details carry no
 * enumeration value.
 */
#include "pools/sanctum_infinity/errors.h"

#include <array>
#include <memory>
#include <string>

namespace kestrom::pools::sanctum_infinity {
namespace {

struct Texts {
  std::string_view name;
  std::string_view text;
};

// Entries sit in code order, so the index equals the SControllerError value, from 0 to 36.
// Inserting or reordering one would shift every message after it.
constexpr std::array<Texts, 37> kController = {{
    {"InvalidPoolStateData", "Invalid pool state data"},
    {"InvalidLstStateListData", "Invalid lst state data"},
    {"InvalidDisablePoolAuthorityListData", "Invalid disable pool authority list data"},
    {"InvalidRebalanceRecordData", "Invalid rebalance record data"},
    {"MathError", "Math error"},
    {"PoolRebalancing", "Pool is currently rebalancing"},
    {"PoolDisabled", "Pool is currently disabled"},
    {"PoolEnabled", "Pool is currently enabled "},
    {"InvalidLstIndex", "LST with given index does not exist"},
    {"InvalidReserves", "Invalid LST reserves account"},
    {"IncorrectSolValueCalculator", "Incorrect SOL value calculator program"},
    {"FaultySolValueCalculator", "Faulty SOL value calculator program"},
    {"IncorrectLstStateList", "Incorrect LST state list account"},
    {"IncorrectPoolState", "Incorrect pool state account"},
    {"LstInputDisabled", "Input is currently disabled for this LST"},
    {"NoSucceedingEndRebalance", "No succeeding EndRebalance instruction found"},
    {"IncorrectRebalanceRecord", "Incorrect rebalance record account"},
    {"PoolNotRebalancing", "Pool is not currently rebalancing"},
    {"PoolWouldLoseSolValue", "Cannot allow loss of SOL value for pool"},
    {"LstStillHasValue",
     "Cannot remove LST when reserves or protocol fee accumulator not empty or SOL value not "
     "synced"},
    {"IncorrectPricingProgram", "Incorrect pricing program"},
    {"SlippageToleranceExceeded", "Action would exceed slippage tolerance"},
    {"NotEnoughLiquidity", "Not enough liquidity to complete swap"},
    {"IndexTooLarge", "Provided list index argument is too large"},
    {"InvalidDisablePoolAuthorityIndex", "Disable Pool Authority with given index does not exist"},
    {"UnauthorizedDisablePoolAuthoritySigner",
     "Signer is not authorized to operate on given disable pool authority"},
    {"InvalidDisablePoolAuthority", "Given disable pool authority is not valid"},
    {"UnauthorizedSetRebalanceAuthoritySigner",
     "Signer is not authorized to set rebalance authority"},
    {"IncorrectDisablePoolAuthorityList", "Incorrect disable pool authority list account"},
    {"FeeTooHigh", "Attempting to set a fee over 100%"},
    {"NotEnoughFees", "Not enough fees to complete protocol fees withdrawal"},
    {"ZeroValue", "Input or output value is zero. Size likely too small."},
    {"FaultyPricingProgram", "Faulty pricing program"},
    {"IncorrectLpMintInitialization",
     "LP token mint must be an initialized Tokenkeg mint with 0 supply and mint authority = "
     "initial authority"},
    {"DuplicateLst", "Cannot add a LST that's already part of the pool"},
    {"SwapSameLst", "Cannot swap from a LST to the same LST"},
    {"DuplicateDisablePoolAuthority",
     "Cannot add the same authority that has already been authorized"},
}};

// Index is the calculator code minus 1000; for example, MathError 1007 reads entry 7.
constexpr std::array<Texts, 8> kCalculator = {{
    {"UnexpectedProgramUpgrade",
     "stake pool program has been updated since last UpdateLastUpgradeSlot"},
    {"WrongPoolAccountType", "stake pool account type is wrong"},
    {"StateAlreadyInitialized", "state already initialized"},
    {"WrongPoolProgram", "calculator program is not for the given stake pool program"},
    {"WrongCalculatorStatePda", "address of CalculatorState PDA is wrong"},
    {"InvalidCalculatorStateData", "Invalid calculator state data"},
    {"InvalidStakePoolProgramData", "Invalid stake pool program data"},
    {"MathError", "Math error"},
}};

const Texts& texts(SControllerError error) {
  // The modulo keeps any value cast into the enum inside the table: 37 would read entry 0's texts.
  return kController[code(error) % kController.size()];
}
const Texts& texts(CalculatorError error) {
  // The subtraction is unsigned, so a value below 1000 wraps before the modulo: 999 becomes
  // 4294967295, which reads entry 7.
  return kCalculator[(code(error) - 1000u) % kCalculator.size()];
}

}  // namespace

std::string_view display_text(SControllerError error) {
  return texts(error).text;
}
std::string_view debug_text(SControllerError error) {
  return texts(error).name;
}
// The message is the display text, and the enum rides in the detail so callers can match on the
// value rather than the text.
Error to_error(SControllerError error) {
  return Error(std::string(display_text(error)), std::make_shared<SControllerErrorDetail>(error));
}

std::string_view display_text(CalculatorError error) {
  return texts(error).text;
}
std::string_view debug_text(CalculatorError error) {
  return texts(error).name;
}
Error to_error(CalculatorError error) {
  return Error(std::string(display_text(error)), std::make_shared<CalculatorErrorDetail>(error));
}

Error math_error() {
  // Its text differs from the controller's "Math error", and its detail carries no code, so the
  // two can be told apart.
  return Error(std::string(MATH_ERROR_TEXT), std::make_shared<MathErrorDetail>());
}

Error calculator_math_error() {
  // The detail holds the numeric custom program code, while the message is the fixed text from
  // errors.h.
  return Error(std::string(CALCULATOR_MATH_ERROR_TEXT),
               std::make_shared<CustomProgramErrorDetail>(CALCULATOR_MATH_ERROR_CODE));
}

}  // namespace kestrom::pools::sanctum_infinity
