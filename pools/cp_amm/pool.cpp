/*
 * Decodes a pool account's bytes into a CpAmmPool. decode_damm_v2_pool checks the 8-byte
 * discriminator, then requires the rest of the account to be exactly POOL_BODY_SIZE bytes, and
 * only then hands a fixed-extent span to pool_from_body. That function reads each field
 * little-endian at a fixed offset within the body and skips the bytes between them. The offsets
 * must match the ones pool_account_data in the test fixtures writes, or the decode round-trip test
 * fails.
 */
#include "pools/cp_amm/pool.h"

#include "pools/common/discriminated_account.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::cp_amm {

// Offsets count from the start of the body, not the account, so body offset 0 is account byte 8.
// Fields of the pool that are not read here keep their defaults.
CpAmmPool pool_from_body(std::span<const std::uint8_t, POOL_BODY_SIZE> b) {
  CpAmmPool p;
  BaseFeeSchedule& s = p.fees.schedule;
  s.start_fee_numerator = read_le<std::uint64_t, 0>(b);
  s.schedule_mode = read_le<std::uint8_t, 8>(b);
  s.period_count = read_le<std::uint16_t, 14>(b);
  s.period_length = read_le<std::uint64_t, 16>(b);
  s.reduction = read_le<std::uint64_t, 24>(b);
  p.fees.protocol_share = read_le<std::uint8_t, 40>(b);
  p.fees.partner_share = read_le<std::uint8_t, 41>(b);
  p.fees.referral_share = read_le<std::uint8_t, 42>(b);
  VolatilityFeeState& v = p.fees.volatility;
  v.enabled = read_le<std::uint8_t, 48>(b);
  v.volatility_fee_factor = read_le<std::uint32_t, 60>(b);
  v.price_step = read_le<std::uint16_t, 64>(b);
  v.filter_window = read_le<std::uint16_t, 66>(b);
  v.decay_window = read_le<std::uint16_t, 68>(b);
  v.decay_factor = read_le<std::uint16_t, 70>(b);
  v.last_update_time = read_le<std::uint64_t, 72>(b);
  v.reference_sqrt_price = read_le<u128, 96>(b);
  v.accumulated_volatility = read_le<u128, 112>(b);
  v.reference_volatility = read_le<u128, 128>(b);
  p.mint_a = read_pubkey<160>(b);
  p.mint_b = read_pubkey<192>(b);
  p.vault_a = read_pubkey<224>(b);
  p.vault_b = read_pubkey<256>(b);
  p.liquidity = read_le<u128, 352>(b);
  p.min_sqrt_price = read_le<u128, 416>(b);
  p.max_sqrt_price = read_le<u128, 432>(b);
  p.sqrt_price = read_le<u128, 448>(b);
  p.start_point = read_le<std::uint64_t, 464>(b);
  p.activation_kind = read_le<std::uint8_t, 472>(b);
  p.status = read_le<std::uint8_t, 473>(b);
  p.fee_collection_mode = read_le<std::uint8_t, 476>(b);
  return p;
}

Result<CpAmmPool> decode_damm_v2_pool(std::span<const std::uint8_t> data) {
  KESTROM_TRY(program_interfaces::check_account_discriminator(data, POOL_DISCRIMINATOR, "Pool"));
  // A body shorter or longer than POOL_BODY_SIZE fails here. For example, a 1,111-byte account
  // leaves a 1,103-byte body and is refused, so trailing or missing bytes are never ignored.
  const auto body = data.subspan(POOL_DISCRIMINATOR.size());
  if (body.size() != POOL_BODY_SIZE)
    return failf("Pool account body is {} bytes, expected {}", body.size(), POOL_BODY_SIZE);
  // first<POOL_BODY_SIZE>() turns the dynamic span into the fixed extent pool_from_body takes. It
  // is valid only because the size check above has just passed.
  return pool_from_body(body.first<POOL_BODY_SIZE>());
}

}  // namespace kestrom::pools::cp_amm
