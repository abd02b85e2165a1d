#pragma once
// "Meteora DAMM v2": constant-product pools on a bounded Q64.64 sqrt-price curve with a scheduled
// base fee, an optional volatility fee, an activation point and Token-2022 transfer fees on
// either mint. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/amms/token2022.h"
#include "pools/cp_amm/pool.h"

namespace kestrom::core {

// Signs the pool vaults' transfers for every DAMM v2 pool.
inline constexpr solana::Pubkey METEORA_DAMM_V2_POOL_AUTHORITY =
    solana::Pubkey::from_str_unchecked("HLnpSz9h2S4hiLQ43rnSD9XkcUThA7B8hQMKmDaiTLcC");

class MeteoraDammV2Amm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Meteora DAMM v2";

  // Decodes the pool account and keeps the context's slot, unix-timestamp and epoch handles.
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
  amm::AmmPtr clone_boxed() const override { return std::make_unique<MeteoraDammV2Amm>(*this); }
  std::size_t swap_accounts_len() const override { return 14; }

 private:
  MeteoraDammV2Amm(solana::Pubkey key, pools::cp_amm::CpAmmPool pool, const amm::ClockRef& clock);

  solana::Pubkey key_;
  pools::cp_amm::CpAmmPool pool_;
  // Token A's mint, then token B's; absent until an update found both.
  std::optional<std::pair<MintWithProgram, MintWithProgram>> mint_info_;
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
};

}  // namespace kestrom::core
