/*
 * Derives the stakedex route keys, the fee token account, the bridge and slumdog stake accounts
 * and Unstake.it's record as program-derived or seeded addresses. From each find_program_address
 * pair it keeps the address and drops the bump.
 */
#include "pools/stakedex/addresses.h"

#include "pools/common/le_words.h"
#include "pools/stakedex/quotes.h"

namespace kestrom::pools::stakedex {

using solana::seed_bytes;

Pubkey route_key_single(const Pubkey& main_account) {
  return Pubkey::find_program_address({main_account.as_span()}, STAKEDEX_PROGRAM_ID).first;
}

Pubkey route_key_pair(const Pubkey& a, const Pubkey& b) {
  // Comparing the raw bytes and seeding with the smaller key first makes the key independent of
  // argument order. Equal keys give the same address either way.
  const bool a_first = a.bytes() < b.bytes();
  const Pubkey& first = a_first ? a : b;
  const Pubkey& second = a_first ? b : a;
  return Pubkey::find_program_address({first.as_span(), second.as_span()}, STAKEDEX_PROGRAM_ID)
      .first;
}

Pubkey find_fee_token_account(const Pubkey& mint) {
  return Pubkey::find_program_address({seed_bytes("fee"), mint.as_span()}, STAKEDEX_PROGRAM_ID)
      .first;
}

Pubkey find_bridge_stake(const Pubkey& user, std::uint32_t bridge_stake_seed) {
  // The seed goes in as its little-endian bytes, so a given u32 always yields the same seed.
  const auto seed = le_bytes(bridge_stake_seed);
  return Pubkey::find_program_address({seed_bytes("bridge_stake"), user.as_span(), seed},
                                      STAKEDEX_PROGRAM_ID)
      .first;
}

Result<Pubkey> slumdog_stake_address(const Pubkey& bridge_stake) {
  return Pubkey::create_with_seed(bridge_stake, "slumdog", STAKE_PROGRAM_ID);
}

Pubkey find_stake_account_record(const Pubkey& stake_account) {
  return Pubkey::find_program_address({UNSTAKE_IT_POOL.as_span(), stake_account.as_span()},
                                      UNSTAKE_IT_PROGRAM_ID)
      .first;
}

}  // namespace kestrom::pools::stakedex
