#pragma once
// The Unstake.it snapshot a pair route keeps to price its bridge stake's prefund: the prefund is
// repaid by splitting a slumdog stake off the moved stake and instantly unstaking it, and what
// that costs follows from Unstake.it's fee, incoming stake and reserve.

#include <array>
#include <cstdint>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "pools/unstake_it/pool.h"
#include "solana/pubkey.h"

namespace kestrom::pools::stakedex {

// The stakedex account that prefunds a bridge stake account's rent.
inline constexpr Pubkey STAKEDEX_PREFUND =
    Pubkey::from_str_unchecked("ALpzvhALRr35nH8mw9SXk2WvmwEYjfw1dvmpFG9Kosu6");

// The Anchor discriminators of the Unstake.it accounts read here.
inline constexpr std::array<std::uint8_t, 8> UNSTAKE_IT_FEE_DISCRIMINATOR = {
    0x18, 0x37, 0x96, 0xfa, 0xa8, 0x1b, 0x65, 0xb2};
inline constexpr std::array<std::uint8_t, 8> UNSTAKE_IT_POOL_DISCRIMINATOR = {
    0xf1, 0x9a, 0x6d, 0x04, 0x11, 0xb1, 0x6d, 0xbc};
inline constexpr std::array<std::uint8_t, 8> UNSTAKE_IT_PROTOCOL_FEE_DISCRIMINATOR = {
    0x79, 0x7f, 0x62, 0x8b, 0x48, 0x6e, 0x2c, 0x76};

struct PrefundRepayParams {
  unstake_it::UnstakeItFee fee;
  std::uint64_t incoming_stake = 0;
  std::uint64_t sol_reserve_lamports = 0;
  Pubkey protocol_fee_destination;

  friend bool operator==(const PrefundRepayParams&, const PrefundRepayParams&) = default;
};

// The four accounts, pool, fee, SOL reserves, protocol fee: what a pair route adds to its
// accounts to update.
inline constexpr std::array<Pubkey, 4> PREFUND_ACCOUNTS = {
    unstake_it::UNSTAKE_IT_POOL, unstake_it::UNSTAKE_IT_FEE, unstake_it::UNSTAKE_IT_SOL_RESERVES,
    unstake_it::UNSTAKE_IT_PROTOCOL_FEE};

// Reads fee, pool, SOL reserves and protocol fee in that order; the first failure is the result.
// Each data account's discriminator is compared: "discm does not match. Expected: [..].
// Received: [..]"; a missing account is "Missing fee account" (pool, SOL reserves, protocol fee).
Result<PrefundRepayParams> load_prefund_params(const amm::AccountMap& accounts);
// All four fields replaced, or none: a failed read keeps every previous value.
Result<void> refresh_prefund_params(PrefundRepayParams& params, const amm::AccountMap& accounts);
// The stake given up to repay the prefund: the slumdog stake that pays out two rent reserves,
// less the one rent reserve the bridge account gets back, floored at 0.
Result<std::uint64_t> prefund_repay_lamports(const PrefundRepayParams& params);

}  // namespace kestrom::pools::stakedex
