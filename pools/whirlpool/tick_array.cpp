/*
 * Decodes Whirlpool tick-array accounts in the fixed and dynamic layouts into one
 * WhirlpoolTickArray, then searches them during a swap. decode_tick_array chooses the layout from
 * the leading discriminator, and both decoders use the same per-tick field reader. TickArrayView
 * answers offsets, single ticks and the nearest initialised tick for one array, whether loaded or
 * empty. TickArraySequence chains up to three views, so a search that leaves one array carries on
 * in the next. When it runs out, it returns MIN_TICK, MAX_TICK or the last view's edge.
 */
#include "pools/whirlpool/tick_array.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "pools/common/discriminated_account.h"
#include "pools/whirlpool/errors.h"

namespace kestrom::pools::whirlpool {
namespace {

// memcpy reads a V from any byte position, which the packed layouts need because fields sit at
// unaligned offsets such as ticks every 113 bytes.
template <class V>
V load(const std::uint8_t* p) {
  V value;
  std::memcpy(&value, p, sizeof(V));  // the host is little-endian
  return value;
}

// The tick's fields after its `initialized` byte, which both layouts store alike.
void tick_fields_from_bytes(const std::uint8_t* p, WhirlpoolTick& tick) {
  // Reads 112 bytes: signed net liquidity at 0, gross liquidity at 16, the fee growths at 32 and
  // 48, and the three reward growths at 64, 80 and 96.
  tick.net_liquidity = load<i128>(p);
  tick.gross_liquidity = load<u128>(p + 16);
  tick.outer_fee_growth_a = load<u128>(p + 32);
  tick.outer_fee_growth_b = load<u128>(p + 48);
  for (std::size_t i = 0; i < 3; ++i) tick.outer_reward_growths[i] = load<u128>(p + 64 + 16 * i);
}

// A fixed-layout tick: any nonzero first byte counts as initialised, followed by the 112 shared
// bytes.
WhirlpoolTick tick_from_bytes(const std::uint8_t* p) {
  WhirlpoolTick tick;
  tick.initialized = p[0] != 0;
  tick_fields_from_bytes(p + 1, tick);
  return tick;
}

// Walks the 88 tag bytes with a cursor `at` that also skips 112 bytes after each initialised tick,
// so where tag i sits depends on how many earlier ticks are initialised. Ticks tagged 0 keep their
// all-zero defaults.
Result<WhirlpoolTickArray> decode_dynamic_tick_array(std::span<const std::uint8_t> data) {
  using L = DynamicTickArrayLayout;
  // MIN_SIZE (148) covers the header plus one tag per tick; the checks inside the loop cover the
  // tick bodies.
  if (data.size() < L::MIN_SIZE) return fail(std::string(NOT_ENOUGH_DATA));
  WhirlpoolTickArray array;
  array.start_tick_index = load<std::int32_t>(data.data() + DISCRIMINATOR_LEN);
  solana::Pubkey::Bytes pool;
  std::memcpy(pool.data(), data.data() + L::POOL_OFFSET, pool.size());
  array.pool = solana::Pubkey(pool);
  const u128 bitmap = load<u128>(data.data() + L::BITMAP_OFFSET);
  std::size_t at = L::TICKS_OFFSET;
  for (std::size_t i = 0; i < array.ticks.size(); ++i) {
    // Still needed despite MIN_SIZE, because earlier bodies move the cursor: with three
    // initialised ticks before it, tag i sits at 60 + i + 336.
    if (at >= data.size()) return fail(std::string(NOT_ENOUGH_DATA));
    const std::uint8_t tag = data[at++];
    if (tag > 1) return fail(fmt::format("Invalid tag {} of tick {}", tag, i));
    const bool initialized = tag == 1;
    // Tag i must match bit i of the bitmap; for example, tag 1 at tick 3 needs bit 3 set.
    if (initialized != (((bitmap >> i) & 1) != 0))
      return fail(fmt::format("Tick bitmap disagrees with tick {}", i));
    if (!initialized) continue;
    // After the tag read, `at` is at most data.size(), so this subtraction cannot wrap.
    if (data.size() - at < L::TICK_DATA_SIZE) return fail(std::string(NOT_ENOUGH_DATA));
    array.ticks[i].initialized = true;
    tick_fields_from_bytes(data.data() + at, array.ticks[i]);
    at += L::TICK_DATA_SIZE;
  }
  // Bits above the last tick would name ticks the array does not have.
  if ((bitmap >> TICKS_PER_ARRAY) != 0) return fail("Tick bitmap names ticks past the array");
  return array;
}

}  // namespace

// The body follows the discriminator: start index at 0, 88 ticks of 113 bytes from 4, and the pool
// key at 4 + 88 × 113 = 9948; the static_assert ties these to BODY_SIZE 9980.
WhirlpoolTickArray WhirlpoolTickArray::from_body(std::span<const std::uint8_t, BODY_SIZE> body) {
  static_assert(4 + TICKS_PER_ARRAY * WhirlpoolTick::SIZE + 32 == BODY_SIZE);
  WhirlpoolTickArray array;
  array.start_tick_index = load<std::int32_t>(body.data());
  for (std::size_t i = 0; i < array.ticks.size(); ++i)
    array.ticks[i] = tick_from_bytes(body.data() + 4 + i * WhirlpoolTick::SIZE);
  solana::Pubkey::Bytes pool;
  std::memcpy(pool.data(), body.data() + 4 + TICKS_PER_ARRAY * WhirlpoolTick::SIZE, pool.size());
  array.pool = solana::Pubkey(pool);
  return array;
}

Result<WhirlpoolTickArray> decode_tick_array(std::span<const std::uint8_t> data) {
  // Only the dynamic discriminator is recognised here; every other prefix, including data shorter
  // than a discriminator, goes to the generic fixed-layout decoder.
  if (data.size() >= DISCRIMINATOR_LEN &&
      std::equal(DynamicTickArrayLayout::DISCRIMINATOR.begin(),
                 DynamicTickArrayLayout::DISCRIMINATOR.end(), data.begin()))
    return decode_dynamic_tick_array(data);
  return deserialize_account_data<WhirlpoolTickArray>(data);
}

Result<std::int32_t> TickArrayView::tick_offset(std::int32_t index,
                                                std::uint16_t tick_spacing) const {
  // Checked first because the division below would otherwise divide by zero.
  if (tick_spacing == 0) return fail(WhirlpoolErrorCode::InvalidTickSpacing);
  const std::int64_t delta = std::int64_t{index} - start_tick_index();
  // The offset of any index in the tick range fits 32 bits.
  std::int64_t q = delta / tick_spacing;
  // C++ division truncates toward zero, so an inexact negative quotient is lowered by one to floor
  // it: start −5632, index −5633, spacing 64 gives delta −1, q 0, then −1.
  if (delta < 0 && delta % tick_spacing != 0) --q;
  return static_cast<std::int32_t>(q);
}

Result<const WhirlpoolTick*> TickArrayView::tick_at(std::int32_t index,
                                                    std::uint16_t tick_spacing) const {
  const std::int64_t start = start_tick_index();
  const std::int64_t end = start + std::int64_t{TICKS_PER_ARRAY} * tick_spacing;
  // The spacing test comes first, so short-circuiting keeps the modulus from dividing by zero. The
  // grid is checked on the absolute index. With start −5632 and spacing 64, −5632 to −64 in steps
  // of 64 pass, and 0 is one past the end.
  if (tick_spacing == 0 || index < MIN_TICK || index > MAX_TICK || index < start || index >= end ||
      index % tick_spacing != 0)
    return fail(WhirlpoolErrorCode::TickNotFound);
  const std::int32_t offset = KESTROM_TRY(tick_offset(index, tick_spacing));
  if (offset < 0) return fail(WhirlpoolErrorCode::TickNotFound);
  // An empty view returns its own all-zero tick, so the pointer is valid only while this view, or
  // the loaded array, is alive.
  return &tick_at_offset(offset);
}

Result<std::optional<std::int32_t>> TickArrayView::next_initialized_tick_in_array(
    std::int32_t index, std::uint16_t tick_spacing, bool sells_a) const {
  if (tick_spacing == 0) return fail(WhirlpoolErrorCode::InvalidTickSpacing);
  // Moving up, the accepted range begins one spacing below the start, so a search may begin just
  // below the array. With start 0 and spacing 64, upward searches accept −64 to 5567 and downward
  // ones 0 to 5631.
  const std::int64_t shift = sells_a ? 0 : tick_spacing;
  const std::int64_t start = std::int64_t{start_tick_index()} - shift;
  const std::int64_t end = start + std::int64_t{TICKS_PER_ARRAY} * tick_spacing;
  if (index < start || index >= end) return fail(WhirlpoolErrorCode::InvalidTickArraySequence);

  // The offset uses the unshifted start, so an upward search from −64 gets −1, and the increment
  // below turns that into 0.
  std::int32_t offset = KESTROM_TRY(tick_offset(index, tick_spacing));
  // Moving up, the tick at the current position is excluded; moving down, it is included.
  if (!sells_a) ++offset;
  // An empty array answers "none", but only after the range checks above.
  if (loaded_ == nullptr) return std::optional<std::int32_t>();
  const int step = sells_a ? -1 : 1;
  // With ticks 0, 10 and 87 initialised, an upward search from offset 10 starts at 11 and stops at
  // 87, which is tick 5568 for start 0 and spacing 64.
  for (; offset >= 0 && offset < TICKS_PER_ARRAY; offset += step) {
    if (!loaded_->ticks[static_cast<std::size_t>(offset)].initialized) continue;
    // An array whose start lies far outside the tick range cannot name its ticks in 32 bits.
    const std::int64_t tick =
        std::int64_t{start_tick_index()} + std::int64_t{offset} * tick_spacing;
    if (tick > INT32_MAX) return fail(WhirlpoolErrorCode::InvalidTickArraySequence);
    return std::optional<std::int32_t>(static_cast<std::int32_t>(tick));
  }
  return std::optional<std::int32_t>();
}

TickArraySequence::TickArraySequence(TickArrayView first, std::optional<TickArrayView> second,
                                     std::optional<TickArrayView> third)
    : views_{first, first, first} {
  if (second) views_[count_++] = *second;
  if (third) views_[count_++] = *third;
}

Result<std::pair<std::size_t, std::int32_t>> TickArraySequence::next_initialized_tick(
    std::int32_t index, std::uint16_t tick_spacing, bool sells_a, std::size_t array_index) const {
  if (array_index >= count_) return fail(WhirlpoolErrorCode::TickArraySequenceInvalidIndex);
  std::int32_t from = index;
  for (;;) {
    const TickArrayView& view = views_[array_index];
    const auto found =
        KESTROM_TRY(view.next_initialized_tick_in_array(from, tick_spacing, sells_a));
    if (found) return std::pair(array_index, *found);
    // The lowest array is tested only moving down and the highest only moving up, so the answer
    // clamps to the tick range instead of an array edge.
    if (sells_a && view.is_lowest()) return std::pair(array_index, MIN_TICK);
    if (!sells_a && view.is_highest(tick_spacing)) return std::pair(array_index, MAX_TICK);
    // Neither the lowest nor the highest array: both edges lie inside the tick range.
    const std::int32_t edge = sells_a
                                  ? view.start_tick_index()
                                  : view.start_tick_index() + TICKS_PER_ARRAY * tick_spacing - 1;
    // With no later view, the search stops at this view's edge, for example 5631 for start 0 and
    // spacing 64 moving up.
    if (array_index + 1 == count_) return std::pair(array_index, edge);
    ++array_index;
    // Moving down, the next search starts just below this array's start. Moving up, it starts at
    // this array's last index, which the next array's shifted range accepts: 5631 in an array
    // starting at 5632 gives offset −1, then 0. A next view that does not adjoin this one fails
    // its range check with InvalidTickArraySequence.
    from = sells_a ? edge - 1 : edge;
  }
}

}  // namespace kestrom::pools::whirlpool
