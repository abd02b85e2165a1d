/*
 * Maps each Dynamic Bonding Curve error code to its name and message through a table read by enum
 * value. These are wrapped into framework errors numbered 6000 plus the code. The located variants
 * add the source file's base name and line. dbc_math_overflow logs that place and then returns the
 * unlocated error. is_dbc_error reads the numbered detail back out of an Error and compares
 * numbers.
 */
#include "pools/dynamic_bonding_curve/errors.h"

#include <array>

#include "base/log.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::dynamic_bonding_curve {
namespace {

constexpr std::string_view LOG_TARGET = "pools::dynamic_bonding_curve";

// One table row: the program's error name and its message text.
struct CodeText {
  std::string_view name;
  std::string_view message;
};

// In code order, with the program's own texts (index 16 repeats the text of index 7).
constexpr std::array<CodeText, DBC_ERROR_CODE_COUNT> TEXTS = {{
    {"MathOverflow", "Math operation overflow"},
    {"InvalidFee", "Invalid fee setup"},
    {"ExceededSlippage", "Exceeded slippage tolerance"},
    {"ExceedMaxFeeBps", "Exceeded max fee bps"},
    {"InvalidAdmin", "Invalid admin"},
    {"AmountIsZero", "Amount is zero"},
    {"TypeCastFailed", "Type cast error"},
    {"InvalidActivationType", "Invalid activation type"},
    {"InvalidQuoteMint", "Invalid quote mint"},
    {"InvalidCollectFeeMode", "Invalid collect fee mode"},
    {"InvalidMigrationFeeOption", "Invalid migration fee option"},
    {"InvalidInput", "Invalid input"},
    {"NotEnoughLiquidity", "Not enough liquidity"},
    {"PoolIsCompleted", "Pool is completed"},
    {"PoolIsIncompleted", "Pool is incompleted"},
    {"InvalidMigrationOption", "Invalid migration option"},
    {"InvalidTokenDecimals", "Invalid activation type"},
    {"InvalidTokenType", "Invalid token type"},
    {"InvalidFeePercentage", "Invalid fee percentage"},
    {"InvalidQuoteThreshold", "Invalid quote threshold"},
    {"InvalidTokenSupply", "Invalid token supply"},
    {"InvalidCurve", "Invalid curve"},
    {"NotPermitToDoThisAction", "Not permit to do this action"},
    {"InvalidOwnerAccount", "Invalid owner account"},
    {"InvalidConfigAccount", "Invalid config account"},
    {"SurplusHasBeenWithdraw", "Surplus has been withdraw"},
    {"LeftoverHasBeenWithdraw", "Leftover has been withdraw"},
    {"TotalBaseTokenExceedMaxSupply", "Total base token is exceeded max supply"},
    {"UnsupportNativeMintToken2022", "Unsupport native mint token 2022"},
    {"InsufficientLiquidityForMigration", "Insufficient liquidity for migration"},
    {"MissingPoolConfigInRemainingAccount", "Missing pool config in remaining account"},
    {"InvalidVestingParameters", "Invalid vesting parameters"},
    {"InvalidLeftoverAddress", "Invalid leftover address"},
    {"SwapAmountIsOverAThreshold", "Swap amount is over a threshold"},
    {"InvalidFeeScheduler", "Invalid fee scheduler"},
    {"InvalidCreatorTradingFeePercentage", "Invalid creator trading fee percentage"},
    {"InvalidNewCreator", "Invalid new creator"},
    {"InvalidTokenUpdateAuthorityOption", "Invalid token update authority option"},
    {"InvalidAccount", "Invalid account for the instruction"},
    {"InvalidMigratorFeePercentage", "Invalid migrator fee percentage"},
    {"MigrationFeeHasBeenWithdraw", "Migration fee has been withdraw"},
    {"InvalidBaseFeeMode", "Invalid base fee mode"},
    {"InvalidFeeRateLimiter", "Invalid fee rate limiter"},
    {"FailToValidateSingleSwapInstruction",
     "Fail to validate single swap instruction in rate limiter"},
}};

// The table position must equal the enum value, so adding a code means adding a row in the same
// place.
const CodeText& text_of(DbcErrorCode code) {
  return TEXTS[static_cast<std::size_t>(code)];
}

// Returns the text after the last '/', so "pools/x/fees.cpp" gives "fees.cpp"; a path without a
// slash is returned whole.
std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view dbc_error_name(DbcErrorCode code) {
  return text_of(code).name;
}
std::string_view dbc_error_message(DbcErrorCode code) {
  return text_of(code).message;
}

Error dbc_error(DbcErrorCode code) {
  return program_interfaces::program_error(dbc_error_number(code), text_of(code).name,
                                           text_of(code).message);
}

std::optional<Error> dbc_error_from_index(std::size_t index) {
  // Indices 44 and up give nothing; 0 gives MathOverflow, numbered 6000.
  if (index >= DBC_ERROR_CODE_COUNT) return std::nullopt;
  return dbc_error(static_cast<DbcErrorCode>(index));
}

Error dbc_error_at(DbcErrorCode code, std::source_location where) {
  return program_interfaces::program_error_at(dbc_error_number(code), text_of(code).name,
                                              text_of(code).message, base_name(where.file_name()),
                                              where.line());
}

std::unexpected<Error> dbc_math_overflow(std::source_location where) {
  // The place goes only to the log. The returned error is the plain MathOverflow without a
  // location.
  KLOG_DEBUG(LOG_TARGET, "Math error thrown at {}:{}", base_name(where.file_name()), where.line());
  return dbc_fail(DbcErrorCode::MathOverflow);
}

bool is_dbc_error(const Error& error, DbcErrorCode code) {
  // An error without a numbered detail yields null and never matches. Otherwise only the number is
  // compared, so InvalidFee matches 6001.
  const auto* detail = program_interfaces::anchor_error(error);
  return detail != nullptr && detail->number == dbc_error_number(code);
}

}  // namespace kestrom::pools::dynamic_bonding_curve
