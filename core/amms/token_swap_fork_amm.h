#pragma once
// Constant-product pools of three token-swap forks, "Oasis", "Bonkswap" and "Guacswap", which
// share one pool layout and one swap instruction. The pool account holds its own reserve amounts
// and fee rates; the fee is taken off the output. Exact in only.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "math/decimal.h"
#include "pools/token_swap/curve.h"

namespace kestrom::core {

inline constexpr std::size_t TOKEN_SWAP_FORK_POOL_LEN = 417;

// The fields of the 417-byte fork pool account that quotes and swaps read.
struct TokenSwapForkPool {
  solana::Pubkey mint_a;
  solana::Pubkey mint_b;
  solana::Pubkey pool_account_1;
  solana::Pubkey pool_account_2;
  std::uint64_t reserve_a_amount = 0;
  std::uint64_t reserve_b_amount = 0;
  // Fee rates in units of 10^-12 of the amount.
  std::array<unsigned __int128, 4> fee_rates{};
};

// "Unexpected length of input" below 417 bytes, "Not all bytes read" above.
Result<TokenSwapForkPool> decode_token_swap_fork_pool(std::span<const std::uint8_t> data);

class TokenSwapForkAmm final : public amm::Amm {
 public:
  // Decodes the pool, fixes its fee record from the fee rates and picks the fork by the owner
  // program ("Marco polo owner is not recognized: <owner>" for any other).
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override;
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override { return {key_}; }
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<TokenSwapForkAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 18; }

  std::uint8_t fork_variant() const { return fork_variant_; }

 private:
  TokenSwapForkAmm(solana::Pubkey key, std::uint8_t fork_variant, TokenSwapForkPool pool,
                   pools::token_swap::TradeFees fees, math::Decimal fee_pct)
      : key_(key),
        fork_variant_(fork_variant),
        pool_(std::move(pool)),
        fees_(fees),
        fee_pct_(fee_pct) {}

  solana::Pubkey key_;
  std::uint8_t fork_variant_;
  TokenSwapForkPool pool_;
  // Reserves read by the last update; 0 before the first one.
  unsigned __int128 reserve_a_ = 0;
  unsigned __int128 reserve_b_ = 0;
  // Fixed at construction: later changes of the on-chain rates do not reach quotes.
  pools::token_swap::TradeFees fees_;
  math::Decimal fee_pct_;
};

}  // namespace kestrom::core
