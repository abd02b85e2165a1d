/*
 * Builds small DLMM pairs, bin arrays and bitmap extensions for tests, and writes them back out as
 * account bytes for the decoders to read. The bit setters mark which bin arrays hold liquidity,
 * and bin_at reaches a bin by its id. The *_data functions lay each struct over a zeroed image
 * that starts with its discriminator, so any field they skip decodes as 0.
 */
#pragma once
// Small Meteora DLMM pairs and bin arrays for tests: a pair with bin step 25 and a 0.25 % base
// fee, bin arrays with chosen reserves, and the account images the decoders read.

#include <cstdint>
#include <cstring>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/meteora_dlmm/state.h"

namespace kestrom::pools::meteora_dlmm::testing {

// Reference bin and update time start at the active bin and 1,000, so the keep and reset periods
// of 30 and 600 are counted from time 1,000.
inline LbPair make_pair(std::int32_t active_bin_id = 0) {
  LbPair p;
  p.base_fee_factor = 10'000;
  p.bin_step = 25;
  p.reference_keep_period = 30;
  p.reference_reset_period = 600;
  p.volatility_decay_factor = 5'000;
  p.volatility_cap = 350'000;
  p.protocol_fee_share = 500;
  p.active_bin_id = active_bin_id;
  p.reference_bin_id = active_bin_id;
  p.reference_updated_at = 1'000;
  p.mint_x = Pubkey::from_seed_text("dlmm mint x");
  p.mint_y = Pubkey::from_seed_text("dlmm mint y");
  p.vault_x = Pubkey::from_seed_text("dlmm vault x");
  p.vault_y = Pubkey::from_seed_text("dlmm vault y");
  return p;
}

inline void set_pair_bit(LbPair& pair, std::int32_t array_index) {
  // The pair's 16 limbs hold 1,024 bits for arrays −512 to 511: index −1 gives bit 511, which is
  // limb 7, bit 63.
  const auto bit = static_cast<unsigned>(array_index + 512);
  pair.bin_array_bitmap.limbs[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

inline void set_extension_bit(BinArrayBitmapExtension& e, std::int32_t array_index) {
  const bool upper = array_index > 0;
  // Meant only for indices the pair's bitmap cannot hold: 512 and up are counted from 512, and
  // −513 and down from −513. For example, 1,100 gives offset 588, which is row 1, limb 1, bit 12.
  const auto offset = static_cast<unsigned>(upper ? array_index - 512 : -array_index - 513);
  auto& row = (upper ? e.upper_rows : e.lower_rows)[offset / 512];
  row.limbs[(offset % 512) / 64] |= std::uint64_t{1} << (offset % 64);
}

inline BinArray make_array(std::int32_t index) {
  BinArray a;
  a.index = index;
  return a;
}

inline Bin& bin_at(BinArray& a, std::int32_t bin_id) {
  // Ids start at index × BINS_PER_ARRAY, so bin_id must lie inside this array.
  return a.bins[static_cast<std::size_t>(bin_id - a.index * BINS_PER_ARRAY)];
}

// Account images: discriminator then body, fields at their body offsets.
inline std::vector<std::uint8_t> account_image(const solana::Discriminator& d, std::size_t body) {
  // Eight bytes for the discriminator, then the body, all zeros.
  std::vector<std::uint8_t> data(8 + body, 0);
  std::memcpy(data.data(), d.data(), d.size());
  return data;
}

// The pair's account: every field the decoder reads, at its body offset.
inline std::vector<std::uint8_t> pair_account_data(const LbPair& p) {
  using pools::testing::put_le;
  using pools::testing::put_pubkey;
  auto d = account_image(*LbPair::DISCRIMINATOR, LbPair::BODY_SIZE);
  // Adds the 8 discriminator bytes to each body offset; gaps and fields left out stay 0.
  const auto at = [&](std::size_t offset, auto value) { put_le(d, 8 + offset, value); };
  at(0, p.base_fee_factor);
  at(2, p.reference_keep_period);
  at(4, p.reference_reset_period);
  at(6, p.volatility_decay_factor);
  at(8, p.variable_fee_weight);
  at(12, p.volatility_cap);
  at(24, p.protocol_fee_share);
  at(26, p.base_fee_exponent);
  at(27, p.function_type);
  at(28, p.collect_fee_mode);
  at(32, p.volatility);
  at(36, p.volatility_carry);
  at(40, p.reference_bin_id);
  at(48, p.reference_updated_at);
  at(67, p.pair_kind);
  at(68, p.active_bin_id);
  at(72, p.bin_step);
  at(74, p.trading_status);
  at(78, p.activation_unit);
  put_pubkey(d, 8 + 80, p.mint_x);
  put_pubkey(d, 8 + 112, p.mint_y);
  put_pubkey(d, 8 + 144, p.vault_x);
  put_pubkey(d, 8 + 176, p.vault_y);
  put_pubkey(d, 8 + 256, p.reward_mints[0]);
  put_pubkey(d, 8 + 400, p.reward_mints[1]);
  // All 16 bitmap limbs are copied in order as 128 raw bytes.
  std::memcpy(d.data() + 8 + 576, p.bin_array_bitmap.limbs.data(), 128);
  put_pubkey(d, 8 + 744, p.early_swap_address);
  at(808, p.trading_opens_at);
  at(816, p.early_swap_lead);
  return d;
}

inline std::vector<std::uint8_t> bin_array_data(const BinArray& a) {
  using pools::testing::put_le;
  auto d = account_image(*BinArray::DISCRIMINATOR, BinArray::BODY_SIZE);
  // The index is written as 64 bits.
  put_le(d, 8, std::int64_t{a.index});
  for (std::size_t i = 0; i < a.bins.size(); ++i) {
    // Bins start 48 bytes into the body, each BIN_LEN long; only six fields of each bin are
    // written.
    const std::size_t at = 8 + 48 + i * BinArray::BIN_LEN;
    put_le(d, at, a.bins[i].amount_x);
    put_le(d, at + 8, a.bins[i].amount_y);
    put_le(d, at + 16, a.bins[i].price);
    put_le(d, at + 112, a.bins[i].open_order_amount);
    put_le(d, at + 128, a.bins[i].processed_order_remaining);
    put_le(d, at + 140, std::uint8_t{a.bins[i].limit_order_ask_side});
  }
  return d;
}

inline std::vector<std::uint8_t> extension_data(const BinArrayBitmapExtension& e) {
  auto d =
      account_image(*BinArrayBitmapExtension::DISCRIMINATOR, BinArrayBitmapExtension::BODY_SIZE);
  for (std::size_t r = 0; r < EXTENSION_ROWS; ++r) {
    // Each upper row takes 64 bytes after the body's first 32, and the lower rows come after all
    // the upper ones.
    std::memcpy(d.data() + 8 + 32 + r * 64, e.upper_rows[r].limbs.data(), 64);
    std::memcpy(d.data() + 8 + 32 + EXTENSION_ROWS * 64 + r * 64, e.lower_rows[r].limbs.data(), 64);
  }
  return d;
}

}  // namespace kestrom::pools::meteora_dlmm::testing
