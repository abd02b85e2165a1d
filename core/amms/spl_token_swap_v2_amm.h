#pragma once
// Pools of the second token-swap version, "FluxBeam" and "DexLab": the token-swap pool account
// with mints of either token program. Quotes charge the input mint's transfer fee before the
// curve and the output mint's after it, and are refused while a reserve account is missing,
// unreadable or frozen. All four curve kinds; exact in only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/amms/token2022.h"
#include "pools/token_swap/curve.h"

namespace kestrom::core {

class SplTokenSwapV2Amm final : public amm::Amm {
 public:
  // Fails on an invalid or uninitialised pool account and on an owner program other than the
  // two ("Label not found"); keeps the context's epoch handle.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return label_; }
  solana::Pubkey program_id() const override { return program_id_; }
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  // Never fails: unusable mints or reserves only block quotes until a later update.
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<SplTokenSwapV2Amm>(*this); }
  std::size_t swap_accounts_len() const override { return 15; }

 private:
  SplTokenSwapV2Amm(solana::Pubkey key, solana::Pubkey program_id, std::string_view label,
                    pools::token_swap::TokenSwapState state,
                    std::shared_ptr<std::atomic<std::uint64_t>> epoch)
      : key_(key),
        program_id_(program_id),
        label_(label),
        state_(std::move(state)),
        epoch_(std::move(epoch)) {}

  solana::Pubkey key_;
  solana::Pubkey program_id_;
  std::string_view label_;  // points into the static label table
  pools::token_swap::TokenSwapState state_;
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
  // (amount A, amount B), present while both reserve accounts are readable and not frozen.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> reserves_;
  // (mint A, mint B) with their token programs and transfer-fee configurations.
  std::optional<std::pair<MintWithProgram, MintWithProgram>> mints_;
};

}  // namespace kestrom::core
