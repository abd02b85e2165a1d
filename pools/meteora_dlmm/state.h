#pragma once
// Meteora DLMM accounts and their index arithmetic: the pair (`LbPair`), bin arrays of 70 bins,
// the bitmap extension, the pair's companion addresses, the swap-access check by pair kind, and
// the searches of the pair bitmap and the extension for the next bin array with liquidity.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/error.h"
#include "math/wide_uint.h"
#include "pools/common/discriminated_account.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::meteora_dlmm {

using math::u128;
using solana::Pubkey;

inline constexpr std::int32_t BINS_PER_ARRAY = 70;
inline constexpr std::int32_t ACTIVE_ID_BOUND = 443'636;
inline constexpr std::int32_t PAIR_BITMAP_LOWEST = -512;
inline constexpr std::int32_t PAIR_BITMAP_HIGHEST = 511;
inline constexpr std::int32_t EXTENSION_ROW_BITS = 512;
inline constexpr std::size_t EXTENSION_ROWS = 12;
inline constexpr std::int32_t EXTENSION_LOWEST = -6'656;
inline constexpr std::int32_t EXTENSION_HIGHEST = 6'655;

using PairBitmap = math::WideUint<16>;   // 1,024 bits, word 0 least significant
using ExtensionRow = math::WideUint<8>;  // 512 bits

struct LbPair {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x21, 0x0b, 0x31, 0x62, 0xb5, 0x65, 0xb1, 0x0d};
  static constexpr std::size_t BODY_SIZE = 896;

  std::uint16_t base_fee_factor = 0;
  std::uint16_t reference_keep_period = 0;
  std::uint16_t reference_reset_period = 0;
  std::uint16_t volatility_decay_factor = 0;
  std::uint32_t variable_fee_weight = 0;
  std::uint32_t volatility_cap = 0;
  std::uint16_t protocol_fee_share = 0;
  std::uint8_t base_fee_exponent = 0;
  std::uint8_t function_type = 0;     // 0 undetermined, 1 liquidity mining, 2 limit orders
  std::uint8_t collect_fee_mode = 0;  // 0 fee on the input, 1 fee in token Y only
  std::uint32_t volatility = 0;
  std::uint32_t volatility_carry = 0;
  std::int32_t reference_bin_id = 0;
  std::int64_t reference_updated_at = 0;
  std::uint8_t pair_kind = 0;
  std::int32_t active_bin_id = 0;
  std::uint16_t bin_step = 0;
  std::uint8_t trading_status = 0;
  std::uint8_t activation_unit = 0;
  Pubkey mint_x, mint_y, vault_x, vault_y;
  std::array<Pubkey, 2> reward_mints;  // all-zero when the reward slot is unused
  PairBitmap bin_array_bitmap;
  Pubkey early_swap_address;
  std::uint64_t trading_opens_at = 0;
  std::uint64_t early_swap_lead = 0;

  static LbPair from_body(std::span<const std::uint8_t, BODY_SIZE> body);
};

struct Bin {
  std::uint64_t amount_x = 0;
  std::uint64_t amount_y = 0;
  u128 price = 0;  // Q64.64 price of X in Y; 0 when the bin stores none
  // Limit orders resting in the bin, on one side: asks sell X, bids sell Y. Orders partly
  // filled before are used first, then the open ones.
  std::uint64_t open_order_amount = 0;
  std::uint64_t processed_order_remaining = 0;
  bool limit_order_ask_side = false;
};

struct BinArray {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x5c, 0x8e, 0x5c, 0xdc, 0x05, 0x94, 0x46, 0xb5};
  static constexpr std::size_t BODY_SIZE = 10'128;
  static constexpr std::size_t BIN_LEN = 144;

  std::int32_t index = 0;  // the low 32 bits of the stored i64
  std::array<Bin, BINS_PER_ARRAY> bins{};

  static BinArray from_body(std::span<const std::uint8_t, BODY_SIZE> body);
};

struct BinArrayBitmapExtension {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x50, 0x6f, 0x7c, 0x71, 0x37, 0xed, 0x12, 0x05};
  static constexpr std::size_t BODY_SIZE = 1'568;

  std::array<ExtensionRow, EXTENSION_ROWS> upper_rows{};  // bin arrays 512 … 6,655
  std::array<ExtensionRow, EXTENSION_ROWS> lower_rows{};  // bin arrays −513 … −6,656

  static BinArrayBitmapExtension from_body(std::span<const std::uint8_t, BODY_SIZE> body);
};

// ⌊bin_id / 70⌋, rounded towards minus infinity.
std::int32_t bin_array_index_of(std::int32_t bin_id);
// (index × 70, index × 70 + 69); MathOverflow outside 32 bits.
Result<std::pair<std::int32_t, std::int32_t>> bin_array_bounds(std::int32_t index);
// The bin's position 0 … 69 in the array with these bounds; InvalidBinId outside.
Result<std::size_t> bin_position(std::int32_t lower, std::int32_t upper, std::int32_t bin_id);

Pubkey dlmm_oracle_address(const Pubkey& pair);
Pubkey dlmm_bitmap_extension_address(const Pubkey& pair);
Pubkey dlmm_bin_array_address(const Pubkey& pair, std::int64_t index);

// Whether a pair may trade now: built per swap from the pair, the slot and the unix time.
class SwapAccess {
 public:
  // InvalidActivationType for an activation unit above 1; InvalidPoolType for a kind above 3.
  static Result<SwapAccess> of(const LbPair& pair, std::uint64_t current_slot,
                               std::int64_t current_unix_time);

  bool can_swap(const Pubkey& sender) const;
  std::uint64_t current_point() const { return current_point_; }

 private:
  std::uint8_t kind_ = 0;
  bool enabled_ = false;
  std::uint64_t current_point_ = 0;
  std::uint64_t opens_at_ = 0;
  std::uint64_t early_lead_ = 0;
  Pubkey early_swap_address_;
};

struct BitmapHit {
  std::int32_t index = 0;
  bool has_liquidity = false;
  friend bool operator==(const BitmapHit&, const BitmapHit&) = default;
};

// The next bin array with liquidity in the pair's bitmap from `start` (−512 … 511, included):
// downwards when swap_for_y, upwards otherwise; (−513, false) or (512, false) when none.
BitmapHit next_in_pair_bitmap(bool swap_for_y, std::int32_t start, const PairBitmap& bitmap);
// The same search in the extension; a start outside −6,656 … 6,655 fails with InvalidBinArray.
Result<BitmapHit> next_in_extension(bool swap_for_y, std::int32_t start,
                                    const BinArrayBitmapExtension* extension);

// The bin array with liquidity nearest the active bin in the swap's direction, if any.
Result<std::optional<std::int32_t>> find_bin_array_with_liquidity(
    std::int32_t active_bin_id, bool swap_for_y, const PairBitmap& bitmap,
    const BinArrayBitmapExtension* extension);

// Moves the pair's active bin into the nearest bin array with liquidity (its upper bin when
// swap_for_y, lower otherwise); unchanged when the active array itself has liquidity.
Result<void> jump_to_liquid_bin_array(LbPair& pair, bool swap_for_y,
                                      const BinArrayBitmapExtension* extension);

}  // namespace kestrom::pools::meteora_dlmm
