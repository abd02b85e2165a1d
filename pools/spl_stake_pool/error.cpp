/*
 * Maps each stake-pool error code to a name, a display text and an Error value. debug_text looks
 * the name up in a table by the code's numeric value. display_text returns that same name except
 * for two codes that have sentence texts. to_error builds an Error whose message is the display
 * text and whose detail carries the code itself. Because the lookup is by position, the table
 * order must match the enum's numbering from 0 to 42.
 */
#include "pools/spl_stake_pool/error.h"

#include <array>
#include <memory>
#include <string>

namespace kestrom::pools::spl_stake_pool {
namespace {

// The names are in enum order, so entry i is the variant with value i. Inserting or reordering a
// name shifts every later code onto the wrong text.
constexpr std::array<std::string_view, 43> kNames = {
    "AlreadyInUse",
    "InvalidProgramAddress",
    "InvalidState",
    "CalculationFailure",
    "FeeTooHigh",
    "WrongAccountMint",
    "WrongManager",
    "SignatureMissing",
    "InvalidValidatorStakeList",
    "InvalidFeeAccount",
    "WrongPoolMint",
    "WrongStakeStake",
    "UserStakeNotActive",
    "ValidatorAlreadyAdded",
    "ValidatorNotFound",
    "InvalidStakeAccountAddress",
    "StakeListOutOfDate",
    "StakeListAndPoolOutOfDate",
    "UnknownValidatorStakeAccount",
    "WrongMintingAuthority",
    "UnexpectedValidatorListAccountSize",
    "WrongStaker",
    "NonZeroPoolTokenSupply",
    "StakeLamportsNotEqualToMinimum",
    "IncorrectDepositVoteAddress",
    "IncorrectWithdrawVoteAddress",
    "InvalidMintFreezeAuthority",
    "FeeIncreaseTooHigh",
    "WithdrawalTooSmall",
    "DepositTooSmall",
    "InvalidStakeDepositAuthority",
    "InvalidSolDepositAuthority",
    "InvalidPreferredValidator",
    "TransientAccountInUse",
    "InvalidSolWithdrawAuthority",
    "SolWithdrawalTooLarge",
    "InvalidMetadataAccount",
    "UnsupportedMintExtension",
    "UnsupportedFeeAccountExtension",
    "ExceededSlippage",
    "IncorrectMintDecimals",
    "ReserveDepleted",
    "MissingRequiredSysvar",
};

}  // namespace

std::string_view debug_text(SplStakePoolError error) {
  // at() throws std::out_of_range for any value of 43 or above, such as one cast from an unchecked
  // integer.
  return kNames.at(static_cast<std::size_t>(error));
}

std::string_view display_text(SplStakePoolError error) {
  // Only these two codes have prose texts; every other code falls back to its variant name.
  switch (error) {
    case SplStakePoolError::ExceededSlippage:
      return "Instruction exceeds desired slippage limit";
    case SplStakePoolError::MissingRequiredSysvar:
      return "Missing required sysvar account";
    default:
      return debug_text(error);
  }
}

Error to_error(SplStakePoolError error) {
  // The detail holds the enum value, so a caller can read the exact code back without parsing the
  // message text.
  return Error(std::string(display_text(error)), std::make_shared<SplStakePoolErrorDetail>(error));
}

}  // namespace kestrom::pools::spl_stake_pool
