#pragma once
// The error codes of the SPL stake-pool program family, 0 to 42. The display text is the name,
// except 39 and 42; the code rides along as the error's detail.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::spl_stake_pool {

enum class SplStakePoolError : std::uint32_t {
  AlreadyInUse = 0,
  InvalidProgramAddress = 1,
  InvalidState = 2,
  CalculationFailure = 3,
  FeeTooHigh = 4,
  WrongAccountMint = 5,
  WrongManager = 6,
  SignatureMissing = 7,
  InvalidValidatorStakeList = 8,
  InvalidFeeAccount = 9,
  WrongPoolMint = 10,
  WrongStakeStake = 11,
  UserStakeNotActive = 12,
  ValidatorAlreadyAdded = 13,
  ValidatorNotFound = 14,
  InvalidStakeAccountAddress = 15,
  StakeListOutOfDate = 16,
  StakeListAndPoolOutOfDate = 17,
  UnknownValidatorStakeAccount = 18,
  WrongMintingAuthority = 19,
  UnexpectedValidatorListAccountSize = 20,
  WrongStaker = 21,
  NonZeroPoolTokenSupply = 22,
  StakeLamportsNotEqualToMinimum = 23,
  IncorrectDepositVoteAddress = 24,
  IncorrectWithdrawVoteAddress = 25,
  InvalidMintFreezeAuthority = 26,
  FeeIncreaseTooHigh = 27,
  WithdrawalTooSmall = 28,
  DepositTooSmall = 29,
  InvalidStakeDepositAuthority = 30,
  InvalidSolDepositAuthority = 31,
  InvalidPreferredValidator = 32,
  TransientAccountInUse = 33,
  InvalidSolWithdrawAuthority = 34,
  SolWithdrawalTooLarge = 35,
  InvalidMetadataAccount = 36,
  UnsupportedMintExtension = 37,
  UnsupportedFeeAccountExtension = 38,
  ExceededSlippage = 39,
  IncorrectMintDecimals = 40,
  ReserveDepleted = 41,
  MissingRequiredSysvar = 42,
};

// The variant name.
std::string_view debug_text(SplStakePoolError error);
// The name, or "Instruction exceeds desired slippage limit" (39), "Missing required sysvar
// account" (42).
std::string_view display_text(SplStakePoolError error);

struct SplStakePoolErrorDetail : ErrorDetail {
  explicit SplStakePoolErrorDetail(SplStakePoolError e) : error(e) {}
  SplStakePoolError error;
};
Error to_error(SplStakePoolError error);

}  // namespace kestrom::pools::spl_stake_pool
