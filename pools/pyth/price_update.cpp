/*
 * Decodes an Anchor PriceUpdateV2 account into its fields. price_no_older_than then releases the
 * decoded price only when the update is fully verified, of the expected feed and fresh enough.
 */
#include "pools/pyth/price_update.h"

#include <limits>

#include "program-interfaces/anchor_account.h"
#include "solana/borsh.h"

namespace kestrom::pools::pyth {

Result<PriceUpdateV2> decode_price_update_v2(std::span<const std::uint8_t> data) {
  return program_interfaces::read_anchor_account(
      data, PriceUpdateV2::DISCRIMINATOR, "PriceUpdateV2",
      [](solana::BorshReader& r) -> Result<PriceUpdateV2> {
        PriceUpdateV2 u;
        u.write_authority = KESTROM_TRY(r.pubkey());
        // The verification level: 0 = partial with its signature count, 1 = full.
        u.fully_verified = KESTROM_TRY(r.enum_index(2)) == 1;
        if (!u.fully_verified) u.signature_count = KESTROM_TRY(r.u8());
        u.feed_id = KESTROM_TRY(r.fixed_bytes<32>());
        u.price = KESTROM_TRY(r.i64());
        u.confidence = KESTROM_TRY(r.u64());
        u.exponent = KESTROM_TRY(r.i32());
        u.publish_time = KESTROM_TRY(r.i64());
        u.previous_publish_time = KESTROM_TRY(r.i64());
        u.ema_price = KESTROM_TRY(r.i64());
        u.ema_confidence = KESTROM_TRY(r.u64());
        u.posted_slot = KESTROM_TRY(r.u64());
        return u;
      });
}

std::expected<PythPrice, PriceUpdateFault> price_no_older_than(const PriceUpdateV2& update,
                                                               std::int64_t now,
                                                               std::uint64_t max_age,
                                                               const FeedId& feed_id) {
  // The level is checked before the feed and the age, so a partial update reports this fault
  // whatever its feed or time.
  if (!update.fully_verified)
    return std::unexpected(PriceUpdateFault::InsufficientVerificationLevel);
  if (update.feed_id != feed_id) return std::unexpected(PriceUpdateFault::MismatchedFeedId);
  constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
  if (max_age > static_cast<std::uint64_t>(I64_MAX))
    return std::unexpected(PriceUpdateFault::MaxAgeOutOfRange);
  std::int64_t deadline = 0;
  // Example: an update published at 1,700,000,000 with max_age 60 has a deadline of 1,700,000,060.
  // It is accepted at that exact now and refused one second later.
  if (__builtin_add_overflow(update.publish_time, static_cast<std::int64_t>(max_age), &deadline))
    deadline = I64_MAX;  // max_age is not negative: only the upper bound can be passed
  if (deadline < now) return std::unexpected(PriceUpdateFault::PriceTooOld);
  return PythPrice{update.price, update.confidence, update.exponent, update.publish_time};
}

}  // namespace kestrom::pools::pyth
