/*
 * Maps each CpAmmError to the name and message its program reports, and builds the framework error
 * from them. The table is indexed by the enumerator's ordinal, so its rows must keep the enum's
 * order, and that same ordinal plus 6000 is the error number. For example, InsufficientLiquidity
 * is ordinal 23, so it is reported as 6023 with the text "Insufficient liquidity".
 */
#include "pools/cp_amm/error.h"

#include <array>
#include <utility>

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::cp_amm {
namespace {

// Row k pairs the variant name with its display text; both are string literals, so the returned
// views stay valid for the whole run.
constexpr std::array<std::pair<std::string_view, std::string_view>, 39> kErrors = {{
    {"MathOverflow", "Math operation overflow"},
    {"InvalidFee", "Invalid fee setup"},
    {"ExceededSlippage", "Exceeded slippage tolerance"},
    {"PoolDisabled", "Pool disabled"},
    {"ExceedMaxFeeBps", "Exceeded max fee bps"},
    {"InvalidAdmin", "Invalid admin"},
    {"AmountIsZero", "Amount is zero"},
    {"TypeCastFailed", "Type cast error"},
    {"UnableToModifyActivationPoint", "Unable to modify activation point"},
    {"InvalidAuthorityToCreateThePool", "Invalid authority to create the pool"},
    {"InvalidActivationType", "Invalid activation type"},
    {"InvalidActivationPoint", "Invalid activation point"},
    {"InvalidQuoteMint", "Quote token must be SOL,USDC"},
    {"InvalidFeeCurve", "Invalid fee curve"},
    {"InvalidPriceRange", "Invalid Price Range"},
    {"PriceRangeViolation", "Trade is over price range"},
    {"InvalidParameters", "Invalid parameters"},
    {"InvalidCollectFeeMode", "Invalid collect fee mode"},
    {"InvalidInput", "Invalid input"},
    {"CannotCreateTokenBadgeOnSupportedMint", "Cannot create token badge on supported mint"},
    {"InvalidTokenBadge", "Invalid token badge"},
    {"InvalidMinimumLiquidity", "Invalid minimum liquidity"},
    {"InvalidVestingInfo", "Invalid vesting information"},
    {"InsufficientLiquidity", "Insufficient liquidity"},
    {"InvalidVestingAccount", "Invalid vesting account"},
    {"InvalidPoolStatus", "Invalid pool status"},
    {"UnsupportNativeMintToken2022", "Unsupported native mint token2022"},
    {"InvalidRewardIndex", "Invalid reward index"},
    {"InvalidRewardDuration", "Invalid reward duration"},
    {"RewardInitialized", "Reward already initialized"},
    {"RewardUninitialized", "Reward not initialized"},
    {"InvalidRewardVault", "Invalid reward vault"},
    {"MustWithdrawnIneligibleReward", "Must withdraw ineligible reward"},
    {"IdenticalRewardDuration", "Reward duration is the same"},
    {"RewardCampaignInProgress", "Reward campaign in progress"},
    {"IdenticalFunder", "Identical funder"},
    {"InvalidFunder", "Invalid funder"},
    {"RewardNotEnded", "Reward not ended"},
    {"FeeInverseIsIncorrect", "Fee inverse is incorrect"},
}};

// Fails the build when the row count differs from the enumerator count. It does not check that the
// rows follow the enum's order.
static_assert(kErrors.size() == static_cast<std::size_t>(CpAmmError::FeeInverseIsIncorrect) + 1);

}  // namespace

// The ordinal indexes the table directly, without a bounds check.
std::string_view error_name(CpAmmError error) {
  return kErrors[static_cast<std::size_t>(error)].first;
}

std::string_view error_message(CpAmmError error) {
  return kErrors[static_cast<std::size_t>(error)].second;
}

// e.g. TypeCastFailed, ordinal 7, becomes number 6007, named TypeCastFailed, with the text "Type
// cast error".
Error to_error(CpAmmError error) {
  return program_interfaces::program_error(error_number(error), error_name(error),
                                           error_message(error));
}

}  // namespace kestrom::pools::cp_amm
