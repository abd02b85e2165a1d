#pragma once
// "Raydium CP": constant-product pools of the Raydium CP program, with an open time, a status
// bit that stops swaps, protocol and fund fees withheld in the vaults, a trade fee from the
// shared configuration account, and Token-2022 transfer fees on either side. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/amms/token2022.h"
#include "pools/raydium_cp/state.h"

namespace kestrom::core {

class RaydiumCpAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Raydium CP";

  // Decodes the pool state and keeps the context's epoch and unix-timestamp clock handles.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<RaydiumCpAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 14; }

 private:
  RaydiumCpAmm(solana::Pubkey key, pools::raydium_cp::PoolState pool_state,
               const amm::ClockRef& clock);

  // Vault amounts; absent while a vault could not be read or is frozen.
  std::optional<std::uint64_t> vault_0_amount_;
  std::optional<std::uint64_t> vault_1_amount_;
  std::optional<std::pair<MintWithProgram, MintWithProgram>> mints_;
  std::optional<pools::raydium_cp::AmmConfig> amm_config_;
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
  solana::Pubkey key_;
  pools::raydium_cp::PoolState pool_state_;
};

}  // namespace kestrom::core
