#include "pools/raydium_clmm/tick_array.h"

#include <gtest/gtest.h>

#include "pools/raydium_clmm/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::pools::raydium_clmm {
namespace {

using testing::code_of;
using testing::PoolFixture;

TEST(RaydiumClmmTickArrays, ArrayStartsAndValidStarts) {
  struct Case {
    std::int32_t tick;
    std::uint16_t spacing;
    std::int32_t start;
  };
  for (const Case& c :
       {Case{-1, 1, -60}, Case{59, 1, 0}, Case{60, 1, 60}, Case{-60, 1, -60}, Case{-61, 1, -120},
        Case{MIN_TICK, 1, -443640}, Case{MAX_TICK, 60, 442800}, Case{MIN_TICK, 60, -446400}}) {
    EXPECT_EQ(clmm_array_start_index(c.tick, c.spacing), c.start) << c.tick << "/" << c.spacing;
  }
  EXPECT_TRUE(check_is_valid_start_index(-443640, 1));  // the array holding MIN_TICK
  EXPECT_FALSE(check_is_valid_start_index(-443700, 1));
  EXPECT_FALSE(check_is_valid_start_index(443700, 1));
  EXPECT_FALSE(check_is_valid_start_index(30, 1));
  EXPECT_TRUE(check_is_valid_start_index(443580, 1));
}

TEST(RaydiumClmmTickArrays, NextInitializedTickInsideOneArray) {
  const PoolFixture fx(1, 5, 0, 0, {{5, 1, 1}, {20, 1, 1}});
  const TickArrayState& a = fx.arrays.at(0);
  // Selling token 0 the record at the current tick counts; buying it never does.
  EXPECT_EQ(clmm_next_initialized_tick(a, 5, 1, true)->tick, 5);
  EXPECT_EQ(clmm_next_initialized_tick(a, 5, 1, false)->tick, 20);
  EXPECT_EQ(clmm_next_initialized_tick(a, 4, 1, true), nullptr);
  EXPECT_EQ(clmm_next_initialized_tick(a, 20, 1, false), nullptr);
  // A tick of another array answers none, not an error.
  EXPECT_EQ(clmm_next_initialized_tick(a, 60, 1, true), nullptr);
  EXPECT_EQ(clmm_next_initialized_tick(a, -1, 1, false), nullptr);
  EXPECT_EQ((*clmm_first_initialized_tick(a, true))->tick, 20);
  EXPECT_EQ((*clmm_first_initialized_tick(a, false))->tick, 5);
  TickArrayState empty;
  EXPECT_EQ(code_of(clmm_first_initialized_tick(empty, true)),
            RaydiumClmmErrorCode::InvaildTickArray);
}

TEST(RaydiumClmmTickArrays, PoolBitmapSearches) {
  // Only bit 512 (the array at tick 0) set, spacing 10: W = 307,200.
  const std::uint16_t s = 10;
  const PoolFixture fx(s, 600, 0, 0, {{0, 1, 1}});
  EXPECT_EQ(fx.pool.array_bitmap.limbs[8], 1u);
  EXPECT_EQ(*clmm_next_array_in_bitmap(fx.pool.array_bitmap, 600, s, true), std::pair(true, 0));
  EXPECT_EQ(*clmm_next_array_in_bitmap(fx.pool.array_bitmap, 0, s, false),
            std::pair(false, 307200 - 600));
  EXPECT_EQ(*clmm_next_array_in_bitmap(fx.pool.array_bitmap, 0, s, true),
            std::pair(false, -307200));
  EXPECT_FALSE(clmm_next_array_in_bitmap(fx.pool.array_bitmap, 30, s, true));  // invalid start
  EXPECT_EQ(*clmm_current_array_in_bitmap(fx.pool.array_bitmap, 599, s), std::pair(true, 0));
  EXPECT_EQ(*clmm_current_array_in_bitmap(fx.pool.array_bitmap, -1, s), std::pair(false, -600));
  EXPECT_EQ(code_of(clmm_current_array_in_bitmap(fx.pool.array_bitmap, MAX_TICK + 1, s)),
            RaydiumClmmErrorCode::InvaildTickIndex);
  // From the array at 600 selling token 0 the first array is the one at 0; buying, none is left.
  EXPECT_EQ(*clmm_first_initialized_tick_array(fx.pool, nullptr, true), std::pair(false, 0));
  EXPECT_EQ(code_of(clmm_first_initialized_tick_array(fx.pool, nullptr, false)),
            RaydiumClmmErrorCode::MissingTickArrayBitmapExtensionAccount);
  EXPECT_EQ(code_of(clmm_first_initialized_tick_array(fx.pool, &fx.extension, false)),
            RaydiumClmmErrorCode::InsufficientLiquidityForDirection);
}

TEST(RaydiumClmmTickArrays, WideSpacingsNeverNeedTheExtension) {
  // Spacing 60: the pool bitmap covers every array, from the bottom array to the top one.
  const PoolFixture fx(60, 0, 0, 0, {{-446400, 1, 1}, {442800, 1, 1}});
  EXPECT_EQ(*clmm_first_initialized_tick_array(fx.pool, nullptr, true), std::pair(false, -446400));
  EXPECT_EQ(*clmm_first_initialized_tick_array(fx.pool, nullptr, false), std::pair(false, 442800));
  // Past the last array the walk ends at the tick range (an empty extension is never read).
  EXPECT_EQ(*clmm_next_initialized_tick_array(fx.pool, &fx.extension, -446400, true), std::nullopt);
  EXPECT_EQ(*clmm_next_initialized_tick_array(fx.pool, &fx.extension, 442800, false), std::nullopt);
  // The extension refuses such spacings outright (MAX_TICK must exceed W).
  const auto r = clmm_extension_bitmap_for(fx.extension, 442800, 15);
  ASSERT_FALSE(r);
  EXPECT_EQ(RaydiumClmmError::of(r.error())->number, REQUIRE_GT_VIOLATED);
}

TEST(RaydiumClmmTickArrays, ExtensionSearches) {
  // Spacing 1: W = 30,720. Arrays beyond it live in the extension's bitmaps.
  const PoolFixture fx(1, 0, 0, 0,
                       {{-30780, 1, 1},
                        {-61440, 1, 1},
                        {30720, 1, 1},
                        {92220, 1, 1},
                        {-443636, 1, 1},
                        {443630, 1, 1}});
  EXPECT_EQ(fx.extension.positive_bitmaps[0].limbs[0], 1u);          // 30,720: bitmap 0, bit 0
  EXPECT_EQ(fx.extension.negative_bitmaps[0].limbs[7], 1ull << 63);  // −30,780: bit 511
  EXPECT_EQ(fx.extension.negative_bitmaps[0].limbs[0], 1u);          // −61,440: bit 0
  EXPECT_EQ(*clmm_extension_bitmap_for(fx.extension, -61440, 1),
            std::pair(std::size_t{0}, &fx.extension.negative_bitmaps[0]));
  EXPECT_EQ(code_of(clmm_extension_bitmap_for(fx.extension, 0, 1)),
            RaydiumClmmErrorCode::InvalidTickArrayBoundary);
  EXPECT_EQ(code_of(clmm_extension_bitmap_for(fx.extension, 30721, 1)),
            RaydiumClmmErrorCode::InvaildTickIndex);
  // Walking up from 0: 30,720 then 92,220 then the top array; down: the three negative ones.
  const std::vector<std::int32_t> up = {30720, 92220, 443580};
  const std::vector<std::int32_t> down = {-30780, -61440, -443640};
  for (const auto& [sells, expected] : {std::pair{false, up}, std::pair{true, down}}) {
    std::vector<std::int32_t> walked;
    std::optional<std::int32_t> start = 0;
    while (true) {
      start = *clmm_next_initialized_tick_array(fx.pool, &fx.extension, *start, sells);
      if (!start) break;
      walked.push_back(*start);
    }
    EXPECT_EQ(walked, expected) << sells;
  }
  // Without the extension the search stops at the pool bitmap's edge.
  EXPECT_EQ(code_of(clmm_next_initialized_tick_array(fx.pool, nullptr, 0, false)),
            RaydiumClmmErrorCode::MissingTickArrayBitmapExtensionAccount);
  // A current tick out in the extension: its own array counts when marked.
  PoolFixture far = fx;
  far.pool.current_tick = 92230;
  EXPECT_EQ(*clmm_first_initialized_tick_array(far.pool, &far.extension, true),
            std::pair(true, 92220));
  far.pool.current_tick = 100000;
  EXPECT_EQ(*clmm_first_initialized_tick_array(far.pool, &far.extension, true),
            std::pair(false, 92220));
  EXPECT_EQ(code_of(clmm_first_initialized_tick_array(far.pool, nullptr, true)),
            RaydiumClmmErrorCode::MissingTickArrayBitmapExtensionAccount);
}

TEST(RaydiumClmmTickArrays, AddressesMatchTheSdk) {
  const auto path = testing::vectors_path();
  const auto addresses = pools::testing::load_vector_lines(path, "address");
  ASSERT_EQ(addresses.size(), 8u);
  for (const auto& f : addresses) {
    EXPECT_EQ(clmm_tick_array_address(Pubkey::from_str_unchecked(f[0]), std::stoi(f[1])),
              Pubkey::from_str_unchecked(f[2]))
        << f[1];
  }
  const auto extension = pools::testing::load_vector_lines(path, "extension");
  ASSERT_EQ(extension.size(), 1u);
  EXPECT_EQ(clmm_bitmap_extension_address(Pubkey::from_str_unchecked(extension[0][0])),
            Pubkey::from_str_unchecked(extension[0][1]));
  // The start is encoded big-endian: −60 is ff ff ff c4.
  const Pubkey pool = Pubkey::from_seed_text("pool");
  const std::uint8_t be[4] = {0xff, 0xff, 0xff, 0xc4};
  const std::string_view seed = "tick_array";
  EXPECT_EQ(clmm_tick_array_address(pool, -60),
            Pubkey::find_program_address(
                {std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()),
                 std::span(pool.data(), Pubkey::kBytes), std::span(be)},
                program_interfaces::RAYDIUM_CLMM_PROGRAM_ID)
                .first);
}

}  // namespace
}  // namespace kestrom::pools::raydium_clmm
