/*
 * Decodes the two Whirlpool accounts from their bytes. The pool is read in sequence through a
 * Borsh reader, field after field, so the reader's position carries from one read to the next and
 * any short read ends the whole decode through KESTROM_TRY. The oracle body has a fixed size and
 * is read at fixed offsets instead, so its decode cannot fail, and bytes between the offsets are
 * simply skipped.
 */
#include "pools/whirlpool/state.h"

#include "pools/common/discriminated_account.h"

namespace kestrom::pools::whirlpool {

// The order of these reads is the account layout: moving or inserting one shifts every later
// field. The three reward slots follow rewards_updated_at in array order.
Result<WhirlpoolState> WhirlpoolState::deserialize(solana::BorshReader& r) {
  WhirlpoolState s;
  s.config = KESTROM_TRY(r.pubkey());
  s.bump = KESTROM_TRY(r.u8());
  s.tick_spacing = KESTROM_TRY(r.u16());
  s.fee_tier_number = KESTROM_TRY(r.u16());
  s.fee_rate = KESTROM_TRY(r.u16());
  s.protocol_fee_rate = KESTROM_TRY(r.u16());
  s.liquidity = KESTROM_TRY(r.u128_());
  s.sqrt_price = KESTROM_TRY(r.u128_());
  s.current_tick = KESTROM_TRY(r.i32());
  s.protocol_fees_a = KESTROM_TRY(r.u64());
  s.protocol_fees_b = KESTROM_TRY(r.u64());
  s.token_mint_a = KESTROM_TRY(r.pubkey());
  s.token_vault_a = KESTROM_TRY(r.pubkey());
  s.fee_growth_a = KESTROM_TRY(r.u128_());
  s.token_mint_b = KESTROM_TRY(r.pubkey());
  s.token_vault_b = KESTROM_TRY(r.pubkey());
  s.fee_growth_b = KESTROM_TRY(r.u128_());
  s.rewards_updated_at = KESTROM_TRY(r.u64());
  for (WhirlpoolReward& reward : s.rewards) {
    reward.mint = KESTROM_TRY(r.pubkey());
    reward.vault = KESTROM_TRY(r.pubkey());
    reward.authority = KESTROM_TRY(r.pubkey());
    reward.emission_rate = KESTROM_TRY(r.u128_());
    reward.reward_growth = KESTROM_TRY(r.u128_());
  }
  return s;
}

WhirlpoolOracle WhirlpoolOracle::from_body(std::span<const std::uint8_t, BODY_SIZE> body) {
  // Body offsets are the account offsets less the 8-byte discriminator.
  WhirlpoolOracle o;
  // The pool key fills body bytes 0 to 31, so the trading start follows at 32, account offset 40.
  o.pool = read_pubkey<0>(body);
  o.trading_opens_at = read_le<std::uint64_t, 32>(body);
  o.params.reference_hold_seconds = read_le<std::uint16_t, 40>(body);
  o.params.reference_decay_seconds = read_le<std::uint16_t, 42>(body);
  o.params.volatility_reduction = read_le<std::uint16_t, 44>(body);
  o.params.adaptive_fee_weight = read_le<std::uint32_t, 46>(body);
  o.params.volatility_ceiling = read_le<std::uint32_t, 50>(body);
  o.params.tick_group_size = read_le<std::uint16_t, 54>(body);
  o.params.large_swap_ticks = read_le<std::uint16_t, 56>(body);
  // Body bytes 58 to 73 are not read. The variables start at 74, packed: 74 + 8 = 82, + 8 = 90, +
  // 4 = 94, + 4 = 98.
  o.vars.reference_set_at = read_le<std::uint64_t, 74>(body);
  o.vars.large_swap_at = read_le<std::uint64_t, 82>(body);
  o.vars.base_volatility = read_le<std::uint32_t, 90>(body);
  o.vars.base_tick_group = read_le<std::int32_t, 94>(body);
  o.vars.current_volatility = read_le<std::uint32_t, 98>(body);
  return o;
}

}  // namespace kestrom::pools::whirlpool
