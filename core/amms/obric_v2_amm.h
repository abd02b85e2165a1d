#pragma once
// "Obric V2" pairs: a constant-product curve centred on the oracle price of X against Y, its
// prices read at each update by the pair's oracle mode (two price accounts, a reference pool, the
// pair's own fixed prices or a raw price account), usable while younger than the pair's maximum
// ages. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/obric_v2/pair.h"

namespace kestrom::core {

class ObricV2Amm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Obric V2"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  // The price accounts of the pair's mode, named again after the five fixed accounts.
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  bool has_changing_accounts() const override { return true; }
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<ObricV2Amm>(*this); }
  std::size_t swap_accounts_len() const override { return 12; }

 private:
  ObricV2Amm() = default;

  solana::Pubkey key_;
  pools::obric_v2::SSTradingPair pair_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
  std::uint64_t reserve_x_ = 0;
  std::uint64_t reserve_y_ = 0;
  std::int64_t time_x_ = 0;
  std::int64_t time_y_ = 0;
  bool updated_ = false;
};

}  // namespace kestrom::core
