/*
 * Tests tick-array decoding in both layouts, plus the lookup and search methods of views and
 * sequences. Fixtures build arrays from a start index and pairs, which the expectations treat as
 * an initialised tick's offset and net liquidity, and serialise them to either layout. The tests
 * compare decoded arrays with the originals and check exact error messages or codes for refused
 * input. Searches are traced through hand-computed indexes at spacing 64, where one array spans 88
 * × 64 = 5632 indexes.
 */
#include "pools/whirlpool/tick_array.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pools/common/discriminated_account.h"
#include "pools/whirlpool/errors.h"
#include "pools/whirlpool/state.h"
#include "pools/whirlpool/test_fixtures.h"

namespace kestrom::pools::whirlpool {
namespace {

using testing::tick_array;

using testing::code_of;

TEST(WhirlpoolTickArray, DecodesEveryTickAtItsOffsetAndChecksTheLength) {
  WhirlpoolTickArray a = tick_array(-5632, {}, Pubkey::from_seed_text("pool"));
  for (std::size_t i = 0; i < a.ticks.size(); ++i) {
    WhirlpoolTick& t = a.ticks[i];
    // Every third tick is initialised, and signs, multipliers and shifts up to bit 120 give each
    // field a distinct value that uses the high bytes of its 16-byte slot.
    t.initialized = i % 3 == 0;
    t.net_liquidity = (i % 2 == 0 ? -1 : 1) * (static_cast<i128>(i + 1) << 100);
    t.gross_liquidity = static_cast<u128>(i) << 90;
    t.outer_fee_growth_a = i * 3 + 1;
    t.outer_fee_growth_b = i * 5 + 2;
    t.outer_reward_growths = {i + 7, i + 8, static_cast<u128>(i) << 120};
  }
  auto data = testing::tick_array_data(a);
  EXPECT_EQ(deserialize_account_data<WhirlpoolTickArray>(data).value(), a);
  data.push_back(0xff);  // longer accounts: the rest is ignored
  EXPECT_EQ(deserialize_account_data<WhirlpoolTickArray>(data).value(), a);
  // 9987 is one byte short of the 9,988-byte fixed account: the 8-byte discriminator plus
  // BODY_SIZE 9980.
  data.resize(9987);
  EXPECT_EQ(deserialize_account_data<WhirlpoolTickArray>(data).error().message(),
            "Not enough data");

  // An oracle account is not a tick array, nor the other way round.
  const auto oracle = testing::oracle_account_data(WhirlpoolOracle{});
  EXPECT_EQ(deserialize_account_data<WhirlpoolTickArray>(oracle).error().message(),
            "AccountDiscriminatorMismatch");
  auto as_oracle = testing::tick_array_data(a);
  EXPECT_EQ(deserialize_account_data<WhirlpoolOracle>(as_oracle).error().message(),
            "AccountDiscriminatorMismatch");
}

TEST(WhirlpoolTickArray, TheDynamicLayoutDecodesToTheSameArray) {
  WhirlpoolTickArray a = tick_array(-1408, {}, Pubkey::from_seed_text("pool"));
  // Initialised ticks at both ends and in runs, with every field distinct.
  for (const std::size_t i : {0, 1, 2, 40, 86, 87}) {
    WhirlpoolTick& t = a.ticks[i];
    t.initialized = true;
    t.net_liquidity = (i % 2 == 0 ? -1 : 1) * (static_cast<i128>(i + 1) << 90);
    t.gross_liquidity = (static_cast<u128>(i) << 91) + 3;
    t.outer_fee_growth_a = i * 3 + 1;
    t.outer_fee_growth_b = i * 5 + 2;
    t.outer_reward_growths = {i + 7, i + 8, static_cast<u128>(i) << 120};
  }
  const auto dynamic = testing::dynamic_tick_array_data(a);
  // Six initialised ticks: the 148-byte minimum (a 60-byte header and 88 tags) plus 112 bytes
  // each, which is 820.
  ASSERT_EQ(dynamic.size(), 148u + 6 * 112);
  EXPECT_EQ(decode_tick_array(dynamic).value(), a);
  // decode_tick_array also accepts the fixed layout and yields the same array.
  EXPECT_EQ(decode_tick_array(testing::tick_array_data(a)).value(), a);
  // Without initialised ticks: the smallest account; with all of them: the largest.
  const WhirlpoolTickArray bare = tick_array(0);
  // MIN_SIZE is 148 and MAX_SIZE is 148 + 88 × 112 = 10,004.
  EXPECT_EQ(testing::dynamic_tick_array_data(bare).size(), DynamicTickArrayLayout::MIN_SIZE);
  EXPECT_EQ(decode_tick_array(testing::dynamic_tick_array_data(bare)).value(), bare);
  WhirlpoolTickArray full = tick_array(0);
  // The initialiser follows declaration order: initialized, net and gross liquidity, the two fee
  // growths, then the three reward growths.
  for (auto& t : full.ticks) t = {true, -5, 5, 1, 2, {3, 4, 5}};
  EXPECT_EQ(testing::dynamic_tick_array_data(full).size(), DynamicTickArrayLayout::MAX_SIZE);
  EXPECT_EQ(decode_tick_array(testing::dynamic_tick_array_data(full)).value(), full);
  auto longer = dynamic;
  longer.resize(longer.size() + 200, 0xee);  // room after the last tick is not read
  EXPECT_EQ(decode_tick_array(longer).value(), a);
}

TEST(WhirlpoolTickArray, DynamicAccountsThatDoNotHoldTogetherAreRefused) {
  // Ticks 3 and 87 are initialised, so the account ends with tick 87's 112 bytes, and removing one
  // byte cuts into them.
  WhirlpoolTickArray a = tick_array(0, {{3, 7}, {87, -7}});
  const auto good = testing::dynamic_tick_array_data(a);
  using L = DynamicTickArrayLayout;
  // Tick 3's tag sits at 60 + 3 because ticks 0 to 2 are uninitialised and store no bodies.
  const std::size_t tag3 = L::TICKS_OFFSET + 3;
  struct Case {
    const char* name;
    std::function<void(testing::Bytes&)> spoil;
    std::string want;
  };
  // Resizing to 110 falls below MIN_SIZE. Setting bitmap byte 0's low bit turns on bit 0 while tag
  // 0 is 0, and masking with 0xf7 clears bit 3 of initialised tick 3. Byte 15 holds bits 120 to
  // 127 in little-endian order, so 0x80 sets bit 127, which is caught only after every tag
  // matched. Flipping byte 0 sends the data to the fixed-layout decoder.
  const Case cases[] = {
      {"cut inside the last tick", [](testing::Bytes& d) { d.pop_back(); }, "Not enough data"},
      {"cut before the tags end", [](testing::Bytes& d) { d.resize(L::TICKS_OFFSET + 50); },
       "Not enough data"},
      {"cut in the header", [](testing::Bytes& d) { d.resize(30); }, "Not enough data"},
      {"a tag that is neither", [&](testing::Bytes& d) { d[tag3] = 2; }, "Invalid tag 2 of tick 3"},
      {"a bitmap bit without its tick", [](testing::Bytes& d) { d[L::BITMAP_OFFSET] |= 1; },
       "Tick bitmap disagrees with tick 0"},
      {"a tick without its bitmap bit", [](testing::Bytes& d) { d[L::BITMAP_OFFSET] &= 0xf7; },
       "Tick bitmap disagrees with tick 3"},
      {"bitmap bits past the array", [](testing::Bytes& d) { d[L::BITMAP_OFFSET + 15] = 0x80; },
       "Tick bitmap names ticks past the array"},
      {"another account", [](testing::Bytes& d) { d[0] ^= 1; }, "AccountDiscriminatorMismatch"},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy of the good data, so cases do not affect each other.
    auto data = good;
    c.spoil(data);
    const auto r = decode_tick_array(data);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
}

TEST(WhirlpoolTickArray, SearchIncludesTheCurrentTickOnlyMovingDown) {
  // With start 0 and spacing 64 (passed below), offsets 0, 10 and 87 are indexes 0, 640 and 5568.
  const auto a = tick_array(0, {{0, 1}, {10, 1}, {87, 1}});
  const auto view = TickArrayView::loaded(a);
  struct Case {
    std::int32_t index;
    bool sells_a;
    std::optional<std::int32_t> want;
  };
  // Downward searches accept 0 to 5631 and upward ones −64 to 5567. For 639 the floored offset is
  // 9, scanned down to 0 or, moving up, from 10.
  for (const Case c : {
           Case{640, true, 640},  // at an initialised tick, moving down: that tick
           {640, false, 5568},    // moving up: strictly above it
           {639, true, 0},        // between ticks, moving down
           {639, false, 640},     // between ticks, moving up
           {5631, true, 5568},    // the last tick index of the array
           {-64, false, 0},       // moving up from the spacing below the array
           {5567, false, 5568},   // the last tick of the array from the one below it
       }) {
    const auto found = view.next_initialized_tick_in_array(c.index, 64, c.sells_a);
    ASSERT_TRUE(found) << c.index << " " << found.error().message();
    EXPECT_EQ(*found, c.want) << c.index << " sells_a " << c.sells_a;
  }
  // Outside the search range, which moves one spacing down when moving up.
  EXPECT_EQ(code_of(view.next_initialized_tick_in_array(-1, 64, true)),
            WhirlpoolErrorCode::InvalidTickArraySequence);
  // 5568 lies in the downward range [0, 5632), so this call returns no error code.
  EXPECT_EQ(code_of(view.next_initialized_tick_in_array(5568, 64, true)), std::nullopt);
  EXPECT_EQ(code_of(view.next_initialized_tick_in_array(5568, 64, false)),
            WhirlpoolErrorCode::InvalidTickArraySequence);
  // Nothing initialised in the direction.
  const auto sparse = tick_array(0, {{10, 1}});
  // Only index 640 is initialised: offsets 9 down to 0 and 11 up to 87 hold nothing, so both calls
  // answer nullopt rather than an error.
  EXPECT_EQ(TickArrayView::loaded(sparse).next_initialized_tick_in_array(639, 64, true).value(),
            std::nullopt);
  EXPECT_EQ(TickArrayView::loaded(sparse).next_initialized_tick_in_array(640, 64, false).value(),
            std::nullopt);
  // 5632 is one past the downward range, and −65 is one below the upward range, which begins at
  // −64.
  EXPECT_EQ(code_of(view.next_initialized_tick_in_array(5632, 64, true)),
            WhirlpoolErrorCode::InvalidTickArraySequence);
  EXPECT_EQ(code_of(view.next_initialized_tick_in_array(-65, 64, false)),
            WhirlpoolErrorCode::InvalidTickArraySequence);
  EXPECT_EQ(code_of(view.next_initialized_tick_in_array(0, 0, true)),
            WhirlpoolErrorCode::InvalidTickSpacing);
}

TEST(WhirlpoolTickArray, TickLookupsAnswerOnlyTicksOfTheArrayOnTheGrid) {
  // One tick at offset 1 with net liquidity −7. Each check runs against the loaded array and an
  // empty view with the same start, which agree on everything except the tick's contents.
  const auto a = tick_array(-5632, {{1, -7}});
  for (const TickArrayView& view : {TickArrayView::loaded(a), TickArrayView::empty(-5632)}) {
    // −5569 is off the grid, 0 is the end −5632 + 5632, and −5696 is one spacing below the start.
    EXPECT_EQ(code_of(view.tick_at(-5632 + 63, 64)), WhirlpoolErrorCode::TickNotFound);
    EXPECT_EQ(code_of(view.tick_at(0, 64)), WhirlpoolErrorCode::TickNotFound);
    EXPECT_EQ(code_of(view.tick_at(-5696, 64)), WhirlpoolErrorCode::TickNotFound);
    // Spacing 0 is refused by tick_at as TickNotFound but by tick_offset as InvalidTickSpacing.
    EXPECT_EQ(code_of(view.tick_at(-5632, 0)), WhirlpoolErrorCode::TickNotFound);
    EXPECT_EQ(code_of(view.tick_offset(-5632, 0)), WhirlpoolErrorCode::InvalidTickSpacing);
    // −5633 is floored to −1, not truncated to 0.
    EXPECT_EQ(view.tick_offset(-5633, 64).value(), -1);
    EXPECT_EQ(view.tick_offset(-5568, 64).value(), 1);
    const auto tick = view.tick_at(-5568, 64);
    ASSERT_TRUE(tick);
    // The empty view answers its all-zero tick.
    EXPECT_EQ((*tick)->initialized, view.is_loaded());
    EXPECT_EQ((*tick)->net_liquidity, view.is_loaded() ? -7 : 0);
  }
  // The lowest array begins below MIN_TICK: the ticks below it are not found.
  const auto lowest = TickArrayView::empty(-444928);
  // −443584 is −444928 + 21 × 64: on the grid and inside the tick range, unlike the array's own
  // start.
  EXPECT_EQ(code_of(lowest.tick_at(-444928, 64)), WhirlpoolErrorCode::TickNotFound);
  EXPECT_TRUE(lowest.tick_at(-443584, 64));
}

TEST(WhirlpoolTickArray, EmptyViewsWalkFromEdgeToEdge) {
  const auto empty = [](std::int32_t start) { return TickArrayView::empty(start); };
  struct Case {
    const char* name;
    TickArraySequence sequence;
    std::int32_t index;
    bool sells_a;
    std::size_t want_array;
    std::int32_t want_tick;
  };
  // Empty views never find a tick, so each search runs to an end. Down from 100 it passes starts 0
  // and −5632 and stops at −11264; up it stops at 11264 + 5632 − 1 = 16895, and with one view at
  // 5631. Start 439296 ends at 444928, past MAX_TICK. In the last case the search leaves the view
  // starting −439296 at −439297 and reaches the lowest array.
  const Case cases[] = {
      {"down to the start of the last view",
       TickArraySequence(empty(0), empty(-5632), empty(-11264)), 100, true, 2, -11264},
      {"up to the last tick index of the last view",
       TickArraySequence(empty(0), empty(5632), empty(11264)), 100, false, 2, 16895},
      {"a single view", TickArraySequence(empty(0)), 100, false, 0, 5631},
      {"the lowest array answers MIN_TICK", TickArraySequence(empty(-444928)), -443000, true, 0,
       MIN_TICK},
      {"the highest array answers MAX_TICK", TickArraySequence(empty(439296)), 440000, false, 0,
       MAX_TICK},
      {"the lowest array as the second view",
       TickArraySequence(empty(-444928 + 5632), empty(-444928)), -439000, true, 1, MIN_TICK},
  };
  for (const Case& c : cases) {
    // Every search starts in view 0 with spacing 64.
    const auto r = c.sequence.next_initialized_tick(c.index, 64, c.sells_a, 0);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->first, c.want_array) << c.name;
    EXPECT_EQ(r->second, c.want_tick) << c.name;
  }
  // A loaded array later in the sequence answers its tick.
  const auto a = tick_array(-11264, {{50, 1}});
  const TickArraySequence mixed(empty(0), empty(-5632), TickArrayView::loaded(a));
  const auto r = mixed.next_initialized_tick(100, 64, true, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 2u);
  EXPECT_EQ(r->second, -11264 + 50 * 64);
  // Index 3 equals size() for three views.
  EXPECT_EQ(code_of(mixed.next_initialized_tick(100, 64, true, 3)),
            WhirlpoolErrorCode::TickArraySequenceInvalidIndex);
}

}  // namespace
}  // namespace kestrom::pools::whirlpool
