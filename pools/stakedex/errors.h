#pragma once
// The errors of the stake-pool routes. They travel as the pool interface's error, whose message
// is the display text; the typed value rides along as the error's detail.

#include <string_view>

#include "base/error.h"

namespace kestrom::pools::stakedex {

// A pool refusing stake deposits or withdrawals now, or no candidate stake that both sides of a
// pair route accept.
enum class StakedexError { Deposit, Withdraw, NoRouteFound };

// "Stake pool cannot accept stake deposits at this time", "Stake pool cannot accept stake
// withdrawal at this time", "No route found between pools".
std::string_view display_text(StakedexError error);
// "Deposit(CannotAcceptStakeDeposits)", "Withdraw(CannotAcceptStakeWithdrawals)",
// "NoRouteFound".
std::string_view debug_text(StakedexError error);

struct StakedexErrorDetail : ErrorDetail {
  explicit StakedexErrorDetail(StakedexError e) : error(e) {}
  StakedexError error;
};
Error to_error(StakedexError error);

// The SOL deposit route's refusal: "Stake pool cannot accept SOL deposits at this time".
struct CannotAcceptSolDeposits : ErrorDetail {};
inline constexpr std::string_view CANNOT_ACCEPT_SOL_DEPOSITS_TEXT =
    "Stake pool cannot accept SOL deposits at this time";
Error cannot_accept_sol_deposits();

}  // namespace kestrom::pools::stakedex
