#pragma once
// ZeroFi quoting: the input walks the ten levels of its direction, each priced in double
// precision at the base price moved by the inventory skew and the level's spread, which grows
// with the price's age. Integer steps saturate instead of overflowing. A market that cannot be
// quoted (a price that is not a number, trading off, the price expired, no skew range, a level
// output that is not a number) answers 0 in and 0 out.

#include <cstdint>

#include "pools/zerofi/market.h"

namespace kestrom::pools::zerofi {

struct ZerofiFill {
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;

  friend bool operator==(const ZerofiFill&, const ZerofiFill&) = default;
};

struct ZerofiVaults {
  ZerofiVaultInfo info_x;
  ZerofiVaultInfo info_y;
  std::uint64_t amount_x = 0;
  std::uint64_t amount_y = 0;
};

// `x_to_y`: the input is mint_x. `now`: the chain clock's unix time.
ZerofiFill zerofi_quote_levels(const ZerofiMarket& market, std::uint64_t amount, bool x_to_y,
                               std::int64_t now, const ZerofiVaults& vaults);

// A double truncated to u64 the way a saturating cast does: negative and NaN to 0, 2^64 and above
// to the largest value.
std::uint64_t zerofi_saturating_u64(double value);

}  // namespace kestrom::pools::zerofi
