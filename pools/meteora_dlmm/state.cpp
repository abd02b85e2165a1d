/*
 * Decodes the pair, bin-array and bitmap-extension account bodies at fixed byte offsets, derives
 * the pair's companion accounts as program addresses of the DLMM program, and converts between bin
 * ids and 70-bin arrays. Liquidity per bin array is tracked in two bitmaps: the pair's own 1,024
 * bits for indices −512…511, and the extension's twelve 512-bit rows on each side beyond that.
 * next_in_pair_bitmap and next_in_extension each search one of these in the swap's direction.
 * find_bin_array_with_liquidity and jump_to_liquid_bin_array chain the two searches, using the
 * edge index a miss returns as the start of the next search. SwapAccess copies the pair's trading
 * fields together with the current point, for the per-sender check.
 */
#include "pools/meteora_dlmm/state.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "pools/common/le_words.h"
#include "pools/meteora_dlmm/errors.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::pools::meteora_dlmm {
namespace {

using Code = LiquidityBinErrorCode;

// The highest set bit at or below `bit`, or -1.
template <std::size_t N>
int highest_set_at_or_below(const math::WideUint<N>& v, int bit) {
  // Scans words from bit / 64 downwards. For example, bit 70 starts in word 1, and keep = 7 masks
  // it to bits 64…70.
  for (int word = bit / 64; word >= 0; --word) {
    std::uint64_t w = v.limbs[static_cast<std::size_t>(word)];
    if (word == bit / 64) {
      const int keep = bit % 64 + 1;  // bits 0 … bit % 64
      // A keep of 64 would shift by the full word width, so in that case the whole word is kept
      // unmasked.
      if (keep < 64) w &= (std::uint64_t{1} << keep) - 1;
    }
    if (w != 0) return word * 64 + 63 - std::countl_zero(w);
  }
  return -1;
}

// The lowest set bit at or above `bit`, or -1.
template <std::size_t N>
int lowest_set_at_or_above(const math::WideUint<N>& v, int bit) {
  // Scans upwards from word bit / 64, clearing the bits below bit % 64 in the first word. A bit
  // beyond the top word finds nothing and returns −1.
  for (int word = bit / 64; word < static_cast<int>(N); ++word) {
    std::uint64_t w = v.limbs[static_cast<std::size_t>(word)];
    if (word == bit / 64) w &= ~std::uint64_t{0} << (bit % 64);
    if (w != 0) return word * 64 + std::countr_zero(w);
  }
  return -1;
}

// Only the address is kept; the bump seed that the search also returns is dropped.
Pubkey derive(std::initializer_list<std::span<const std::uint8_t>> seeds) {
  return Pubkey::find_program_address(seeds, program_interfaces::METEORA_DLMM_PROGRAM_ID).first;
}

// The string's bytes as a seed, with no terminator.
std::span<const std::uint8_t> text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Reads only the fields used by fee, swap and access logic. Bytes between the listed offsets are
// skipped. Every read falls inside the fixed 896-byte extent, the last one ending at 824.
LbPair LbPair::from_body(std::span<const std::uint8_t, BODY_SIZE> b) {
  LbPair p;
  p.base_fee_factor = read_le<std::uint16_t, 0>(b);
  p.reference_keep_period = read_le<std::uint16_t, 2>(b);
  p.reference_reset_period = read_le<std::uint16_t, 4>(b);
  p.volatility_decay_factor = read_le<std::uint16_t, 6>(b);
  p.variable_fee_weight = read_le<std::uint32_t, 8>(b);
  p.volatility_cap = read_le<std::uint32_t, 12>(b);
  p.protocol_fee_share = read_le<std::uint16_t, 24>(b);
  p.base_fee_exponent = read_le<std::uint8_t, 26>(b);
  p.function_type = read_le<std::uint8_t, 27>(b);
  p.collect_fee_mode = read_le<std::uint8_t, 28>(b);
  p.volatility = read_le<std::uint32_t, 32>(b);
  p.volatility_carry = read_le<std::uint32_t, 36>(b);
  p.reference_bin_id = read_le<std::int32_t, 40>(b);
  p.reference_updated_at = read_le<std::int64_t, 48>(b);
  p.pair_kind = read_le<std::uint8_t, 67>(b);
  p.active_bin_id = read_le<std::int32_t, 68>(b);
  p.bin_step = read_le<std::uint16_t, 72>(b);
  p.trading_status = read_le<std::uint8_t, 74>(b);
  p.activation_unit = read_le<std::uint8_t, 78>(b);
  p.mint_x = read_pubkey<80>(b);
  p.mint_y = read_pubkey<112>(b);
  p.vault_x = read_pubkey<144>(b);
  p.vault_y = read_pubkey<176>(b);
  p.reward_mints = {read_pubkey<256>(b), read_pubkey<400>(b)};  // two 144-byte reward records
  // 16 little-endian words at 576…703. Bit k stands for bin array k − 512, so bit 0 is array −512.
  p.bin_array_bitmap = read_le_words<16>(b.data() + 576);
  p.early_swap_address = read_pubkey<744>(b);
  p.trading_opens_at = read_le<std::uint64_t, 808>(b);
  p.early_swap_lead = read_le<std::uint64_t, 816>(b);
  return p;
}

BinArray BinArray::from_body(std::span<const std::uint8_t, BODY_SIZE> b) {
  BinArray a;
  // Stored as an i64 and truncated to 32 bits.
  a.index = static_cast<std::int32_t>(read_le<std::int64_t, 0>(b));
  // Bins start at byte 48; the 40 bytes after the index are not decoded.
  constexpr std::size_t first_bin = 8 + 8 + 32;
  // 48 + 70 × 144 = 10,128, so the last bin record ends exactly at the end of the body.
  for (std::size_t i = 0; i < a.bins.size(); ++i) {
    const std::uint8_t* record = b.data() + first_bin + i * BIN_LEN;
    a.bins[i].amount_x = read_le_at<std::uint64_t>(record);
    a.bins[i].amount_y = read_le_at<std::uint64_t>(record + 8);
    a.bins[i].price = read_le_at<u128>(record + 16);
    // Within each 144-byte record only offsets 0, 8, 16, 112, 128 and 140 are read.
    a.bins[i].open_order_amount = read_le_at<std::uint64_t>(record + 112);
    a.bins[i].processed_order_remaining = read_le_at<std::uint64_t>(record + 128);
    a.bins[i].limit_order_ask_side = record[140] != 0;
  }
  return a;
}

BinArrayBitmapExtension BinArrayBitmapExtension::from_body(
    std::span<const std::uint8_t, BODY_SIZE> b) {
  BinArrayBitmapExtension e;
  for (std::size_t r = 0; r < EXTENSION_ROWS; ++r) {
    // Rows start at byte 32: the upper rows take 32…799 and the lower rows 800…1,567, ending at
    // BODY_SIZE (1,568).
    e.upper_rows[r] = read_le_words<8>(b.data() + 32 + r * 64);
    e.lower_rows[r] = read_le_words<8>(b.data() + 32 + EXTENSION_ROWS * 64 + r * 64);
  }
  return e;
}

// C++ division truncates towards zero, so a negative remainder needs one step down. Bin −1 gives q
// 0 and remainder −1, so index −1. Bin −70 gives q −1 and remainder 0, so it stays −1. Bin −71
// gives index −2.
std::int32_t bin_array_index_of(std::int32_t bin_id) {
  const std::int32_t q = bin_id / BINS_PER_ARRAY;
  return (bin_id % BINS_PER_ARRAY < 0) ? q - 1 : q;
}

Result<std::pair<std::int32_t, std::int32_t>> bin_array_bounds(std::int32_t index) {
  std::int32_t lower, upper;
  // Checked in 32 bits, so an index whose product with 70 leaves int32 fails instead of wrapping.
  // Index −1 gives (−70, −1).
  if (__builtin_mul_overflow(index, BINS_PER_ARRAY, &lower)) return math_overflow();
  if (__builtin_add_overflow(lower, BINS_PER_ARRAY - 1, &upper)) return math_overflow();
  return std::pair{lower, upper};
}

// The difference is taken in 64 bits so it cannot overflow. The extra position check rejects
// bounds wider than one array, such as (0, 100) with bin 80.
Result<std::size_t> bin_position(std::int32_t lower, std::int32_t upper, std::int32_t bin_id) {
  const std::int64_t position = std::int64_t{bin_id} - lower;
  if (bin_id < lower || bin_id > upper || position >= BINS_PER_ARRAY)
    return fail(Code::InvalidBinId);
  return static_cast<std::size_t>(position);
}

Pubkey dlmm_oracle_address(const Pubkey& pair) {
  return derive({text("oracle"), std::span(pair.data(), Pubkey::kBytes)});
}

Pubkey dlmm_bitmap_extension_address(const Pubkey& pair) {
  return derive({text("bitmap"), std::span(pair.data(), Pubkey::kBytes)});
}

// The seeds are "bin_array", the pair's 32 bytes, and the index as 8 bytes, two's complement for
// negative indices.
Pubkey dlmm_bin_array_address(const Pubkey& pair, std::int64_t index) {
  std::array<std::uint8_t, 8> le;
  std::memcpy(le.data(), &index, le.size());  // the host is little-endian
  return derive({text("bin_array"), std::span(pair.data(), Pubkey::kBytes), std::span(le)});
}

Result<SwapAccess> SwapAccess::of(const LbPair& pair, std::uint64_t current_slot,
                                  std::int64_t current_unix_time) {
  // Both checks come before anything is copied, so kinds 0…3 and units 0 or 1 are the only ones a
  // SwapAccess holds.
  if (pair.activation_unit > 1) return fail(Code::InvalidActivationType);
  if (pair.pair_kind > 3) return fail(Code::InvalidPoolType);
  SwapAccess a;
  a.kind_ = pair.pair_kind;
  // Trading status 0 enables swaps; any other value disables them for every sender.
  a.enabled_ = pair.trading_status == 0;
  // Unit 0 measures the opening point in slots, unit 1 in unix seconds.
  a.current_point_ =
      pair.activation_unit == 0 ? current_slot : static_cast<std::uint64_t>(current_unix_time);
  a.opens_at_ = pair.trading_opens_at;
  a.early_lead_ = pair.early_swap_lead;
  a.early_swap_address_ = pair.early_swap_address;
  return a;
}

// Kind 1 waits for opens_at. Kind 2 also lets early_swap_address trade early_lead points sooner:
// with opens 1,000 and lead 300, that sender may trade from 700. Kinds 0 and 3 reach the default
// case and may always swap while enabled.
bool SwapAccess::can_swap(const Pubkey& sender) const {
  if (!enabled_) return false;
  switch (kind_) {
    case 1:
      return current_point_ >= opens_at_;
    case 2: {
      std::uint64_t opens = opens_at_;
      // The subtraction is clamped at 0 so a lead larger than the opening point cannot wrap
      // around.
      if (sender == early_swap_address_) opens = opens > early_lead_ ? opens - early_lead_ : 0;
      return current_point_ >= opens;
    }
    default:
      return true;
  }
}

// Start must be −512…511, so bit = start + 512 lies in 0…1,023. For example, start 3 is bit 515; a
// highest set bit at or below it of 510 gives array −2. A miss returns the first index outside
// this bitmap, which callers pass to the extension.
BitmapHit next_in_pair_bitmap(bool swap_for_y, std::int32_t start, const PairBitmap& bitmap) {
  const int bit = start - PAIR_BITMAP_LOWEST;
  if (swap_for_y) {
    const int found = highest_set_at_or_below(bitmap, bit);
    if (found < 0) return {PAIR_BITMAP_LOWEST - 1, false};
    return {found + PAIR_BITMAP_LOWEST, true};
  }
  const int found = lowest_set_at_or_above(bitmap, bit);
  if (found < 0) return {PAIR_BITMAP_HIGHEST + 1, false};
  return {found + PAIR_BITMAP_LOWEST, true};
}

Result<BitmapHit> next_in_extension(bool swap_for_y, std::int32_t start,
                                    const BinArrayBitmapExtension* extension) {
  // A missing extension is reported as an error, not as no liquidity.
  if (extension == nullptr) return fail(Code::BitmapExtensionAccountIsNotProvided);
  // The side follows the start's sign; starts in the pair bitmap's range are rejected just below.
  const bool upper = start > 0;
  if (start < EXTENSION_LOWEST || start > EXTENSION_HIGHEST ||
      (start >= PAIR_BITMAP_LOWEST && start <= PAIR_BITMAP_HIGHEST))
    return fail(Code::InvalidBinArray);
  // Distance from the inner edge of the side: 0 at 512 or at −513.
  const int offset = upper ? start - (PAIR_BITMAP_HIGHEST + 1) : -start - (-PAIR_BITMAP_LOWEST + 1);
  const auto& rows = upper ? extension->upper_rows : extension->lower_rows;
  // Towards the pair bitmap the offset falls; away from it the offset grows.
  const bool inwards = upper == swap_for_y;
  // The hit is a bit offset from the side's inner edge. For example, upper start 600 has offset
  // 88, so the search starts at row 0, bit 88.
  std::optional<int> hit;
  if (inwards) {
    // Inwards, the search walks rows from the offset's row down to row 0. It starts at offset %
    // 512 in the first row and at bit 511 in each later row.
    for (int row = offset / EXTENSION_ROW_BITS; row >= 0 && !hit; --row) {
      const int from =
          row == offset / EXTENSION_ROW_BITS ? offset % EXTENSION_ROW_BITS : EXTENSION_ROW_BITS - 1;
      const int b = highest_set_at_or_below(rows[static_cast<std::size_t>(row)], from);
      if (b >= 0) hit = row * EXTENSION_ROW_BITS + b;
    }
  } else {
    // Outwards, the search walks up to row 11. It starts at offset % 512 in the first row and at
    // bit 0 in each later row.
    for (int row = offset / EXTENSION_ROW_BITS; row < static_cast<int>(EXTENSION_ROWS) && !hit;
         ++row) {
      const int from = row == offset / EXTENSION_ROW_BITS ? offset % EXTENSION_ROW_BITS : 0;
      const int b = lowest_set_at_or_above(rows[static_cast<std::size_t>(row)], from);
      if (b >= 0) hit = row * EXTENSION_ROW_BITS + b;
    }
  }
  if (hit) {
    // Maps the offset back to an array index: upper 512 + hit, lower −513 − hit. A lower hit of 20
    // gives array −533.
    const std::int32_t index =
        upper ? PAIR_BITMAP_HIGHEST + 1 + *hit : PAIR_BITMAP_LOWEST - 1 - *hit;
    return BitmapHit{index, true};
  }
  // An outward miss means no liquid array lies beyond the start on this side. An inward miss
  // returns the pair bitmap's edge (511 or −512) so the caller can continue in the pair bitmap.
  if (!inwards) return fail(Code::CannotFindNonZeroLiquidityBinArrayId);
  return BitmapHit{upper ? PAIR_BITMAP_HIGHEST : PAIR_BITMAP_LOWEST, false};
}

namespace {

bool in_pair_bitmap(std::int32_t index) {
  return index >= PAIR_BITMAP_LOWEST && index <= PAIR_BITMAP_HIGHEST;
}

}  // namespace

// Without an extension, only the pair bitmap is searched. An active array outside it yields none
// rather than an error.
Result<std::optional<std::int32_t>> find_bin_array_with_liquidity(
    std::int32_t active_bin_id, bool swap_for_y, const PairBitmap& bitmap,
    const BinArrayBitmapExtension* extension) {
  std::int32_t i = bin_array_index_of(active_bin_id);
  if (extension == nullptr) {
    if (!in_pair_bitmap(i)) return std::optional<std::int32_t>{};
    const auto hit = next_in_pair_bitmap(swap_for_y, i, bitmap);
    return hit.has_liquidity ? std::optional(hit.index) : std::nullopt;
  }
  // Each side is searched at most once in the swap's direction, so this ends within four steps.
  for (int step = 0; step < 4; ++step) {
    // Trace: array 600 with swap_for_y finds nothing inward in the extension, so i becomes 511.
    // The pair bitmap then misses, so i becomes −513. The lower extension finds nothing outward,
    // which returns none.
    if (!in_pair_bitmap(i)) {
      auto hit = next_in_extension(swap_for_y, i, extension);
      if (!hit) {
        // Only the outward dead end becomes "no array"; any other error, such as InvalidBinArray,
        // is passed on.
        if (is_liquidity_bin_error(hit.error(), Code::CannotFindNonZeroLiquidityBinArrayId))
          return std::optional<std::int32_t>{};
        return std::unexpected(std::move(hit.error()));
      }
      if (hit->has_liquidity) return std::optional(hit->index);
      i = hit->index;
    } else {
      const auto hit = next_in_pair_bitmap(swap_for_y, i, bitmap);
      if (hit.has_liquidity) return std::optional(hit.index);
      i = hit.index;
    }
  }
  return std::optional<std::int32_t>{};
}

// Unlike find_bin_array_with_liquidity, every search error is passed on, including a dead end or a
// missing extension after a pair-bitmap miss.
Result<void> jump_to_liquid_bin_array(LbPair& pair, bool swap_for_y,
                                      const BinArrayBitmapExtension* extension) {
  const std::int32_t s = bin_array_index_of(pair.active_bin_id);
  std::int32_t from = s;
  std::optional<std::int32_t> found;
  if (!in_pair_bitmap(s)) {
    auto hit = next_in_extension(swap_for_y, s, extension);
    if (!hit) return std::unexpected(std::move(hit.error()));
    if (hit->has_liquidity)
      found = hit->index;
    else
      from = hit->index;
  }
  if (!found) {
    const auto hit = next_in_pair_bitmap(swap_for_y, from, pair.bin_array_bitmap);
    if (hit.has_liquidity) {
      found = hit.index;
    } else {
      // Starting at −513 or 512 in the swap's direction, this search always goes outward. It
      // therefore either finds an array with liquidity or fails with
      // CannotFindNonZeroLiquidityBinArrayId.
      auto far = next_in_extension(swap_for_y, hit.index, extension);
      if (!far) return std::unexpected(std::move(far.error()));
      found = far->index;
    }
  }
  // The active bin stays where it is when its own array has liquidity.
  if (*found == s) return {};
  const auto bounds = bin_array_bounds(*found);
  if (!bounds) return std::unexpected(bounds.error());
  // A downward swap enters the array at its highest bin: found −2 has bounds (−140, −71), so the
  // active bin becomes −71. Otherwise it becomes −140.
  pair.active_bin_id = swap_for_y ? bounds->second : bounds->first;
  return {};
}

}  // namespace kestrom::pools::meteora_dlmm
