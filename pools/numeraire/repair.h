#pragma once
// Searches that move a token entry's recorded vault amount by rounding units until its curve
// test passes, after a deposit or a redemption changed the entry.

#include <cstdint>
#include <optional>

#include "pools/numeraire/state.h"

namespace kestrom::pools::numeraire {

// After a redemption: moves the vault amount up or down until curve_holds passes; false when
// the search fails (the amount is then restored).
bool repair_vault_amount_near(NumeraireToken& token);

// After a proportional deposit: sets the vault amount to one at most `max` (the amount before the
// deposit plus what was offered) that passes curve_holds, and returns it; nullopt when the search
// fails (the amount is then restored). `rho` is the deposit's ratio to the pool.
std::optional<std::uint64_t> repair_vault_amount_deposit(NumeraireToken& token, std::uint64_t max,
                                                         std::uint64_t slack, double rho);

// (ρ + 1) × 25 truncated toward zero, saturating at 0 and at the integer's largest value: the
// margin of a deposit.
std::uint64_t deposit_margin(double rho);

}  // namespace kestrom::pools::numeraire
