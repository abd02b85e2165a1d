#pragma once
// Byte images of Pyth receiver price updates for tests. Header-only; used by tests only.

#include <cstdint>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/pyth/price_update.h"

namespace kestrom::pools::pyth::testing {

// A fully verified update of `feed` (133 bytes) with the given price, exponent and time.
inline std::vector<std::uint8_t> price_update_image(const FeedId& feed, std::int64_t price,
                                                    std::int32_t exponent,
                                                    std::int64_t publish_time) {
  using pools::testing::put_le;
  std::vector<std::uint8_t> d(PriceUpdateV2::FULL_LEN);
  for (std::size_t i = 0; i < 8; ++i) d[i] = PriceUpdateV2::DISCRIMINATOR[i];
  d[40] = 1;
  for (std::size_t i = 0; i < 32; ++i) d[41 + i] = feed[i];
  put_le(d, 73, price);
  put_le(d, 89, exponent);
  put_le(d, 93, publish_time);
  put_le(d, 101, publish_time);
  put_le(d, 109, price);
  return d;
}

inline FeedId feed_id(std::uint8_t fill) {
  FeedId id;
  id.fill(fill);
  return id;
}

}  // namespace kestrom::pools::pyth::testing
