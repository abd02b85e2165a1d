/*
 * Maps each stakedex error to its display and debug texts and wraps errors as the pool interface's
 * Error. The typed value rides along as a shared detail that callers can read back.
 */
#include "pools/stakedex/errors.h"

#include <memory>
#include <string>

namespace kestrom::pools::stakedex {

std::string_view display_text(StakedexError error) {
  switch (error) {
    case StakedexError::Deposit:
      return "Stake pool cannot accept stake deposits at this time";
    case StakedexError::Withdraw:
      return "Stake pool cannot accept stake withdrawal at this time";
    case StakedexError::NoRouteFound:
      // NoRouteFound breaks to the shared return after the switch, so any value outside the three
      // enumerators also gets the no-route text. debug_text does the same.
      break;
  }
  return "No route found between pools";
}

std::string_view debug_text(StakedexError error) {
  switch (error) {
    case StakedexError::Deposit:
      return "Deposit(CannotAcceptStakeDeposits)";
    case StakedexError::Withdraw:
      return "Withdraw(CannotAcceptStakeWithdrawals)";
    case StakedexError::NoRouteFound:
      break;
  }
  return "NoRouteFound";
}

Error to_error(StakedexError error) {
  return Error(std::string(display_text(error)), std::make_shared<StakedexErrorDetail>(error));
}

Error cannot_accept_sol_deposits() {
  return Error(std::string(CANNOT_ACCEPT_SOL_DEPOSITS_TEXT),
               std::make_shared<CannotAcceptSolDeposits>());
}

}  // namespace kestrom::pools::stakedex
