#pragma once
// The addresses of the stake-pool routes: their own keys, the stakedex fee account of a mint,
// and the intermediate stake accounts of a stake-to-stake swap with Unstake.it's record of the
// slumdog one. Only the addresses are kept, never the bumps.

#include <cstdint>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::stakedex {

using solana::Pubkey;

inline constexpr Pubkey UNSTAKE_IT_PROGRAM_ID =
    Pubkey::from_str_unchecked("unpXTU2Ndrc7WWNyEhQWe4udTzSibLPi25SXv2xbCHQ");
inline constexpr Pubkey UNSTAKE_IT_POOL =
    Pubkey::from_str_unchecked("FypPtwbY3FUfzJUtXHSyVRokVKG2jKtH29FmK4ebxRSd");

// The key of a route over one protocol: the stakedex address of [main_account].
Pubkey route_key_single(const Pubkey& main_account);
// The key of a route over two protocols: the stakedex address of both main accounts, the
// byte-wise smaller first, so the key does not depend on which side withdraws.
Pubkey route_key_pair(const Pubkey& a, const Pubkey& b);
// The stakedex fee token account of a mint: ["fee", mint].
Pubkey find_fee_token_account(const Pubkey& mint);
// The bridge stake account: ["bridge_stake", user, seed as u32 little-endian].
Pubkey find_bridge_stake(const Pubkey& user, std::uint32_t bridge_stake_seed);
// The slumdog stake account: created with seed "slumdog" from the bridge stake account, owned
// by the stake program.
Result<Pubkey> slumdog_stake_address(const Pubkey& bridge_stake);
// Unstake.it's record of a stake account: [Unstake.it pool, stake account] under Unstake.it.
Pubkey find_stake_account_record(const Pubkey& stake_account);

}  // namespace kestrom::pools::stakedex
