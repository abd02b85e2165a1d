#pragma once
// Pools of the token-swap program and the programs that copy it: "Orca V1", "Orca V2", "StepN",
// "Saros", "Penguin" and "Token Swap". The pool account carries the curve and the fees; the
// reserves are two classic token accounts. Constant-product and stable curves only; exact in
// only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/token_swap/curve.h"

namespace kestrom::core {

// The pool account of a token-swap pool decoded: exactly 324 bytes (else invalid account data)
// and initialised (else the uninitialised-account error).
Result<pools::token_swap::TokenSwapState> decode_token_swap_pool(
    std::span<const std::uint8_t> data);

// The pool's authority: the address derived from the single seed [pool key] under its program.
solana::Pubkey token_swap_authority(const solana::Pubkey& program_id, const solana::Pubkey& pool);

// The pool's (source, destination) reserve accounts for a swap out of `source_mint`.
std::pair<solana::Pubkey, solana::Pubkey> token_swap_reserves_for(
    const pools::token_swap::TokenSwapState& state, const solana::Pubkey& source_mint);

class SplTokenSwapAmm final : public amm::Amm {
 public:
  // Fails on an invalid or uninitialised pool account, a curve other than constant product or
  // stable, and an owner program that is not one of the six ("Label not found").
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return label_; }
  solana::Pubkey program_id() const override { return program_id_; }
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<SplTokenSwapAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 11; }

 private:
  SplTokenSwapAmm(solana::Pubkey key, solana::Pubkey program_id, std::string_view label,
                  pools::token_swap::TokenSwapState state)
      : key_(key), program_id_(program_id), label_(label), state_(std::move(state)) {}

  solana::Pubkey key_;
  solana::Pubkey program_id_;
  std::string_view label_;  // points into the static label table
  pools::token_swap::TokenSwapState state_;
  unsigned __int128 reserve_a_ = 0;
  unsigned __int128 reserve_b_ = 0;
};

}  // namespace kestrom::core
