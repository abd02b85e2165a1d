/*
 * Maps each GammaError to a name and a message by using its numeric value as an index into a fixed
 * table. to_error joins the name and message with the error's number into a program error.
 */
#include "pools/gamma/error.h"

#include <array>
#include <utility>

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::gamma {
namespace {

// A row is found only by its position, so the row order must follow the enum's numbering. A row
// inserted out of place shifts every later name and message.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kErrors = {{
    {"NotApproved", "Not approved"},
    {"InvalidOwner", "Input account owner is not the program address"},
    {"EmptySupply", "Input token account empty"},
    {"InvalidInput", "InvalidInput"},
    {"IncorrectLpMint", "Address of the provided lp token mint is incorrect"},
    {"ExceededSlippage", "Exceeds desired slippage limit"},
    {"ZeroTradingTokens", "Given pool token amount results in zero trading tokens"},
    {"NotSupportMint", "Not support token_2022 mint extension"},
    {"InvalidVault", "invaild vault"},
    {"InitLpAmountTooLess", "Init lp amount is too less(Because 100 amount lp will be locked)"},
    {"MathError", "Math error"},
    {"DynamicFeeIsNegative", "Invalid calculation, dynamic fee is negative"},
    {"MathOverflow", "Math overflow"},
    {"ClockError", "Clock error"},
    {"InvalidFee", "Invalid fee"},
    {"InvalidOpenTime", "Invalid open time"},
    {"InvalidLpTokenAmount", "Invalid lp token amount"},
    {"InvalidRewardTime", "Invalid reward time"},
}};

// Fails the build when a row is added or removed without the enum's last value moving to match.
static_assert(kErrors.size() == static_cast<std::size_t>(GammaError::InvalidRewardTime) + 1);

}  // namespace

std::string_view error_name(GammaError error) {
  return kErrors[static_cast<std::size_t>(error)].first;
}

std::string_view error_message(GammaError error) {
  return kErrors[static_cast<std::size_t>(error)].second;
}

Error to_error(GammaError error) {
  return program_interfaces::program_error(error_number(error), error_name(error),
                                           error_message(error));
}

}  // namespace kestrom::pools::gamma
