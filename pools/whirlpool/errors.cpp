/*
 * Gives each Whirlpool error code its name and message from one constant table indexed by the
 * enum's underlying value, and builds the `Error` that carries a code. Entry i must describe the
 * enumerator with value i, whose program number is 6000 + i: DivideByZero, value 6, is 6006 and
 * TradeIsNotEnabled, value 64, is 6064. Adding a code means appending it to the enum, to the table
 * at the same place and to WHIRLPOOL_ERROR_CODE_COUNT; more table entries than the count fail to
 * compile, fewer leave empty views at the end.
 */
#include "pools/whirlpool/errors.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace kestrom::pools::whirlpool {
namespace {

// Both views refer to string literals, which live for the whole program, so the views the lookups
// return never dangle.
struct CodeText {
  std::string_view name;
  std::string_view message;
};

// In code order.
constexpr std::array<CodeText, WHIRLPOOL_ERROR_CODE_COUNT> TEXTS = {{
    {"InvalidEnum", "Enum value could not be converted"},
    {"InvalidStartTick", "Invalid start tick index provided."},
    {"TickArrayExistInPool", "Tick-array already exists in this whirlpool"},
    {"TickArrayIndexOutofBounds", "Attempt to search for a tick-array failed"},
    {"InvalidTickSpacing", "Tick-spacing is not supported"},
    {"ClosePositionNotEmpty", "Position is not empty It cannot be closed"},
    {"DivideByZero", "Unable to divide by zero"},
    {"NumberCastError", "Unable to cast number into BigInt"},
    {"NumberDownCastError", "Unable to down cast number"},
    {"TickNotFound", "Tick not found within tick array"},
    {"InvalidTickIndex", "Provided tick index is either out of bounds or uninitializable"},
    {"SqrtPriceOutOfBounds", "Provided sqrt price out of bounds"},
    {"LiquidityZero", "Liquidity amount must be greater than zero"},
    {"LiquidityTooHigh", "Liquidity amount must be less than i64::MAX"},
    {"LiquidityOverflow", "Liquidity overflow"},
    {"LiquidityUnderflow", "Liquidity underflow"},
    {"LiquidityNetError", "Tick liquidity net underflowed or overflowed"},
    {"TokenMaxExceeded", "Exceeded token max"},
    {"TokenMinSubceeded", "Did not meet token min"},
    {"MissingOrInvalidDelegate", "Position token account has a missing or invalid delegate"},
    {"InvalidPositionTokenAmount", "Position token amount must be 1"},
    {"InvalidTimestampConversion", "Timestamp should be convertible from i64 to u64"},
    {"InvalidTimestamp", "Timestamp should be greater than the last updated timestamp"},
    {"InvalidTickArraySequence", "Invalid tick array sequence provided for instruction."},
    {"InvalidTokenMintOrder", "Token Mint in wrong order"},
    {"RewardNotInitialized", "Reward not initialized"},
    {"InvalidRewardIndex", "Invalid reward index"},
    {"RewardVaultAmountInsufficient",
     "Reward vault requires amount to support emissions for at least one day"},
    {"FeeRateMaxExceeded", "Exceeded max fee rate"},
    {"ProtocolFeeRateMaxExceeded", "Exceeded max protocol fee rate"},
    {"MultiplicationShiftRightOverflow", "Multiplication with shift right overflow"},
    {"MulDivOverflow", "Muldiv overflow"},
    {"MulDivInvalidInput", "Invalid div_u256 input"},
    {"MultiplicationOverflow", "Multiplication overflow"},
    {"InvalidSqrtPriceLimitDirection",
     "Provided SqrtPriceLimit not in the same direction as the swap."},
    {"ZeroTradableAmount", "There are no tradable amount to swap."},
    {"AmountOutBelowMinimum", "Amount out below minimum threshold"},
    {"AmountInAboveMaximum", "Amount in above maximum threshold"},
    {"TickArraySequenceInvalidIndex", "Invalid index for tick array sequence"},
    {"AmountCalcOverflow", "Amount calculated overflows"},
    {"AmountRemainingOverflow", "Amount remaining overflows"},
    {"InvalidIntermediaryMint", "Invalid intermediary mint"},
    {"DuplicateTwoHopPool", "Duplicate two hop pool"},
    {"InvalidBundleIndex", "Bundle index is out of bounds"},
    {"BundledPositionAlreadyOpened", "Position has already been opened"},
    {"BundledPositionAlreadyClosed", "Position has already been closed"},
    {"PositionBundleNotDeletable", "Unable to delete PositionBundle with open positions"},
    {"UnsupportedTokenMint", "Token mint has unsupported attributes"},
    {"RemainingAccountsInvalidSlice", "Invalid remaining accounts"},
    {"RemainingAccountsInsufficient", "Insufficient remaining accounts"},
    {"NoExtraAccountsForTransferHook", "Unable to call transfer hook without extra accounts"},
    {"IntermediateTokenAmountMismatch", "Output and input amount mismatch"},
    {"TransferFeeCalculationError", "Transfer fee calculation failed"},
    {"RemainingAccountsDuplicatedAccountsType", "Same accounts type is provided more than once"},
    {"FullRangeOnlyPool", "This whirlpool only supports full-range positions"},
    {"TooManySupplementalTickArrays", "Too many supplemental tick arrays provided"},
    {"DifferentWhirlpoolTickArrayAccount", "TickArray account for different whirlpool provided"},
    {"PartialFillError", "Trade resulted in partial fill"},
    {"PositionNotLockable", "Position is not lockable"},
    {"OperationNotAllowedOnLockedPosition", "Operation not allowed on locked position"},
    {"SameTickRangeNotAllowed", "Cannot reset position range with same tick range"},
    {"InvalidAdaptiveFeeConstants", "Invalid adaptive fee constants"},
    {"InvalidFeeTierIndex", "Invalid fee tier index"},
    {"InvalidTradeEnableTimestamp", "Invalid trade enable timestamp"},
    {"TradeIsNotEnabled", "Trade is not enabled yet"},
}};

// Indexes without a range check, so code must be one of the declared enumerators; the cast works
// because the enum counts up from 0 with no gaps, in the table's order.
const CodeText& text_of(WhirlpoolErrorCode code) {
  return TEXTS[static_cast<std::size_t>(code)];
}

}  // namespace

// The enumerator's identifier as text, such as "DivideByZero", as opposed to the readable message.
std::string_view whirlpool_error_name(WhirlpoolErrorCode code) {
  return text_of(code).name;
}

// The text that becomes the message of the Error built by whirlpool_error, such as "Unable to
// divide by zero" for DivideByZero.
std::string_view whirlpool_error_message(WhirlpoolErrorCode code) {
  return text_of(code).message;
}

// The message is copied into a std::string and the code travels in a heap-allocated WhirlpoolError
// detail, which WhirlpoolError::of reads back to tell these failures from ones failed with a text
// only.
Error whirlpool_error(WhirlpoolErrorCode code) {
  auto detail = std::make_shared<WhirlpoolError>();
  detail->code = code;
  return Error(std::string(whirlpool_error_message(code)), std::move(detail));
}

}  // namespace kestrom::pools::whirlpool
