#pragma once
// The DAMM v2 pool account: an 8-byte discriminator and a 1,104-byte fixed little-endian body;
// the account is exactly 1,112 bytes.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "pools/cp_amm/fees.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::cp_amm {

using solana::Pubkey;

inline constexpr solana::Discriminator POOL_DISCRIMINATOR = {0xf1, 0x9a, 0x6d, 0x04,
                                                             0x11, 0xb1, 0x6d, 0xbc};
inline constexpr std::size_t POOL_BODY_SIZE = 1'104;
inline constexpr std::size_t POOL_ACCOUNT_SIZE = 8 + POOL_BODY_SIZE;

enum class ActivationKind : std::uint8_t { Slot = 0, Timestamp = 1 };

struct CpAmmPool {
  CpAmmFeeBlock fees;
  Pubkey mint_a;
  Pubkey mint_b;
  Pubkey vault_a;
  Pubkey vault_b;
  u128 liquidity = 0;
  u128 min_sqrt_price = 0;
  u128 max_sqrt_price = 0;
  u128 sqrt_price = 0;               // Q64.64
  std::uint64_t start_point = 0;     // slot or unix second from which the pool trades
  std::uint8_t activation_kind = 0;  // an ActivationKind; others fail the quote
  std::uint8_t status = 0;           // 0 = enabled
  std::uint8_t fee_collection_mode = 0;

  friend bool operator==(const CpAmmPool&, const CpAmmPool&) = default;
};

CpAmmPool pool_from_body(std::span<const std::uint8_t, POOL_BODY_SIZE> body);

// Fewer than 8 bytes: the framework's 3001; another discriminator: 3002; a body of another
// size than 1,104 bytes: a size error.
Result<CpAmmPool> decode_damm_v2_pool(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::cp_amm
