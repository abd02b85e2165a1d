/*
 * Tests the DLMM state helpers against hand-built values. It checks bin-array indexing and bounds,
 * companion account addresses and account decoding at fixed byte offsets. It also covers
 * liquidity-bitmap searches in the pair's own bitmap and in the extension, the hand-off between
 * the two, the active-bin jump built on that search, and swap access by pair kind and activation
 * unit.
 */
#include "pools/meteora_dlmm/state.h"

#include <gtest/gtest.h>

#include "pools/common/byte_image.h"
#include "pools/meteora_dlmm/errors.h"
#include "pools/meteora_dlmm/test_fixtures.h"

namespace kestrom::pools::meteora_dlmm {
namespace {

using namespace testing;
using pools::testing::put_le;
using pools::testing::put_pubkey;
using Code = LiquidityBinErrorCode;

// Fails the current test unless the result is an error of the given liquidity-bin code; the ASSERT
// returns from this helper only, so the caller goes on after a failed check.
template <class T>
void expect_code(const Result<T>& r, Code code) {
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is_liquidity_bin_error(r.error(), code)) << r.error().message();
}

// Arrays hold 70 bins and indexes round toward minus infinity: −71 / 70 is −1.01, which floors to
// −2, and −443,636 / 70 is −6,337.66, which floors to −6,338.
TEST(DlmmState, BinArrayIndexBoundsAndPositions) {
  struct Case {
    std::int32_t bin_id, index;
  };
  for (const auto c : {Case{-1, -1}, Case{-70, -1}, Case{-71, -2}, Case{0, 0}, Case{69, 0},
                       Case{70, 1}, Case{-443'636, -6'338}, Case{443'636, 6'337}})
    EXPECT_EQ(bin_array_index_of(c.bin_id), c.index) << c.bin_id;

  // Bounds are inclusive: array −1 spans −70 to −1, and array 0 spans 0 to 69.
  EXPECT_EQ(*bin_array_bounds(-1), (std::pair{-70, -1}));
  EXPECT_EQ(*bin_array_bounds(0), (std::pair{0, 69}));
  // 40,000,000 × 70 is 2.8 × 10⁹, past the largest 32-bit signed value, so computing the lower bin
  // overflows.
  expect_code(bin_array_bounds(40'000'000), Code::MathOverflow);

  // A position is the bin's offset from the array's lower bound, so it runs from 0 to 69 whatever
  // the sign of the ids.
  EXPECT_EQ(*bin_position(-70, -1, -70), 0u);
  EXPECT_EQ(*bin_position(0, 69, 69), 69u);
  EXPECT_EQ(*bin_position(-70, -1, -1), 69u);
  // Ids just outside the bounds, on either side, are refused rather than wrapped.
  expect_code(bin_position(0, 69, 70), Code::InvalidBinId);
  expect_code(bin_position(0, 69, -1), Code::InvalidBinId);
}

// Derived addresses for the oracle, the bitmap extension and four bin arrays are compared with
// fixed expected strings. Indexes −6,656 and 6,655 are the outermost arrays that the extension
// accepts in the later tests.
TEST(DlmmState, CompanionAddressesMatchTheExchangeSdk) {
  const auto pair = Pubkey::from_str_unchecked("5rCf1DM8LjKTw4YqhnoLcngyZYeNnQqztScTogYHAS6");
  EXPECT_EQ(dlmm_oracle_address(pair).to_base58(), "59YuGWPunbchD2mbi9U7qvjWQKQReGeepn4ZSr9zz9Li");
  EXPECT_EQ(dlmm_bitmap_extension_address(pair).to_base58(),
            "DArpuuqJxNLRGQ8xq5ebZbobyjxSWWsPq8MqSZ2fUZLE");
  EXPECT_EQ(dlmm_bin_array_address(pair, 0).to_base58(),
            "41J5yxxAQbkoCPFoxcGA9QhsvEEEVnDihmEyQPYPwWzQ");
  EXPECT_EQ(dlmm_bin_array_address(pair, -1).to_base58(),
            "FaEgvDgeDxdKFDrZnDt7W6qzJTSLQrg4orMLCG35GFxz");
  EXPECT_EQ(dlmm_bin_array_address(pair, -6'656).to_base58(),
            "7aiyMZxuYAo13s3xZAeEWpy7jrPRTzTiHvwGLkhzEE1Z");
  EXPECT_EQ(dlmm_bin_array_address(pair, 6'655).to_base58(),
            "653WGZWGbEnw6FDHquut7w4Vxr8bSWz4ezfcDTfBfqFW");
}

TEST(DlmmState, DecodesThePairBinArrayAndExtensionAtTheirOffsets) {
  // Builds a zeroed image with the discriminator in its first 8 bytes followed by a body of
  // BODY_SIZE bytes; every field not written below stays zero.
  auto pair_data = account_image(*LbPair::DISCRIMINATOR, LbPair::BODY_SIZE);
  // Body offsets are shifted past the 8-byte discriminator here. The put_pubkey calls below add
  // that 8 themselves.
  const auto field = [&](std::size_t body_offset, auto value) {
    put_le(pair_data, 8 + body_offset, value);
  };
  field(0, std::uint16_t{10'000});
  field(8, std::uint32_t{7'500});
  field(24, std::uint16_t{500});
  field(26, std::uint8_t{2});
  field(27, std::uint8_t{2});  // function type: limit orders
  field(28, std::uint8_t{1});  // fees in Y only
  field(40, std::int32_t{-77});
  field(48, std::int64_t{-5});
  field(67, std::uint8_t{2});
  field(68, std::int32_t{-443'636});
  field(72, std::uint16_t{25});
  field(74, std::uint8_t{1});
  field(78, std::uint8_t{1});
  put_pubkey(pair_data, 8 + 176, Pubkey::from_seed_text("vault y"));
  put_pubkey(pair_data, 8 + 400, Pubkey::from_seed_text("second reward"));
  // The pair bitmap starts at body offset 576 as 16 limbs covering arrays −512 to 511. Limb 15,
  // bit 63 is bit 1,023, and 1,023 − 512 gives array 511.
  field(576 + 15 * 8, std::uint64_t{1} << 63);  // array 511
  put_pubkey(pair_data, 8 + 744, Pubkey::from_seed_text("early"));
  field(816, std::uint64_t{~std::uint64_t{0}});
  const auto pair = deserialize_account_data<LbPair>(pair_data);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->base_fee_factor, 10'000);
  EXPECT_EQ(pair->variable_fee_weight, 7'500u);
  EXPECT_EQ(pair->protocol_fee_share, 500);
  EXPECT_EQ(pair->base_fee_exponent, 2);
  EXPECT_EQ(pair->function_type, 2);
  EXPECT_EQ(pair->collect_fee_mode, 1);
  // Reward mint 0 is never written, so it must decode as the default key while mint 1 carries the
  // written value.
  EXPECT_EQ(pair->reward_mints[0], Pubkey());
  EXPECT_EQ(pair->reward_mints[1], Pubkey::from_seed_text("second reward"));
  EXPECT_EQ(pair->reference_bin_id, -77);
  EXPECT_EQ(pair->reference_updated_at, -5);
  EXPECT_EQ(pair->pair_kind, 2);
  EXPECT_EQ(pair->active_bin_id, -443'636);
  EXPECT_EQ(pair->bin_step, 25);
  EXPECT_EQ(pair->trading_status, 1);
  EXPECT_EQ(pair->activation_unit, 1);
  EXPECT_EQ(pair->vault_y, Pubkey::from_seed_text("vault y"));
  EXPECT_EQ(pair->early_swap_address, Pubkey::from_seed_text("early"));
  EXPECT_EQ(pair->early_swap_lead, ~std::uint64_t{0});
  // Searching upward from array 0 reaches the bit set at offset 696 and reports array 511 as
  // found.
  EXPECT_EQ(next_in_pair_bitmap(false, 0, pair->bin_array_bitmap), (BitmapHit{511, true}));

  // A body one byte short of BODY_SIZE must not decode.
  pair_data.pop_back();
  EXPECT_FALSE(deserialize_account_data<LbPair>(pair_data).has_value());

  // In a bin array, the index sits at body offset 0 and the bins start at body offset 48, each 144
  // bytes long. Bin 69 is the last bin of the array.
  auto array_data = account_image(*BinArray::DISCRIMINATOR, BinArray::BODY_SIZE);
  put_le(array_data, 8, std::int64_t{-2});
  const std::size_t bin69 = 8 + 48 + 69 * 144;
  put_le(array_data, bin69, std::uint64_t{11});
  put_le(array_data, bin69 + 8, std::uint64_t{22});
  put_le(array_data, bin69 + 16, u128{1} << 70);
  put_le(array_data, bin69 + 112, std::uint64_t{33});  // open orders
  put_le(array_data, bin69 + 128, std::uint64_t{44});  // orders partly filled before
  put_le(array_data, bin69 + 140, std::uint8_t{1});    // asks
  const auto array = deserialize_account_data<BinArray>(array_data);
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->index, -2);
  EXPECT_EQ(array->bins[69].amount_x, 11u);
  EXPECT_EQ(array->bins[69].amount_y, 22u);
  EXPECT_EQ(array->bins[69].price, u128{1} << 70);
  EXPECT_EQ(array->bins[69].open_order_amount, 33u);
  EXPECT_EQ(array->bins[69].processed_order_remaining, 44u);
  EXPECT_TRUE(array->bins[69].limit_order_ask_side);
  // Bin 68 is never written, so it proves that decoding bin 69 does not spill into its neighbour.
  EXPECT_FALSE(array->bins[68].limit_order_ask_side);
  EXPECT_EQ(array->bins[68].amount_y, 0u);
  // A bin-array image must not decode as a pair.
  EXPECT_FALSE(deserialize_account_data<LbPair>(array_data).has_value());

  // After a 32-byte key, the extension holds an upper bitmap of 12 rows of 64 bytes (768 bytes),
  // then a lower bitmap of the same shape. Each row covers 512 arrays.
  auto ext_data =
      account_image(*BinArrayBitmapExtension::DISCRIMINATOR, BinArrayBitmapExtension::BODY_SIZE);
  // The upper side counts up from array 512, so row 1, bit 0 is array 512 + 512 = 1,024.
  put_le(ext_data, 8 + 32 + 64 * 1, std::uint64_t{1});  // upper row 1, bit 0: array 1,024
  // The lower side counts down from −513. Row 11, limb 7, bit 63 is bit 11 × 512 + 511 = 6,143,
  // and −513 − 6,143 gives −6,656.
  put_le(ext_data, 8 + 32 + 768 + 64 * 11 + 56, std::uint64_t{1} << 63);  // lower: −6,656
  const auto ext = deserialize_account_data<BinArrayBitmapExtension>(ext_data);
  ASSERT_TRUE(ext.has_value());
  // Each search starts at the first array past the pair bitmap in its direction: 512 going up,
  // −513 going down.
  EXPECT_EQ(*next_in_extension(false, 512, &*ext), (BitmapHit{1'024, true}));
  EXPECT_EQ(*next_in_extension(true, -513, &*ext), (BitmapHit{-6'656, true}));
}

TEST(DlmmState, PairBitmapSearchesBothWays) {
  PairBitmap lowest;
  // Bit 0 of limb 0 is the lowest array in the pair bitmap.
  lowest.limbs[0] = 1;  // array −512 only
  for (const std::int32_t start : {-512, -100, 0, 511})
    EXPECT_EQ(next_in_pair_bitmap(true, start, lowest), (BitmapHit{-512, true})) << start;
  // A search that runs off the pair bitmap returns found = false, with the first array beyond the
  // bitmap's range as the place to continue: 512 going up, −513 going down.
  EXPECT_EQ(next_in_pair_bitmap(false, -511, lowest), (BitmapHit{512, false}));
  EXPECT_EQ(next_in_pair_bitmap(false, -512, lowest), (BitmapHit{-512, true}));

  LbPair pair = make_pair();
  set_pair_bit(pair, -3);
  set_pair_bit(pair, 64);
  set_pair_bit(pair, 200);
  // A downward search starting at 63 skips the set bit at 64 and lands on −3. The start array
  // itself is included, as the next line shows.
  EXPECT_EQ(next_in_pair_bitmap(true, 63, pair.bin_array_bitmap), (BitmapHit{-3, true}));
  EXPECT_EQ(next_in_pair_bitmap(true, 64, pair.bin_array_bitmap), (BitmapHit{64, true}));
  EXPECT_EQ(next_in_pair_bitmap(false, 65, pair.bin_array_bitmap), (BitmapHit{200, true}));
  // Below −3 there is nothing, so the search leaves the bitmap at −513.
  EXPECT_EQ(next_in_pair_bitmap(true, -4, pair.bin_array_bitmap), (BitmapHit{-513, false}));
  EXPECT_EQ(next_in_pair_bitmap(false, 201, pair.bin_array_bitmap), (BitmapHit{512, false}));
}

// Each case names a direction (true means downward), a start array and the expected hit.
TEST(DlmmState, ExtensionSearchesBothSidesAndHandsBack) {
  BinArrayBitmapExtension e;
  set_extension_bit(e, 600);
  set_extension_bit(e, 5'000);
  set_extension_bit(e, -700);
  set_extension_bit(e, -6'656);

  struct Case {
    bool swap_for_y;
    std::int32_t start;
    BitmapHit hit;
  };
  for (const auto& c : {
           // On each side the search includes the start array. On reaching the side that faces the
           // pair bitmap, it hands back 511 or −512 with found = false.
           Case{false, 512, {600, true}},
           Case{false, 601, {5'000, true}},
           Case{true, 4'999, {600, true}},
           Case{true, 599, {511, false}},
           Case{true, 6'655, {5'000, true}},
           Case{true, -513, {-700, true}},
           Case{true, -701, {-6'656, true}},
           Case{false, -6'000, {-700, true}},
           Case{false, -699, {-512, false}},
           Case{false, 600, {600, true}},
       }) {
    const auto r = next_in_extension(c.swap_for_y, c.start, &e);
    ASSERT_TRUE(r.has_value()) << c.start;
    EXPECT_EQ(*r, c.hit) << c.start << (c.swap_for_y ? " down" : " up");
  }
  // Running off the extension's outer end is an error rather than a hand-off: above 5,000 there is
  // no set bit, so the search fails.
  expect_code(next_in_extension(false, 5'001, &e), Code::CannotFindNonZeroLiquidityBinArrayId);
  // Starts outside −6,656 to 6,655 are refused. A missing extension is refused before any search.
  expect_code(next_in_extension(true, -6'657, &e), Code::InvalidBinArray);
  expect_code(next_in_extension(false, 6'656, &e), Code::InvalidBinArray);
  expect_code(next_in_extension(true, 600, nullptr), Code::BitmapExtensionAccountIsNotProvided);
}

TEST(DlmmState, FindAndJumpCrossBetweenPairBitmapAndExtension) {
  // An empty pair bitmap searched upwards from array 511 hands over to the extension at 512.
  LbPair pair = make_pair(511 * 70 + 3);
  // Active bin 35,773 lies in array 511. With the pair bitmap empty and no extension, the search
  // finds nothing instead of failing, while the jump below fails because it needs the extension.
  EXPECT_EQ(
      *find_bin_array_with_liquidity(pair.active_bin_id, false, pair.bin_array_bitmap, nullptr),
      std::nullopt);
  expect_code(jump_to_liquid_bin_array(pair, false, nullptr),
              Code::BitmapExtensionAccountIsNotProvided);

  BinArrayBitmapExtension e;
  set_extension_bit(e, 1'000);
  // With an extension, the upward search crosses from the pair bitmap into it and finds array
  // 1,000.
  EXPECT_EQ(*find_bin_array_with_liquidity(pair.active_bin_id, false, pair.bin_array_bitmap, &e),
            1'000);
  ASSERT_TRUE(jump_to_liquid_bin_array(pair, false, &e).has_value());
  // An upward jump lands on the lowest bin of the found array: 1,000 × 70 = 70,000.
  EXPECT_EQ(pair.active_bin_id, 70'000);  // lower bin of array 1,000

  // From the extension's upper side down through an empty stretch into the pair bitmap.
  set_pair_bit(pair, -3);
  // Array 999 searched downward crosses the empty upper side of the extension, is handed back at
  // 511 and finds −3 in the pair bitmap.
  EXPECT_EQ(*find_bin_array_with_liquidity(999 * 70, true, pair.bin_array_bitmap, &e), -3);
  pair.active_bin_id = 999 * 70;
  ASSERT_TRUE(jump_to_liquid_bin_array(pair, true, &e).has_value());
  EXPECT_EQ(pair.active_bin_id, -3 * 70 + 69);

  // The active array itself holds liquidity: the id stays.
  pair.active_bin_id = -200;
  // Bin −200 lies in array −3 (−210 to −141), whose bit is set, so the jump leaves the active id
  // unchanged.
  ASSERT_TRUE(jump_to_liquid_bin_array(pair, true, &e).has_value());
  EXPECT_EQ(pair.active_bin_id, -200);

  // Nothing further down: none from the search, the program's error from the jump.
  pair.active_bin_id = -3 * 70 - 1;
  // Bin −211 is the top of array −4. The downward search crosses into the extension's lower side
  // and finds nothing there.
  EXPECT_EQ(*find_bin_array_with_liquidity(pair.active_bin_id, true, pair.bin_array_bitmap, &e),
            std::nullopt);
  expect_code(jump_to_liquid_bin_array(pair, true, &e), Code::CannotFindNonZeroLiquidityBinArrayId);
  // Without an extension, the same jump fails because the search must enter the extension's range.
  expect_code(jump_to_liquid_bin_array(pair, true, nullptr),
              Code::BitmapExtensionAccountIsNotProvided);
}

// SwapAccess::of takes the slot and then the unix time. The activation unit selects which of the
// two is compared with trading_opens_at.
TEST(DlmmState, SwapAccessByPairKind) {
  const Pubkey zero;
  const Pubkey other = Pubkey::from_seed_text("someone");
  LbPair pair = make_pair();
  pair.trading_opens_at = 1'000;
  pair.early_swap_lead = 100;

  pair.pair_kind = 2;  // early-swap address all zero: the zero sender trades early
  EXPECT_FALSE(SwapAccess::of(pair, 899, 0)->can_swap(zero));
  EXPECT_TRUE(SwapAccess::of(pair, 900, 0)->can_swap(zero));
  EXPECT_FALSE(SwapAccess::of(pair, 999, 0)->can_swap(other));
  EXPECT_TRUE(SwapAccess::of(pair, 1'000, 0)->can_swap(other));
  pair.early_swap_lead = 5'000;  // a lead larger than the opening point: open from point 0
  EXPECT_TRUE(SwapAccess::of(pair, 0, 0)->can_swap(zero));

  pair.pair_kind = 1;
  EXPECT_FALSE(SwapAccess::of(pair, 999, 0)->can_swap(zero));
  EXPECT_TRUE(SwapAccess::of(pair, 1'000, 0)->can_swap(zero));
  pair.activation_unit = 1;  // counted in unix seconds
  EXPECT_FALSE(SwapAccess::of(pair, 5'000, 999)->can_swap(zero));
  EXPECT_TRUE(SwapAccess::of(pair, 0, 1'000)->can_swap(zero));

  // For every known pair kind, a trading status of 1 refuses swaps that status 0 allows at the
  // same point in time.
  for (std::uint8_t kind = 0; kind <= 3; ++kind) {
    pair.pair_kind = kind;
    pair.trading_status = 0;
    EXPECT_TRUE(SwapAccess::of(pair, 0, 10'000)->can_swap(zero)) << int(kind);
    pair.trading_status = 1;
    EXPECT_FALSE(SwapAccess::of(pair, 0, 10'000)->can_swap(zero)) << int(kind);
  }
  // A pair kind above 3, or an activation unit above 1, makes SwapAccess::of fail instead of
  // returning a rule.
  pair.pair_kind = 4;
  expect_code(SwapAccess::of(pair, 0, 0), Code::InvalidPoolType);
  pair.pair_kind = 0;
  pair.activation_unit = 2;
  expect_code(SwapAccess::of(pair, 0, 0), Code::InvalidActivationType);
}

}  // namespace
}  // namespace kestrom::pools::meteora_dlmm
