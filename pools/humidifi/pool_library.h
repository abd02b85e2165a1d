#pragma once
// What the HumidiFi pool object needs of a HumidiFi pool library: reading a pool account (stored
// scrambled on chain) into a pool state, pricing a swap on that state, and the value the swap
// instruction carries. The library the server uses knows no pool format yet and refuses every
// pool account, so no HumidiFi pool is built.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::humidifi {

inline constexpr std::string_view HUMIDIFI_FORMAT_NOT_SUPPORTED =
    "HumidiFi pool format is not supported";

// A pool as a library reads it: the values the pool object uses, and the library's own state.
struct HumidifiPoolState {
  solana::Pubkey mint_0;
  solana::Pubkey mint_1;
  solana::Pubkey vault_0;  // the pool's token account of mint_0
  solana::Pubkey vault_1;
  std::uint8_t pool_mode = 0;  // 0: trading; 1: disabled
  std::uint64_t last_update_slot = 0;
  std::uint64_t max_age_slots = 0;
  std::vector<std::uint8_t> library_state;  // opaque to everything but the library
};

class HumidifiPoolLibrary {
 public:
  virtual ~HumidifiPoolLibrary() = default;

  virtual Result<HumidifiPoolState> read_pool(std::span<const std::uint8_t> data) const = 0;
  // `from_mint_1`: the input is not mint_0.
  virtual Result<std::uint64_t> quote(const HumidifiPoolState& pool, std::uint64_t amount_in,
                                      bool from_mint_1, std::uint64_t vault_0_amount) const = 0;
  virtual std::uint64_t swap_value(const solana::Pubkey& user_authority, const solana::Pubkey& pool,
                                   std::uint64_t slot) const = 0;
};

// The library the server uses: every read and quote fails with HUMIDIFI_FORMAT_NOT_SUPPORTED.
std::shared_ptr<const HumidifiPoolLibrary> unsupported_humidifi_library();

}  // namespace kestrom::pools::humidifi
