#pragma once
// Numeraire deposits and redemptions, run against a VirtualState as the program runs them.
//
// A deposit may first swap parts of itself between tokens (routes the caller brings, or the
// planner's), then deposits every token in proportion to the limiting one less a small margin,
// and mints LP in proportion to the numeraire added; the rest stays with the payer. A redemption
// burns LP for the same share of every vault and numeraire, and either pays every token or swaps
// the other shares into one output token.

#include <array>
#include <cstdint>
#include <utility>

#include "base/error.h"
#include "pools/numeraire/planner.h"
#include "pools/numeraire/virtual_state.h"

namespace kestrom::pools::numeraire {

struct DepositArgs {
  std::array<std::uint64_t, MAX_TOKENS> deposit_amounts{};
  std::uint64_t min_lp_amount = 0;
  bool balance_deposit = false;
  DepositRoutes routes;
};

// Deposits at most 500 times the pool's own balances.
inline constexpr double MAX_DEPOSIT_RATIO = 500.0;

// (LP minted, fee). The fee sums the route swaps' fees, each in its source token's units.
Result<std::pair<std::uint64_t, std::uint64_t>> deposit_processor(VirtualState& state,
                                                                  DepositArgs& args);
// The proportional deposit; what is deposited is taken off `amounts`. Returns the LP minted.
Result<std::uint64_t> deposit_core(VirtualState& state,
                                   std::array<std::uint64_t, MAX_TOKENS>& amounts);

// The ratio of the limiting token: the least amounts[i] / vault_amount[i] over the live tokens,
// the first on ties, and its index. A NaN ratio (nothing offered for an empty vault) makes the
// result NaN; a positive amount for an empty vault is +∞ and compares above every finite ratio.
std::pair<double, std::size_t> limiting_ratio(const NumerairePool& pool,
                                              const std::array<std::uint64_t, MAX_TOKENS>& amounts);

inline constexpr std::uint8_t REDEEM_ALL_TOKENS = 10;

struct RedeemArgs {
  std::uint64_t lp_amount = 0;
  std::array<std::uint64_t, MAX_TOKENS> min_amounts_out{};
  std::uint8_t out_index = REDEEM_ALL_TOKENS;  // 0 to 9: one output token
};

// (amount of the output token paid, fee); (0, 0) for an all-token redemption, whose payouts are
// the recorded vault transfers.
Result<std::pair<std::uint64_t, std::uint64_t>> redemption_processor(VirtualState& state,
                                                                     const RedeemArgs& args);

}  // namespace kestrom::pools::numeraire
