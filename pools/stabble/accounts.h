#pragma once
// Stabble's on-chain accounts: the stable-swap pool, the weighted pool (both typed `Pool`, with
// one discriminator; the owner program tells them apart) and the vault that holds both kinds'
// tokens and names the fee beneficiary. Each is an 8-byte discriminator and a Borsh body; bytes
// after the record are ignored. Decoding fails with the account errors 3001 (too short for the
// discriminator), 3002 (another discriminator) and 3003 (a body that does not decode, including
// a bool or option byte above 1 in a field no quote reads).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "pools/stabble/fixed_math.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::stabble {

using solana::Pubkey;

// The program of the vaults that hold both pool kinds' tokens.
inline constexpr Pubkey VAULT_PROGRAM_ID =
    Pubkey::from_str_unchecked("vo1tWgqZMjG61Z2T9qUaMYKqZ75CYzMuaZ2LZP1n7HV");

inline constexpr solana::Discriminator POOL_DISCRIMINATOR = {0xf1, 0x9a, 0x6d, 0x04,
                                                             0x11, 0xb1, 0x6d, 0xbc};
inline constexpr solana::Discriminator VAULT_DISCRIMINATOR = {0xd3, 0x08, 0xe8, 0x2b,
                                                              0x02, 0x98, 0x75, 0x77};

// One token of a pool: 50 bytes in a stable pool, 58 with the weight in a weighted pool.
struct PoolToken {
  Pubkey mint;
  std::uint8_t decimals = 0;
  bool scaling_up = false;
  std::uint64_t scaling_factor = 1;
  std::uint64_t balance = 0;  // in pool units

  TokenScaling scaling() const { return {scaling_up, scaling_factor}; }
  friend bool operator==(const PoolToken&, const PoolToken&) = default;
};

struct WeightedPoolToken : PoolToken {
  std::uint64_t weight = 0;
  friend bool operator==(const WeightedPoolToken&, const WeightedPoolToken&) = default;
};

struct StablePool {
  Pubkey owner;
  Pubkey vault;
  Pubkey pool_mint;
  std::uint8_t authority_bump = 0;
  bool is_active = false;
  std::uint16_t initial_amp = 0;  // whole coefficients
  std::uint16_t target_amp = 0;
  std::int64_t ramp_start_ts = 0;  // unix seconds
  std::int64_t ramp_stop_ts = 0;
  std::uint64_t swap_fee = 0;  // billionths
  std::vector<PoolToken> tokens;
  std::optional<Pubkey> pending_owner;

  friend bool operator==(const StablePool&, const StablePool&) = default;
};

struct WeightedPool {
  Pubkey owner;
  Pubkey vault;
  Pubkey pool_mint;
  std::uint8_t authority_bump = 0;
  bool is_active = false;
  // Zero makes every swap result zero.
  std::uint64_t quote_gate = 0;
  std::uint64_t swap_fee = 0;  // billionths
  std::vector<WeightedPoolToken> tokens;
  std::optional<Pubkey> pending_owner;

  friend bool operator==(const WeightedPool&, const WeightedPool&) = default;
};

struct Vault {
  Pubkey admin;
  Pubkey withdraw_authority;
  std::uint8_t withdraw_authority_bump = 0;
  std::uint8_t authority_bump = 0;
  bool is_active = false;
  // Owner of the token accounts that receive the swap fees.
  Pubkey beneficiary;
  std::uint64_t beneficiary_fee = 0;
  std::optional<Pubkey> pending_admin;

  friend bool operator==(const Vault&, const Vault&) = default;
};

Result<StablePool> decode_stabble_stable_pool(std::span<const std::uint8_t> data);
Result<WeightedPool> decode_stabble_weighted_pool(std::span<const std::uint8_t> data);
Result<Vault> decode_stabble_vault(std::span<const std::uint8_t> data);

// The owner of a vault's token accounts: "vault_authority" and the vault, under the vault program.
Pubkey vault_authority_address(const Pubkey& vault);
// The pool program's authority over a vault: "withdraw_authority" and the vault, under the pool
// program `program_id`.
Pubkey withdraw_authority_address(const Pubkey& program_id, const Pubkey& vault);

// The index of the first token with this mint.
template <class Token>
std::optional<std::size_t> find_token_index(const std::vector<Token>& tokens, const Pubkey& mint) {
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].mint == mint) return i;
  return std::nullopt;
}

}  // namespace kestrom::pools::stabble
