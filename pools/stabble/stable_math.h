#pragma once
// The stable-swap arithmetic of Stabble's stable pools: the amplification ramped over time, the
// invariant and the balance solver on 192-bit intermediates with their own tolerances (100 for
// the invariant, 1 for a balance), and the exact-in swap with the fee taken from the output.
// Amplifications are in thousandths. Every failure (overflow, a zero divisor, a zero balance, no
// convergence within 255 rounds, an index out of range) is an absent result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pools/stabble/accounts.h"
#include "pools/stabble/fixed_math.h"

namespace kestrom::pools::stabble {

// The pool's amplification at `now` (unix seconds), in thousandths: the initial value up to the
// ramp's start, the target from its stop, and in between a straight line over whole minutes.
std::optional<std::uint64_t> current_amp(const StablePool& pool, std::int64_t now);

// The invariant D of the balances: 0 for no tokens or an all-zero pool, absent when one balance
// is zero, when the balances sum beyond u64 or when an estimate leaves u64.
std::optional<std::uint64_t> stable_invariant(std::uint64_t amp,
                                              std::span<const std::uint64_t> balances);

// The balance of one token that keeps the invariant `invariant`, given every balance (the input
// already added) and that token's current balance `balance`.
std::optional<std::uint64_t> stable_balance_given_invariant(std::uint64_t amp,
                                                            std::span<const std::uint64_t> balances,
                                                            std::uint64_t invariant,
                                                            std::uint64_t balance);

// Pool units out of token `j` for `amount_in` pool units into token `i`: the fall of j's balance
// less one; absent when the balance does not fall.
std::optional<std::uint64_t> stable_out_given_in(std::uint64_t amp,
                                                 std::span<const std::uint64_t> balances,
                                                 std::size_t i, std::size_t j,
                                                 std::uint64_t amount_in, std::uint64_t invariant);

// An exact-in swap of `amount` base units of token `i` for token `j` at `now`, the fee after the
// tier discount of `tier_value`.
std::optional<SwapResult> stabble_stable_swap_quote(const StablePool& pool, std::int64_t now,
                                                    std::size_t i, std::size_t j,
                                                    std::uint64_t amount, std::uint64_t tier_value);

}  // namespace kestrom::pools::stabble
