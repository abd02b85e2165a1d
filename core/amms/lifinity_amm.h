#pragma once
// "Lifinity V1" and "Lifinity V2": pools priced from Pyth oracles. Each update reads the pool's
// oracles, its two vaults and the pool account (V1 also its config account); a quote runs the
// oracle stage, takes the fees fixed at construction off the input and hands the rest to the
// pool's curve. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/lifinity/accounts.h"
#include "pools/lifinity/curves.h"

namespace kestrom::core {

class LifinityV2Amm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Lifinity V2"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<LifinityV2Amm>(*this); }
  bool has_changing_accounts() const override { return true; }
  std::size_t swap_accounts_len() const override { return 14; }

 private:
  LifinityV2Amm() = default;

  solana::Pubkey key_;
  pools::lifinity::PoolFees fees_;  // as at construction; never refreshed
  pools::lifinity::u128 reserve_a_ = 0;
  pools::lifinity::u128 reserve_b_ = 0;
  pools::lifinity::PriceFeedRecord main_;
  pools::lifinity::PriceFeedRecord sub_;
  pools::lifinity::PriceFeedRecord pc_;
  pools::lifinity::CurveKind curve_ = pools::lifinity::CurveKind::ConstantProductV2;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
  pools::lifinity::LifinityV2Pool pool_;
};

class LifinityV1Amm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Lifinity V1"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<LifinityV1Amm>(*this); }
  std::size_t swap_accounts_len() const override { return 14; }

 private:
  LifinityV1Amm() = default;

  pools::lifinity::LifinityV1Config config_;
  solana::Pubkey key_;
  pools::lifinity::PoolFees fees_;  // as at construction; never refreshed
  pools::lifinity::u128 reserve_a_ = 0;
  pools::lifinity::u128 reserve_b_ = 0;
  pools::lifinity::PriceFeedRecord main_;
  pools::lifinity::PriceFeedRecord pc_;
  pools::lifinity::CurveKind curve_ = pools::lifinity::CurveKind::ConstantProductV1;
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
  pools::lifinity::LifinityV1Pool pool_;
};

}  // namespace kestrom::core
