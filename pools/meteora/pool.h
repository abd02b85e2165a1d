#pragma once
// The pool account of Meteora's dynamic-pool program: two tokens whose reserves sit in lending
// vaults, on a constant-product or a stable-swap curve; a stable pool may price token B at a
// staking token's virtual price ("depeg"). An 8-byte discriminator, then a Borsh body.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "solana/borsh.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::meteora {

using solana::Pubkey;

inline constexpr solana::Discriminator POOL_DISCRIMINATOR = {0xf1, 0x9a, 0x6d, 0x04,
                                                             0x11, 0xb1, 0x6d, 0xbc};

// The staking program whose account prices token B of a depeg pool.
enum class DepegKind : std::uint8_t { None = 0, Marinade = 1, Solido = 2, StakePool = 3 };

struct MeteoraPoolFees {
  std::uint64_t trade_fee_numerator = 0;
  std::uint64_t trade_fee_denominator = 0;
  std::uint64_t protocol_fee_numerator = 0;
  std::uint64_t protocol_fee_denominator = 0;

  friend bool operator==(const MeteoraPoolFees&, const MeteoraPoolFees&) = default;
};

// The stable curve's parameters; absent on a constant-product pool.
struct MeteoraStableCurve {
  std::uint64_t amp = 0;
  std::uint64_t multiplier_a = 0;
  std::uint64_t multiplier_b = 0;
  std::uint8_t precision_factor = 0;
  // Token B's price in token A cached by the program, 1,000,000 = 1.
  std::uint64_t depeg_base_price = 0;
  std::uint64_t depeg_cache_time = 0;  // unix seconds
  DepegKind depeg_kind = DepegKind::None;
  std::uint64_t last_amp_update_time = 0;

  friend bool operator==(const MeteoraStableCurve&, const MeteoraStableCurve&) = default;
};

struct MeteoraPoolState {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR = POOL_DISCRIMINATOR;

  Pubkey lp_mint;
  Pubkey mint_a;
  Pubkey mint_b;
  Pubkey vault_a;
  Pubkey vault_b;
  // The pool's token accounts of vault LP tokens.
  Pubkey a_vault_lp;
  Pubkey b_vault_lp;
  std::uint8_t a_vault_lp_bump = 0;
  bool enabled = false;
  Pubkey protocol_fee_account_a;
  Pubkey protocol_fee_account_b;
  MeteoraPoolFees fees;
  std::uint8_t pool_kind = 0;  // permissioned or permissionless
  // The stake-pool account of depeg kind 3.
  Pubkey stake_key;
  // Swaps are allowed from this slot (kind 0) or unix time (kind 1) on.
  std::uint64_t trading_start = 0;
  std::uint8_t trading_start_kind = 0;
  std::optional<MeteoraStableCurve> stable;

  // The body after the discriminator; bytes after the curve are ignored. Bools and enum tags out
  // of range fail with the reader's messages.
  static Result<MeteoraPoolState> deserialize(solana::BorshReader& reader);

  friend bool operator==(const MeteoraPoolState&, const MeteoraPoolState&) = default;
};

// The discriminator-checked read: account errors 3001, 3002 (naming "Pool") and 3003.
Result<MeteoraPoolState> read_meteora_pool(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::meteora
