#pragma once
// "Virtuals": a launched token's pool against the launchpad's one quote token. A
// constant-product step whose quote-side reserve is the quote vault's balance plus a virtual
// reserve of the pool account; a fixed 1 % fee from the input; the output capped by the output
// vault's balance. Exact in only.

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "program-interfaces/account_readers.h"

namespace kestrom::core {

// The quote token of every Virtuals pool.
inline constexpr solana::Pubkey VIRTUALS_QUOTE_MINT =
    solana::Pubkey::from_str_unchecked("3iQL8BFS2vE7mww4ehAqQHAsbmRNCrPxizWAT2Zfyr9y");
// The account whose quote-token account receives the fees.
inline constexpr solana::Pubkey VIRTUALS_FEE_ACCOUNT =
    solana::Pubkey::from_str_unchecked("933jV351WDG23QTcHPqLFJxyYRrEPWRTR3qoPWi3jwEL");

class VirtualsAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Virtuals";

  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  // The destination mint alone decides: the launched token is a buy, anything else a sell.
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<VirtualsAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 10; }

 private:
  VirtualsAmm(solana::Pubkey key, program_interfaces::virtuals::VirtualsPool pool);

  solana::Pubkey key_;
  program_interfaces::virtuals::VirtualsPool pool_;
  solana::Pubkey token_vault_;
  solana::Pubkey quote_vault_;
  std::uint64_t token_balance_ = 0;
  std::uint64_t quote_balance_ = 0;
};

}  // namespace kestrom::core
