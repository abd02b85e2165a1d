#pragma once
// Price updates posted by Pyth's pull-oracle receiver program (`PriceUpdateV2` accounts) and
// the guarded read of their price: fully verified, of the expected feed, and fresh enough.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "base/error.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::pyth {

using FeedId = std::array<std::uint8_t, 32>;

struct PriceUpdateV2 {
  static constexpr solana::Discriminator DISCRIMINATOR = {0x22, 0xf1, 0x23, 0x63,
                                                          0x9d, 0x7e, 0xf4, 0xcd};
  // The data of a fully verified update; a partial one is one byte longer.
  static constexpr std::size_t FULL_LEN = 133;

  solana::Pubkey write_authority;
  bool fully_verified = false;
  std::uint8_t signature_count = 0;  // only for a partial verification
  FeedId feed_id{};
  std::int64_t price = 0;
  std::uint64_t confidence = 0;
  std::int32_t exponent = 0;  // the price is price x 10^exponent
  std::int64_t publish_time = 0;
  std::int64_t previous_publish_time = 0;
  std::int64_t ema_price = 0;
  std::uint64_t ema_confidence = 0;
  std::uint64_t posted_slot = 0;

  friend bool operator==(const PriceUpdateV2&, const PriceUpdateV2&) = default;
};

// Framework errors 3001 (fewer than 8 bytes), 3002 (another discriminator, naming
// "PriceUpdateV2") and 3003 (a short body or a verification tag other than 0 or 1). Bytes after
// the posted slot are ignored.
Result<PriceUpdateV2> decode_price_update_v2(std::span<const std::uint8_t> data);

struct PythPrice {
  std::int64_t price = 0;
  std::uint64_t confidence = 0;
  std::int32_t exponent = 0;  // not applied
  std::int64_t publish_time = 0;

  friend bool operator==(const PythPrice&, const PythPrice&) = default;
};

// Why a price is refused, with the receiver's numeric codes. The codes carry no text: each caller
// reports a refusal in its own words.
enum class PriceUpdateFault : std::uint32_t {
  PriceTooOld = 10000,
  MismatchedFeedId = 10001,
  InsufficientVerificationLevel = 10002,
  // A maximum age above 2^63 - 1, which the receiver's signed arithmetic cannot hold.
  MaxAgeOutOfRange = 10100,
};

// The price of `update` when it is fully verified (else 10002), of `feed_id` (else 10001) and
// published no more than `max_age` seconds before `now` (else 10000; exactly `max_age` seconds
// is accepted). The deadline saturates at the signed 64-bit bounds.
std::expected<PythPrice, PriceUpdateFault> price_no_older_than(const PriceUpdateV2& update,
                                                               std::int64_t now,
                                                               std::uint64_t max_age,
                                                               const FeedId& feed_id);

}  // namespace kestrom::pools::pyth
