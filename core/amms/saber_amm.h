#pragma once
// Two-token stable-swap pools of the Saber program, "Saber". The pool account carries the
// amplification ramp and the fees; the reserves are two classic token accounts. Quotes pay what
// the program pays: the stable-swap output less the trade fee rounded down, with the
// amplification at the chain clock's time. Exact in only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "math/decimal.h"
#include "pools/saber/swap.h"

namespace kestrom::core {

class SaberAmm final : public amm::Amm {
 public:
  // Builds the pool with its first amplification taken at the machine's wall clock.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);
  // The same at a given wall-clock time: a time before the Unix epoch fails with "second time
  // provided was later than self"; seconds beyond the signed 64-bit range saturate.
  static Result<amm::AmmPtr> from_keyed_account_at(const amm::KeyedAccount& keyed_account,
                                                   const amm::AmmContext& context,
                                                   std::chrono::system_clock::time_point now);

  std::string_view label() const override { return "Saber"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<SaberAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 10; }

  std::uint64_t amp() const { return amp_; }

 private:
  SaberAmm(solana::Pubkey key, pools::saber::SaberSwapInfo info, std::uint64_t amp,
           math::Decimal fee_pct, std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp)
      : key_(key),
        info_(info),
        fees_(info.fees),
        amp_(amp),
        fee_pct_(fee_pct),
        unix_timestamp_(std::move(unix_timestamp)) {}

  solana::Pubkey key_;
  pools::saber::SaberSwapInfo info_;
  // The fees and amplification of the last update whose amplification could be computed.
  pools::saber::SaberFees fees_;
  std::uint64_t amp_;
  // The trade fee at construction; updates do not change it.
  math::Decimal fee_pct_;
  // Shared with every copy: the chain clock's Unix time.
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
  std::uint64_t balance_a_ = 0;
  std::uint64_t balance_b_ = 0;
};

}  // namespace kestrom::core
