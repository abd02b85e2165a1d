/*
 * Decodes the pool account and the shared fee configuration account. The pool account is read
 * field by field at fixed byte offsets from a 637-byte prefix, with the bytes between fields
 * skipped. The configuration account goes through the framework's discriminator check and a
 * sequential Borsh reader. The two decoders differ in their failures: the pool decoder returns
 * plain text errors, while the configuration decoder returns the framework's numbered account
 * errors.
 */
#include "pools/gamma/state.h"

#include <algorithm>

#include <fmt/ranges.h>

#include "base/log.h"
#include "pools/common/discriminated_account.h"
#include "program-interfaces/anchor_account.h"
#include "solana/borsh.h"

namespace kestrom::pools::gamma {

inline constexpr std::string_view UNEXPECTED_LENGTH = "Unexpected length of input";

Result<GammaPoolState> decode_gamma_pool_state(std::span<const std::uint8_t> data) {
  // This check must come before the comparison, which reads eight bytes; it means 0- and 7-byte
  // accounts report a length error, not a discriminator error.
  if (data.size() < POOL_STATE_DISCRIMINATOR.size()) return fail(std::string(UNEXPECTED_LENGTH));
  if (!std::equal(POOL_STATE_DISCRIMINATOR.begin(), POOL_STATE_DISCRIMINATOR.end(), data.begin())) {
    // Debug level: a foreign account must not flood the output.
    KLOG_DEBUG(LOG_TARGET, "data: [{}]", fmt::join(data, ", "));
    KLOG_DEBUG(LOG_TARGET, "expected discriminator: [{}]",
               fmt::join(POOL_STATE_DISCRIMINATOR, ", "));
    return fail("Invalid discriminator");
  }
  // Checked after the discriminator, so a short account carrying the right discriminator still
  // fails on its length.
  if (data.size() < POOL_STATE_MIN_SIZE) return fail(std::string(UNEXPECTED_LENGTH));
  // A fixed-size view of the first 637 bytes; anything past it is ignored, so longer accounts
  // decode to the same state.
  const auto a = data.first<POOL_STATE_MIN_SIZE>();
  GammaPoolState s;
  s.amm_config = read_pubkey<8>(a);
  // The 32 bytes between the end of amm_config (offset 40) and offset 72 are not read.
  s.token_0_vault = read_pubkey<72>(a);
  s.token_1_vault = read_pubkey<104>(a);
  s.reference_price = read_le<u128, 136>(a);
  s.phase_start = read_le<std::uint64_t, 152>(a);
  s.reference_band = read_le<std::uint32_t, 160>(a);
  s.leg_share = read_le<std::uint32_t, 164>(a);
  s.token_0_mint = read_pubkey<168>(a);
  s.token_1_mint = read_pubkey<200>(a);
  s.observation_key = read_pubkey<296>(a);
  s.auth_bump = read_le<std::uint8_t, 328>(a);
  s.status = read_le<std::uint8_t, 329>(a);
  // Fields sit at unaligned offsets such as 373 and 461, so they are read byte-wise at
  // compile-time offsets rather than through a struct overlay.
  s.open_time = read_le<std::uint64_t, 373>(a);
  s.volatility_fee_cap = read_le<std::uint64_t, 461>(a);
  s.volatility_factor = read_le<std::uint64_t, 469>(a);
  s.token_0_reserve = read_le<std::uint64_t, 477>(a);
  s.token_1_reserve = read_le<std::uint64_t, 485>(a);
  s.leg_minimum_rate = read_le<std::uint32_t, 509>(a);
  s.deviation_fee_multiplier = read_le<std::uint32_t, 513>(a);
  s.phase_length = read_le<std::uint32_t, 517>(a);
  s.deviation_fee_cap = read_le<std::uint32_t, 521>(a);
  s.time_fee_per_second = read_le<std::uint32_t, 525>(a);
  s.time_fee_cap = read_le<std::uint32_t, 529>(a);
  s.lower_price_bound = read_le<std::uint64_t, 597>(a);
  // This field ends at byte 613, so the last 24 bytes of the 637-byte prefix are not read.
  s.upper_price_bound = read_le<std::uint64_t, 605>(a);
  return s;
}

Result<AmmConfig> decode_amm_config(std::span<const std::uint8_t> data) {
  return program_interfaces::read_anchor_account(data, AMM_CONFIG_DISCRIMINATOR, "AmmConfig",
                                                 [](solana::BorshReader& r) -> Result<AmmConfig> {
                                                   AmmConfig c;
                                                   // Fields are read in account order; each failed read
                                                   // ends the decode with that error.
                                                   c.bump = KESTROM_TRY(r.u8());
                                                   // A flag byte above 1 fails here with 3003.
                                                   c.disable_create_pool = KESTROM_TRY(r.boolean());
                                                   c.index = KESTROM_TRY(r.u16());
                                                   c.trade_fee_rate = KESTROM_TRY(r.u64());
                                                   c.protocol_fee_rate = KESTROM_TRY(r.u64());
                                                   c.fund_fee_rate = KESTROM_TRY(r.u64());
                                                   // A u64, three keys, a u64, a key and six u64
                                                   // that no quote reads.
                                                   KESTROM_TRY(r.skip(8 + 3 * 32 + 8 + 32 + 6 * 8));
                                                   // 8 + 28 read bytes + 192 skipped bytes = 228, so a
                                                   // 227-byte account fails in the skip, while any
                                                   // trailing bytes are left unread.
                                                   return c;
                                                 });
}

}  // namespace kestrom::pools::gamma
