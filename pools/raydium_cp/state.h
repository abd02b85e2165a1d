#pragma once
// Accounts of the Raydium constant-product (CP) program: the pool state and the shared fee
// configuration (`AmmConfig`). Both begin with an 8-byte discriminator that is not compared.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "solana/borsh.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::raydium_cp {

using solana::Pubkey;

// Trade, protocol and fund fee rates are parts per million.
inline constexpr std::uint64_t FEE_RATE_DENOMINATOR = 1'000'000;

// The pool authority is created from this seed and the bump the pool stores.
inline constexpr std::string_view AUTH_SEED = "vault_and_lp_mint_auth_seed";

// Pool status bits: a set bit switches the operation off.
inline constexpr std::uint8_t STATUS_SWAP_DISABLED = 1 << 2;

// The token a pool's creator fee is charged in: either token, or only one of them. A swap pays it
// from the input when the input token is a fee token, else from the curve's output.
enum class CreatorFeeOn : std::uint8_t { BothTokens = 0, OnlyToken0 = 1, OnlyToken1 = 2 };

// The pool account: the discriminator, then a 629-byte fixed-layout body. Longer accounts are
// accepted and the rest ignored.
struct PoolState {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR = std::nullopt;
  static constexpr std::size_t BODY_SIZE = 629;

  Pubkey amm_config;
  Pubkey pool_creator;
  Pubkey token_0_vault;
  Pubkey token_1_vault;
  Pubkey lp_mint;
  Pubkey token_0_mint;
  Pubkey token_1_mint;
  Pubkey token_0_program;
  Pubkey token_1_program;
  Pubkey observation_key;
  std::uint8_t auth_bump = 0;
  std::uint8_t status = 0;
  std::uint8_t lp_mint_decimals = 0;
  std::uint8_t mint_0_decimals = 0;
  std::uint8_t mint_1_decimals = 0;
  std::uint64_t lp_supply = 0;
  // Parts of each vault that belong to the protocol and the fund, not to the traders.
  std::uint64_t protocol_fees_token_0 = 0;
  std::uint64_t protocol_fees_token_1 = 0;
  std::uint64_t fund_fees_token_0 = 0;
  std::uint64_t fund_fees_token_1 = 0;
  // Unix seconds from which the pool trades.
  std::uint64_t open_time = 0;
  std::uint64_t recent_epoch = 0;
  // The creator fee: its side (a `CreatorFeeOn` value; others are invalid), its switch, and the
  // creator fees the vaults hold, which are not the traders' either.
  std::uint8_t creator_fee_on = 0;
  bool enable_creator_fee = false;
  std::uint64_t creator_fees_token_0 = 0;
  std::uint64_t creator_fees_token_1 = 0;

  static PoolState from_body(std::span<const std::uint8_t, BODY_SIZE> body);

  bool is_swap_disabled() const { return (status & STATUS_SWAP_DISABLED) != 0; }

  // Whether a swap in the given direction pays the creator fee from its input; none for an
  // invalid side, which the program refuses.
  std::optional<bool> is_creator_fee_on_input(bool zero_for_one) const;

  // The configuration's creator fee rate when the switch is on, else 0.
  std::uint64_t creator_fee_rate(std::uint64_t config_rate) const {
    return enable_creator_fee ? config_rate : 0;
  }

  friend bool operator==(const PoolState&, const PoolState&) = default;
};

// The fee configuration shared by the pools that name it. The trade and creator fee rates are
// used.
struct AmmConfig {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR = std::nullopt;
  // The Borsh body after the discriminator.
  static constexpr std::size_t BODY_LEN = 228;

  std::uint8_t bump = 0;
  bool disable_create_pool = false;
  std::uint16_t index = 0;
  std::uint64_t trade_fee_rate = 0;
  std::uint64_t protocol_fee_rate = 0;
  std::uint64_t fund_fee_rate = 0;
  std::uint64_t create_pool_fee = 0;
  Pubkey protocol_owner;
  Pubkey fund_owner;
  // Parts per million of the amount a creator-fee pool charges beside the trade fee.
  std::uint64_t creator_fee_rate = 0;
  std::uint64_t creator_fee_share_rate = 0;
  std::array<std::uint64_t, 14> padding{};

  // Field by field: a body that ends early fails with "Unexpected length of input", a flag
  // byte other than 0 or 1 with "Invalid bool representation: <byte>".
  static Result<AmmConfig> deserialize(solana::BorshReader& reader);

  friend bool operator==(const AmmConfig&, const AmmConfig&) = default;
};

}  // namespace kestrom::pools::raydium_cp
