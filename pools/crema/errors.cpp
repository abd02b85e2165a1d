/*
 * Turns each Crema error code into a fixed name and message, and builds a base Error that carries
 * the code as typed detail. Both lookups index one table by the code's numeric value, so the table
 * rows must stay in exactly the enumerator order of CremaErrorCode. crema_error copies the message
 * into the Error's text and attaches a CremaError holding the code, which crema_error_code_of
 * later reads back.
 */
#include "pools/crema/errors.h"

#include <array>
#include <memory>
#include <string>

namespace kestrom::pools::crema {
namespace {

// One table row holds the code's name and its message, both views of string literals with static
// lifetime, so the views these lookups return never dangle.
struct CodeText {
  std::string_view name;
  std::string_view message;
};

// The size comes from CREMA_ERROR_CODE_COUNT. More than 44 rows fails to compile, but fewer would
// compile and leave the trailing codes with empty text, so a new code needs a row here at its
// enumerator's position.
constexpr std::array<CodeText, CREMA_ERROR_CODE_COUNT> TEXTS = {{
    {"LOK", "LOK"},
    {"NumberCastError", "Unable to cast number into BigInt"},
    {"ZeroMintAmount", "Minting amount should be greater than 0"},
    {"IntegerDowncastOverflow", "Integer downcast overflow"},
    {"MultiplicationOverflow", "Multiplication overflow"},
    {"DivisorIsZero", "Divisor is zero"},
    {"TokenAmountMinSubceeded", "Token amount min subceeded"},
    {"TokenAmountMaxExceeded", "Token amount max exceeded"},
    {"SqrtPriceOutOfBounds", "Input sqrt price out of bounds"},
    {"ProtocolFeeRateIllegal", "Protocol fee rate illegal"},
    {"FeeRateIllegal", "Fee rate illegal"},
    {"TokenMintPairIllgal", "Token mint pair illegal"},
    {"TickArrayStartIndexIllegal", "Tickarray start_index is illegal"},
    {"InvalidTickSpacing", "Invalid tick spacing"},
    {"InvalidTickIndex", "Invalid tick index"},
    {"InvalidTickArrayAccount", "Invalid tick array account"},
    {"PositionIsNotEmpty", "Position is not empty"},
    {"InvalidTokenAccountOwner", "Invalid Token account owner"},
    {"TickNotFound", "Tick not found"},
    {"TickNotInArray", "Tick not in array"},
    {"InvalidTokenAccount", "Invalid token account"},
    {"InvalidMint", "Invalid mint"},
    {"InvalidAuthority", "Invalid authority"},
    {"PositionAndClmmpoolNotMatch", "Position and clmmpool not match"},
    {"PositionIllegal", "Position is Illegal"},
    {"InvalidDeltaLiquidity", "Invalid delta liquidity"},
    {"ConfigAndPoolNotMatch", "Config and Pool not match"},
    {"WrongSqrtPriceLimit", "Wrong sqrt price limit"},
    {"TickArrayNotFound", "Tick array not found"},
    {"InvalidTickArrayIndex", "Invalid tick array index"},
    {"NextTickNotFound", "Next tick not found"},
    {"FeeGrowthIllegal", "Fee growth illegal"},
    {"LiquidityOverflow", "Liquidity overflow"},
    {"LiquidityUnderflow", "Liquidity underflow"},
    {"RemainerAmountUnderflow", "Remainer amount underflow"},
    {"SwapAmountInOverflow", "Swap amount in overflow"},
    {"SwapAmountOutOverflow", "Swap amount out overflow"},
    {"SwapFeeAmountOverflow", "Swap fee amount overflow"},
    {"InvalidTime", "Invalid time"},
    {"AmountInAboveMaximumLimit", "Amount in above maximum limit"},
    {"AmountOutBelowMaximumLimit", "Amount out below maximum limit"},
    {"InvalidAmountInput", "Invalid amount input"},
    {"InvalidFixedTokenType", "Invalid fixed token type"},
    {"MathError", "Math error"},
}};

}  // namespace

// Precondition: code is one of the declared enumerators, since its value is used as a table index
// with no range check.
std::string_view crema_error_name(CremaErrorCode code) {
  return TEXTS[static_cast<std::size_t>(code)].name;
}

std::string_view crema_error_message(CremaErrorCode code) {
  return TEXTS[static_cast<std::size_t>(code)].message;
}

// The shared detail lets callers recover the code without parsing the message text.
Error crema_error(CremaErrorCode code) {
  auto detail = std::make_shared<CremaError>();
  detail->code = code;
  return Error(std::string(crema_error_message(code)), std::move(detail));
}

}  // namespace kestrom::pools::crema
