#pragma once
// "Raydium Launchlab": a launch pool selling a base token against a quote token on a
// constant-product curve over virtual reserves until it migrates. The fee, at the global trade
// fee rate plus the platform's rate (parts per million), is paid in the quote token: from the
// input of a buy, from the output of a sell. Exact in only.

#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "program-interfaces/account_readers.h"

namespace kestrom::core {

// The program's authority over the pool vaults.
inline constexpr solana::Pubkey RAYDIUM_LAUNCHLAB_AUTHORITY =
    solana::Pubkey::from_str_unchecked("WLHv2UAZm6z4KyaaELi5pjdbJh6RESMva1Rnn8pJVVh");

class RaydiumLaunchlabAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Raydium Launchlab";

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
  amm::AmmPtr clone_boxed() const override { return std::make_unique<RaydiumLaunchlabAmm>(*this); }
  // The program id appears twice among the leg's accounts.
  std::size_t swap_accounts_len() const override { return 16; }

 private:
  RaydiumLaunchlabAmm(solana::Pubkey key, program_interfaces::raydium_launchlab::PoolState pool)
      : key_(key), pool_(std::move(pool)) {}

  solana::Pubkey key_;
  program_interfaces::raydium_launchlab::PoolState pool_;
  std::optional<program_interfaces::raydium_launchlab::GlobalConfig> global_config_;
  std::optional<program_interfaces::raydium_launchlab::PlatformConfig> platform_config_;
};

}  // namespace kestrom::core
