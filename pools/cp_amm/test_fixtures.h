#pragma once
// Byte images of DAMM v2 pool accounts for tests, written at the layout's offsets. Header-only;
// used by tests only.

#include <cstdint>
#include <cstring>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/cp_amm/pool.h"

namespace kestrom::pools::cp_amm::testing {

// The program's sqrt-price limits.
inline constexpr u128 MIN_SQRT_PRICE = 4'295'048'016;
inline constexpr u128 MAX_SQRT_PRICE =
    (u128{0xfffe'c4b1} << 64) | 0x845c'1aa9'4e69'579bull;  // 79226673521066979257578248091

// The 1,112-byte pool account of `p`.
inline std::vector<std::uint8_t> pool_account_data(const CpAmmPool& p) {
  std::vector<std::uint8_t> d(POOL_ACCOUNT_SIZE, 0);
  std::memcpy(d.data(), POOL_DISCRIMINATOR.data(), POOL_DISCRIMINATOR.size());
  // Offsets from the start of the body.
  const auto put = [&](std::size_t at, const auto& value) {
    pools::testing::put_le(d, 8 + at, value);
  };
  const auto put_key = [&](std::size_t at, const Pubkey& key) {
    pools::testing::put_pubkey(d, 8 + at, key);
  };
  const BaseFeeSchedule& s = p.fees.schedule;
  put(0, s.start_fee_numerator);
  put(8, s.schedule_mode);
  put(14, s.period_count);
  put(16, s.period_length);
  put(24, s.reduction);
  put(40, p.fees.protocol_share);
  put(41, p.fees.partner_share);
  put(42, p.fees.referral_share);
  const VolatilityFeeState& v = p.fees.volatility;
  put(48, v.enabled);
  put(60, v.volatility_fee_factor);
  put(64, v.price_step);
  put(66, v.filter_window);
  put(68, v.decay_window);
  put(70, v.decay_factor);
  put(72, v.last_update_time);
  put(96, v.reference_sqrt_price);
  put(112, v.accumulated_volatility);
  put(128, v.reference_volatility);
  put_key(160, p.mint_a);
  put_key(192, p.mint_b);
  put_key(224, p.vault_a);
  put_key(256, p.vault_b);
  put(352, p.liquidity);
  put(416, p.min_sqrt_price);
  put(432, p.max_sqrt_price);
  put(448, p.sqrt_price);
  put(464, p.start_point);
  put(472, p.activation_kind);
  put(473, p.status);
  put(476, p.fee_collection_mode);
  return d;
}

// A pool at price 1.0 over the program's whole price range with 10^12 of liquidity per unit of
// sqrt price (reserves of about 10^12 of each token) and a flat 0.25 % fee in both tokens.
inline CpAmmPool balanced_pool() {
  CpAmmPool p;
  p.fees.schedule.start_fee_numerator = 2'500'000;
  p.fees.protocol_share = 20;
  p.mint_a = Pubkey::from_seed_text("cp-amm:mint-a");
  p.mint_b = Pubkey::from_seed_text("cp-amm:mint-b");
  p.vault_a = Pubkey::from_seed_text("cp-amm:vault-a");
  p.vault_b = Pubkey::from_seed_text("cp-amm:vault-b");
  p.liquidity = u128{1'000'000'000'000} << 64;
  p.min_sqrt_price = MIN_SQRT_PRICE;
  p.max_sqrt_price = MAX_SQRT_PRICE;
  p.sqrt_price = u128{1} << 64;
  return p;
}

}  // namespace kestrom::pools::cp_amm::testing
