/*
 * Turns Raydium CLMM error codes into Error values. A constexpr table maps each code to its name
 * and message, and every constructor goes through make, which attaches a RaydiumClmmError detail
 * holding the code (or none) and a number. The code variants take the number from
 * clmm_error_number. The comparison variant takes it from the caller and writes both operands into
 * the message. is_clmm_error reads the detail back to test for a code.
 */
#include "pools/raydium_clmm/errors.h"

#include <array>
#include <memory>
#include <utility>

namespace kestrom::pools::raydium_clmm {
namespace {

// One row of the table: the code's identifier and the message text the program emits for it.
struct CodeText {
  std::string_view name;
  std::string_view message;
};

// In code order, with the program's own spelling.
constexpr std::array<CodeText, RAYDIUM_CLMM_ERROR_CODE_COUNT> TEXTS = {{
    {"LOK", "LOK"},
    {"NotApproved", "Not approved"},
    {"InvalidUpdateConfigFlag", "invalid update amm config flag"},
    {"AccountLack", "Account lack"},
    {"ClosePositionErr",
     "Remove liquitity, collect fees owed and reward then you can close position account"},
    {"ZeroMintAmount", "Minting amount should be greater than 0"},
    {"InvaildTickIndex", "Tick out of range"},
    {"TickInvaildOrder", "The lower tick must be below the upper tick"},
    {"TickLowerOverflow", "The tick must be greater, or equal to the minimum tick(-443636)"},
    {"TickUpperOverflow", "The tick must be lesser than, or equal to the maximum tick(443636)"},
    {"TickAndSpacingNotMatch", "tick % tick_spacing must be zero"},
    {"InvaildTickArray", "Invaild tick array account"},
    {"InvalidTickArrayBoundary", "Invaild tick array boundary"},
    {"SqrtPriceLimitOverflow", "Square root price limit overflow"},
    {"SqrtPriceX64", "sqrt_price_x64 out of range"},
    {"LiquiditySubValueErr", "Liquidity sub delta L must be smaller than before"},
    {"LiquidityAddValueErr", "Liquidity add delta L must be greater, or equal to before"},
    {"InvaildLiquidity", "Invaild liquidity when update position"},
    {"ForbidBothZeroForSupplyLiquidity",
     "Both token amount must not be zero while supply liquidity"},
    {"LiquidityInsufficient", "Liquidity insufficient"},
    {"TransactionTooOld", "Transaction too old"},
    {"PriceSlippageCheck", "Price slippage check"},
    {"TooLittleOutputReceived", "Too little output received"},
    {"TooMuchInputPaid", "Too much input paid"},
    {"ZeroAmountSpecified", "Swap special amount can not be zero"},
    {"InvalidInputPoolVault", "Input pool vault is invalid"},
    {"TooSmallInputOrOutputAmount", "Swap input or output amount is too small"},
    {"NotEnoughTickArrayAccount", "Not enought tick array account"},
    {"InvalidFirstTickArrayAccount", "Invaild first tick array account"},
    {"InvalidRewardIndex", "Invalid reward index"},
    {"FullRewardInfo", "The init reward token reach to the max"},
    {"RewardTokenAlreadyInUse", "The init reward token already in use"},
    {"ExceptPoolVaultMint",
     "The reward tokens must contain one of pool vault mint except the last reward"},
    {"InvalidRewardInitParam", "Invalid reward init param"},
    {"InvalidRewardDesiredAmount", "Invalid collect reward desired amount"},
    {"InvalidRewardInputAccountNumber", "Invalid collect reward input account number"},
    {"InvalidRewardPeriod", "Invalid reward period"},
    {"NotApproveUpdateRewardEmissiones",
     "Modification of emissiones is allowed within 72 hours from the end of the previous cycle"},
    {"UnInitializedRewardInfo", "uninitialized reward info"},
    {"NotSupportMint", "Not support token_2022 mint extension"},
    {"MissingTickArrayBitmapExtensionAccount", "Missing tickarray bitmap extension account"},
    {"InsufficientLiquidityForDirection", "Insufficient liquidity for this direction"},
    {"MaxTokenOverflow", "Max token overflow"},
    {"CalculateOverflow", "calculate overflow"},
}};

// The enum's underlying value indexes the table directly. The rows of TEXTS must therefore stay in
// enumerator order, one per code, and the code must be one of the declared enumerators.
const CodeText& text_of(RaydiumClmmErrorCode code) {
  return TEXTS[static_cast<std::size_t>(code)];
}

// The detail is created with make_shared, and both the message and the detail are moved into the
// Error. The code is left absent for the comparison failures.
Error make(std::string message, std::optional<RaydiumClmmErrorCode> code, std::uint32_t number) {
  auto detail = std::make_shared<RaydiumClmmError>();
  detail->code = code;
  detail->number = number;
  return Error(std::move(message), std::move(detail));
}

}  // namespace

// Reads the same table row as text_of.
std::string_view clmm_error_name(RaydiumClmmErrorCode code) {
  return text_of(code).name;
}

// Reads the same table row as text_of.
std::string_view clmm_error_message(RaydiumClmmErrorCode code) {
  return text_of(code).message;
}

// Example: SqrtPriceX64 is enumerator 14, so it gives the message "sqrt_price_x64 out of range"
// and number 6014.
Error clmm_error(RaydiumClmmErrorCode code) {
  return make(std::string(clmm_error_message(code)), code, clmm_error_number(code));
}

// Example: LiquiditySubValueErr with "5" and "7" reads "Liquidity sub delta L must be smaller than
// before (5 vs 7)" and keeps number 6015.
Error clmm_error(RaydiumClmmErrorCode code, std::string_view left, std::string_view right) {
  return make(fmt::format("{} ({} vs {})", clmm_error_message(code), left, right), code,
              clmm_error_number(code));
}

Error clmm_require_error(std::uint32_t number, std::string_view left, std::string_view right) {
  // Only 2505 selects require_gt. Every other number, whether 2506 or not, is labelled require_gte
  // and stored exactly as given.
  const std::string_view macro = number == REQUIRE_GT_VIOLATED ? "require_gt" : "require_gte";
  return make(fmt::format("A {} expression was violated ({} vs {})", macro, left, right),
              std::nullopt, number);
}

// Errors without a RaydiumClmmError detail never match. Neither do the comparison failures, whose
// code is absent.
bool is_clmm_error(const Error& error, RaydiumClmmErrorCode code) {
  const auto* detail = RaydiumClmmError::of(error);
  return detail != nullptr && detail->code == code;
}

}  // namespace kestrom::pools::raydium_clmm
