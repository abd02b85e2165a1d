/*
 * Maps each LiquidityBinErrorCode to its name and message through one constant table indexed by
 * the code's enum value, and builds `Error` values that carry a shared `LiquidityBinError` detail
 * holding the code. The located variant appends the base file name and line of the caller's source
 * location to the message and also stores them in the detail. math_overflow writes the place only
 * to the debug log and returns the unlocated MathOverflow error. is_liquidity_bin_error reads the
 * detail back to test an error for one code.
 */
#include "pools/meteora_dlmm/errors.h"

#include <array>
#include <memory>
#include <string>

#include "base/log.h"

namespace kestrom::pools::meteora_dlmm {
namespace {

// The target under which math_overflow writes its debug line.
constexpr std::string_view LOG_TARGET = "pools::meteora_dlmm";

// One table entry: the code's name and its message, in that order.
struct CodeText {
  std::string_view name;
  std::string_view message;
};

// In code order, with the program's own texts.
constexpr std::array<CodeText, LIQUIDITY_BIN_ERROR_CODE_COUNT> TEXTS = {{
    {"InvalidStartBinIndex", "Invalid start bin index"},
    {"InvalidBinId", "Invalid bin id"},
    {"InvalidInput", "Invalid input data"},
    {"ExceededAmountSlippageTolerance", "Exceeded amount slippage tolerance"},
    {"ExceededBinSlippageTolerance", "Exceeded bin slippage tolerance"},
    {"CompositionFactorFlawed", "Composition factor flawed"},
    {"NonPresetBinStep", "Non preset bin step"},
    {"ZeroLiquidity", "Zero liquidity"},
    {"InvalidPosition", "Invalid position"},
    {"BinArrayNotFound", "Bin array not found"},
    {"InvalidTokenMint", "Invalid token mint"},
    {"InvalidAccountForSingleDeposit", "Invalid account for single deposit"},
    {"PairInsufficientLiquidity", "Pair insufficient liquidity"},
    {"InvalidFeeOwner", "Invalid fee owner"},
    {"InvalidFeeWithdrawAmount", "Invalid fee withdraw amount"},
    {"InvalidAdmin", "Invalid admin"},
    {"IdenticalFeeOwner", "Identical fee owner"},
    {"InvalidBps", "Invalid basis point"},
    {"MathOverflow", "Math operation overflow"},
    {"TypeCastFailed", "Type cast error"},
    {"InvalidRewardIndex", "Invalid reward index"},
    {"InvalidRewardDuration", "Invalid reward duration"},
    {"RewardInitialized", "Reward already initialized"},
    {"RewardUninitialized", "Reward not initialized"},
    {"IdenticalFunder", "Identical funder"},
    {"RewardCampaignInProgress", "Reward campaign in progress"},
    {"IdenticalRewardDuration", "Reward duration is the same"},
    {"InvalidBinArray", "Invalid bin array"},
    {"NonContinuousBinArrays", "Bin arrays must be continuous"},
    {"InvalidRewardVault", "Invalid reward vault"},
    {"NonEmptyPosition", "Position is not empty"},
    {"UnauthorizedAccess", "Unauthorized access"},
    {"InvalidFeeParameter", "Invalid fee parameter"},
    {"MissingOracle", "Missing oracle account"},
    {"InsufficientSample", "Insufficient observation sample"},
    {"InvalidLookupTimestamp", "Invalid lookup timestamp"},
    {"BitmapExtensionAccountIsNotProvided", "Bitmap extension account is not provided"},
    {"CannotFindNonZeroLiquidityBinArrayId", "Cannot find non-zero liquidity binArrayId"},
    {"BinIdOutOfBound", "Bin id out of bound"},
    {"InsufficientOutAmount", "Insufficient amount in for minimum out"},
    {"InvalidPositionWidth", "Invalid position width"},
    {"ExcessiveFeeUpdate", "Excessive fee update"},
    {"PoolDisabled", "Pool disabled"},
    {"InvalidPoolType", "Invalid pool type"},
    {"ExceedMaxWhitelist", "Whitelist for wallet is full"},
    {"InvalidIndex", "Invalid index"},
    {"RewardNotEnded", "Reward not ended"},
    {"MustWithdrawnIneligibleReward", "Must withdraw ineligible reward"},
    {"UnauthorizedAddress", "Unauthorized address"},
    {"OperatorsAreTheSame", "Cannot update because operators are the same"},
    {"WithdrawToWrongTokenAccount", "Withdraw to wrong token account"},
    {"WrongRentReceiver", "Wrong rent receiver"},
    {"AlreadyPassActivationPoint", "Already activated"},
    {"ExceedMaxSwappedAmount", "Swapped amount is exceeded max swapped amount"},
    {"InvalidStrategyParameters", "Invalid strategy parameters"},
    {"LiquidityLocked", "Liquidity locked"},
    {"BinRangeIsNotEmpty", "Bin range is not empty"},
    {"NotExactAmountOut", "Amount out is not matched with exact amount out"},
    {"InvalidActivationType", "Invalid activation type"},
}};

// The code must be one of the 59 enumerators, because nothing checks the range. The table must
// list the texts in enum order: MathOverflow, for example, has value 18 and reads entry 18, and
// its number is 6018.
const CodeText& text_of(LiquidityBinErrorCode code) {
  return TEXTS[static_cast<std::size_t>(code)];
}

// The text after the last '/', for example "pools/meteora_dlmm/state.cpp" gives "state.cpp". A
// path with no '/' comes back whole. The view points into the caller's string.
std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view liquidity_bin_error_name(LiquidityBinErrorCode code) {
  return text_of(code).name;
}
std::string_view liquidity_bin_error_message(LiquidityBinErrorCode code) {
  return text_of(code).message;
}

Error liquidity_bin_error(LiquidityBinErrorCode code) {
  auto detail = std::make_shared<LiquidityBinError>();
  detail->code = code;
  return Error(std::string(text_of(code).message), std::move(detail));
}

// The message reads, for example, "Invalid bin id (state.cpp:515)". The detail's file is a view
// into the string that where.file_name() returns, not a copy.
Error liquidity_bin_error_at(LiquidityBinErrorCode code, std::source_location where) {
  const std::string_view file = base_name(where.file_name());
  const std::uint_least32_t line = where.line();
  std::string message = fmt::format("{} ({}:{})", text_of(code).message, file, line);
  auto detail = std::make_shared<LiquidityBinError>();
  detail->code = code;
  detail->file = file;
  detail->line = line;
  return Error(std::move(message), std::move(detail));
}

// The place goes to the log only: the returned error has the plain message, and its detail has no
// file or line.
std::unexpected<Error> math_overflow(std::source_location where) {
  KLOG_DEBUG(LOG_TARGET, "Math error thrown at {}:{}", base_name(where.file_name()), where.line());
  return fail(LiquidityBinErrorCode::MathOverflow);
}

// False for any error without a LiquidityBinError detail, such as errors raised by other modules.
bool is_liquidity_bin_error(const Error& error, LiquidityBinErrorCode code) {
  const auto* detail = LiquidityBinError::of(error);
  return detail != nullptr && detail->code == code;
}

}  // namespace kestrom::pools::meteora_dlmm
