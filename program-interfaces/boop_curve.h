#pragma once
// Amounts on a Boop.fun bonding curve, as the program computes them: unsigned 128-bit
// intermediates, every division rounded down, and no amount (nullopt) whenever a guard
// fails or the result does not fit in 64 bits. The curve kind selects the formula: 30 and
// 31 are known; any other kind yields no amount.

#include <cstdint>
#include <optional>

#include "program-interfaces/account_readers.h"

namespace kestrom::program_interfaces {

// Tokens out (base units) for `sol_in` lamports in.
std::optional<std::uint64_t> boop_curve_amount_out(const boop_fun::BondingCurve& curve,
                                                   std::uint64_t sol_in);
// Lamports out for `token_in` base units of the token in.
std::optional<std::uint64_t> boop_curve_sell_amount_out(const boop_fun::BondingCurve& curve,
                                                        std::uint64_t token_in);
// floor(amount × swap_fee_basis_points / 10,000); none when the product overflows 64 bits.
std::optional<std::uint64_t> boop_fee_amount(const boop_fun::BondingCurve& curve,
                                             std::uint64_t amount);

}  // namespace kestrom::program_interfaces
