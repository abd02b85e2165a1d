#pragma once
// Whirlpool tick arrays: the on-chain array of 88 ticks, the stand-in for an array that does not
// exist, read-only views of either, and the sequence of up to three views a swap walks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/error.h"
#include "pools/whirlpool/tick_math.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::whirlpool {

// One tick: 113 packed bytes on chain. The swap reads `initialized` and `net_liquidity` only.
struct WhirlpoolTick {
  static constexpr std::size_t SIZE = 113;

  bool initialized = false;
  i128 net_liquidity = 0;
  u128 gross_liquidity = 0;
  u128 outer_fee_growth_a = 0;
  u128 outer_fee_growth_b = 0;
  std::array<u128, 3> outer_reward_growths{};

  friend bool operator==(const WhirlpoolTick&, const WhirlpoolTick&) = default;
};

// A tick array of either account layout, decoded. The fixed layout: the discriminator, the start
// index at 8, 88 ticks at 12 and the pool key at 9956 (9,988 bytes; longer accounts are accepted).
struct WhirlpoolTickArray {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x45, 0x61, 0xbd, 0xbe, 0x6e, 0x07, 0x42, 0xbb};
  static constexpr std::size_t BODY_SIZE = 9980;

  std::int32_t start_tick_index = 0;
  std::array<WhirlpoolTick, TICKS_PER_ARRAY> ticks{};
  solana::Pubkey pool;

  static WhirlpoolTickArray from_body(std::span<const std::uint8_t, BODY_SIZE> body);

  friend bool operator==(const WhirlpoolTickArray&, const WhirlpoolTickArray&) = default;
};

// The dynamic layout, which stores only the initialised ticks in full: the discriminator, the
// start index at 8, the pool key at 12, the bitmap of the initialised ticks (u128, bit i for tick
// i) at 44, then from 60 the 88 ticks in order, each a tag byte (0: not initialised, 1:
// initialised) and, for an initialised tick, its 112 bytes without the `initialized` byte. An
// account holds 148 to 10,004 bytes.
struct DynamicTickArrayLayout {
  static constexpr solana::Discriminator DISCRIMINATOR = {0x11, 0xd8, 0xf6, 0x8e,
                                                          0xe1, 0xc7, 0xda, 0x38};
  static constexpr std::size_t POOL_OFFSET = 12;
  static constexpr std::size_t BITMAP_OFFSET = 44;
  static constexpr std::size_t TICKS_OFFSET = 60;
  static constexpr std::size_t TICK_DATA_SIZE = WhirlpoolTick::SIZE - 1;
  static constexpr std::size_t MIN_SIZE = TICKS_OFFSET + TICKS_PER_ARRAY;
  static constexpr std::size_t MAX_SIZE = MIN_SIZE + TICKS_PER_ARRAY * TICK_DATA_SIZE;
};

// Decodes a tick-array account of either layout, told apart by the discriminator. A dynamic
// account must hold every tick its tags announce and its bitmap must agree with the tags, as the
// program keeps them; bytes after the last tick are ignored.
Result<WhirlpoolTickArray> decode_tick_array(std::span<const std::uint8_t> data);

// A tick array that does not exist on chain: every lookup answers the all-zero tick.
struct EmptyTickArray {
  std::int32_t start_tick_index = 0;
  WhirlpoolTick tick{};

  explicit EmptyTickArray(std::int32_t start = 0) : start_tick_index(start) {}
};

// A loaded array (borrowed; it must outlive the view) or an empty one (held by value).
class TickArrayView {
 public:
  static TickArrayView loaded(const WhirlpoolTickArray& array) { return TickArrayView(&array, 0); }
  static TickArrayView empty(std::int32_t start_tick_index) {
    return TickArrayView(nullptr, start_tick_index);
  }

  bool is_loaded() const { return loaded_ != nullptr; }
  std::int32_t start_tick_index() const {
    return loaded_ != nullptr ? loaded_->start_tick_index : empty_.start_tick_index;
  }
  // floor((index − start) / spacing); InvalidTickSpacing for a spacing of 0.
  Result<std::int32_t> tick_offset(std::int32_t index, std::uint16_t tick_spacing) const;
  // The tick at `index`: TickNotFound unless it lies in the tick range, inside this array and on
  // the spacing grid.
  Result<const WhirlpoolTick*> tick_at(std::int32_t index, std::uint16_t tick_spacing) const;
  // The nearest initialised tick of this array from `index` in the swap direction: at or below
  // it when selling A, strictly above it otherwise. InvalidTickArraySequence when `index` lies
  // outside the array's search range (shifted down one spacing when moving up).
  Result<std::optional<std::int32_t>> next_initialized_tick_in_array(std::int32_t index,
                                                                     std::uint16_t tick_spacing,
                                                                     bool sells_a) const;
  // The array whose start is at or below MIN_TICK, and the one that reaches past MAX_TICK.
  bool is_lowest() const { return start_tick_index() < MIN_TICK + 1; }
  bool is_highest(std::uint16_t tick_spacing) const {
    return std::int64_t{start_tick_index()} + std::int64_t{TICKS_PER_ARRAY} * tick_spacing >
           MAX_TICK;
  }

 private:
  TickArrayView(const WhirlpoolTickArray* loaded, std::int32_t start)
      : loaded_(loaded), empty_(start) {}

  const WhirlpoolTick& tick_at_offset(std::int32_t offset) const {
    return loaded_ != nullptr ? loaded_->ticks[static_cast<std::size_t>(offset)] : empty_.tick;
  }

  const WhirlpoolTickArray* loaded_;
  EmptyTickArray empty_;
};

// One to three views: the array of the current price first, then the next ones in the
// direction of the swap. Never written; lives for one swap.
class TickArraySequence {
 public:
  explicit TickArraySequence(TickArrayView first, std::optional<TickArrayView> second = {},
                             std::optional<TickArrayView> third = {});

  std::size_t size() const { return count_; }
  // The view at `index`; the index must be below size().
  const TickArrayView& view(std::size_t index) const { return views_[index]; }

  // The next initialised tick from `index` in the swap direction, starting in the view at
  // `array_index` and moving on through the later views: (the view's index, the tick). Past
  // the lowest or highest array it answers MIN_TICK or MAX_TICK; past the last view the edge of
  // that view. TickArraySequenceInvalidIndex when `array_index` is not below size().
  Result<std::pair<std::size_t, std::int32_t>> next_initialized_tick(std::int32_t index,
                                                                     std::uint16_t tick_spacing,
                                                                     bool sells_a,
                                                                     std::size_t array_index) const;

 private:
  std::array<TickArrayView, 3> views_;
  std::size_t count_ = 1;
};

}  // namespace kestrom::pools::whirlpool
