/*
 * Gives each PerpetualsErrorCode a name, a message and an Error value. Names come from a table
 * indexed by the enum's underlying value. Messages come from a switch that overrides a few codes
 * and falls back to the name for the rest. perpetuals_error joins name, number and message into
 * the error text. It also attaches a PerpetualsError detail holding the code and where it was
 * raised. is_perpetuals_error reads that detail back, which is how callers and tests match a
 * failure to a code.
 */
#include "pools/perps/errors.h"

#include <fmt/format.h>
#include <array>

namespace kestrom::pools::perps {
namespace {

// Indexed by the enum's underlying value, so the entries must stay in exactly the enum's order.
// Inserting or reordering an enum value without the same change here gives codes the wrong names.
constexpr std::array<std::string_view, PERPETUALS_ERROR_CODE_COUNT> NAMES = {
    "MathOverflow",
    "UnsupportedOracle",
    "InvalidOracleAccount",
    "StaleOraclePrice",
    "InvalidOraclePrice",
    "InvalidEnvironment",
    "InvalidCollateralAccount",
    "InvalidCollateralAmount",
    "CollateralSlippage",
    "InvalidPositionState",
    "InvalidPerpetualsConfig",
    "InvalidPoolConfig",
    "InvalidInstruction",
    "InvalidCustodyConfig",
    "InvalidCustodyBalance",
    "InvalidArgument",
    "InvalidPositionRequest",
    "InvalidPositionRequestInputAta",
    "InvalidMint",
    "InsufficientTokenAmount",
    "InsufficientAmountReturned",
    "MaxPriceSlippage",
    "MaxLeverage",
    "CustodyAmountLimit",
    "PoolAmountLimit",
    "PersonalPoolAmountLimit",
    "UnsupportedToken",
    "InstructionNotAllowed",
    "KestromProgramMismatch",
    "ProgramMismatch",
    "AddressMismatch",
    "KeeperATAMissing",
    "SwapAmountMismatch",
    "CPINotAllowed",
    "InvalidKeeper",
    "ExceedExecutionPeriod",
    "InvalidRequestType",
    "InvalidTriggerPrice",
    "TriggerPriceSlippage",
    "MissingTriggerPrice",
    "MissingPriceSlippage",
    "InvalidPriceCalcMode",
    "RequestUpdatedTooRecent",
    "ExceedTokenWeightage",
    "OraclePublishTimeTooEarly",
    "PullOraclePublishTimeTooEarly",
    "StalePullOraclePrice",
    "InvalidPullOraclePrice",
    "PullOracleNotVerified",
    "PriceDiffTooLarge",
    "InvalidWrenloOraclePrice",
    "InvalidRequestTime",
    "PositionUpdatedTooRecent",
    "LedgerTokenAccountDoesNotMatch",
    "InvalidTokenLedger",
    "OraclePriceDifferenceTooLarge",
};

// Keeps only the text after the last '/', so "pools/perps/math.cpp" becomes "math.cpp". A path
// with no '/' is returned whole.
std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view perpetuals_error_name(PerpetualsErrorCode code) {
  // std::array::at throws std::out_of_range for a code whose value is at or past the table's size,
  // for example one cast from an out-of-range integer.
  return NAMES.at(static_cast<std::size_t>(code));
}

std::string_view perpetuals_error_message(PerpetualsErrorCode code) {
  using enum PerpetualsErrorCode;
  switch (code) {
    case MathOverflow:
      return "Overflow in arithmetic operation";
    case InvalidOracleAccount:
      return "Invalid oracle account";
    case StaleOraclePrice:
      return "Stale oracle price";
    case InvalidOraclePrice:
      return "Invalid oracle price";
    case InvalidPriceCalcMode:
      return "Invalid Price Calc Mode";
    case ExceedTokenWeightage:
      return "Exceed Token Weightage";
    // Every code not listed above uses its name as its message, so UnsupportedOracle reads
    // "UnsupportedOracle".
    default:
      return perpetuals_error_name(code);
  }
}

Error perpetuals_error(PerpetualsErrorCode code, std::source_location where) {
  auto detail = std::make_shared<PerpetualsError>();
  detail->code = code;
  // Only the file's base name is kept, so the detail does not depend on the build directory.
  detail->file = base_name(where.file_name());
  detail->line = where.line();
  // For MathOverflow this gives "Error Code: MathOverflow. Error Number: 6000. Error Message:
  // Overflow in arithmetic operation.", the text the tests compare against.
  return Error(fmt::format("Error Code: {}. Error Number: {}. Error Message: {}.",
                           perpetuals_error_name(code), perpetuals_error_number(code),
                           perpetuals_error_message(code)),
               std::move(detail));
}

bool is_perpetuals_error(const Error& error, PerpetualsErrorCode code) {
  const auto* detail = PerpetualsError::of(error);
  // False both for an error carrying no PerpetualsError detail and for one with a different code.
  return detail != nullptr && detail->code == code;
}

}  // namespace kestrom::pools::perps
