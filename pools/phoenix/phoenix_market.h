#pragma once
// Phoenix order-book market accounts: the market body after the 576-byte header (fees, lot
// ratios and the two order trees) and the price ladder of the orders still valid at a slot and
// a time. Every tree index is checked against the allocated nodes and every free-list walk is
// bounded, so a crafted account ends in an error rather than a hang or an out-of-range read.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace kestrom::pools::phoenix {

inline constexpr std::size_t PHOENIX_HEADER_LEN = 576;

// The header's three size parameters: capacities of the bid and ask trees and of the seats.
struct PhoenixSizeParams {
  std::uint64_t bids_size = 0;
  std::uint64_t asks_size = 0;
  std::uint64_t num_seats = 0;
};

// One resting order of a side: its price and sequence number (the tree key) and what is left.
struct PhoenixOrder {
  std::uint64_t price_in_ticks = 0;
  std::uint64_t order_sequence_number = 0;  // bit-inverted for bids
  std::uint64_t trader_index = 0;
  std::uint64_t num_base_lots = 0;
  std::uint64_t last_valid_slot = 0;                       // 0: no slot limit
  std::uint64_t last_valid_unix_timestamp_in_seconds = 0;  // 0: no time limit
};

struct LadderLevel {
  std::uint64_t price_in_ticks = 0;
  std::uint64_t size_in_base_lots = 0;

  bool operator==(const LadderLevel&) const = default;
};

// Each side best price first.
struct PriceLadder {
  std::vector<LadderLevel> bids;
  std::vector<LadderLevel> asks;

  bool operator==(const PriceLadder&) const = default;
};

struct PhoenixMarket {
  std::uint64_t base_lots_per_base_unit = 0;
  std::uint64_t tick_size_in_quote_lots_per_base_unit = 0;
  std::uint64_t order_sequence_number = 0;
  std::uint64_t taker_fee_bps = 0;
  // Bids by price descending, asks ascending; equal prices oldest first.
  std::vector<PhoenixOrder> bids;
  std::vector<PhoenixOrder> asks;

  // The orders still valid at `slot` and `unix_timestamp`, summed per price, at most
  // `levels` prices per side. A level whose sum exceeds 64 bits fails.
  Result<PriceLadder> ladder_with_expiration(std::uint64_t levels, std::uint64_t slot,
                                             std::int64_t unix_timestamp) const;
};

// Reads the 24 size-parameter bytes of the header (offset 16).
Result<PhoenixSizeParams> read_phoenix_size_params(std::span<const std::uint8_t> bytes);

// Loads the market body (the account data after the header) sized by `params`.
Result<PhoenixMarket> load_phoenix_market(const PhoenixSizeParams& params,
                                          std::span<const std::uint8_t> body);

}  // namespace kestrom::pools::phoenix
