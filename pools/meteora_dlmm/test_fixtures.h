#pragma once
// Small Meteora DLMM pairs and bin arrays for tests: a pair with bin step 25 and a 0.25 % base
// fee, bin arrays with chosen reserves, and the account images the decoders read.

#include <cstdint>
#include <cstring>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/meteora_dlmm/state.h"

namespace kestrom::pools::meteora_dlmm::testing {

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
  const auto bit = static_cast<unsigned>(array_index + 512);
  pair.bin_array_bitmap.limbs[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

inline void set_extension_bit(BinArrayBitmapExtension& e, std::int32_t array_index) {
  const bool upper = array_index > 0;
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
  return a.bins[static_cast<std::size_t>(bin_id - a.index * BINS_PER_ARRAY)];
}

// Account images: discriminator then body, fields at their body offsets.
inline std::vector<std::uint8_t> account_image(const solana::Discriminator& d, std::size_t body) {
  std::vector<std::uint8_t> data(8 + body, 0);
  std::memcpy(data.data(), d.data(), d.size());
  return data;
}

}  // namespace kestrom::pools::meteora_dlmm::testing
