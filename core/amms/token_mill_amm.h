#pragma once
// "Token Mill": launch markets that sell a base token along a piecewise-linear ask curve and buy
// it back along a bid curve. Both swap modes are quoted; on a buy the spread between the two
// curves is reported as the fee. The token programs of both mints are learnt from the account
// map (a wrapped-SOL quote mint's is known from the start) and the protocol fee recipient from
// the market's config.

#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/token_mill/market.h"

namespace kestrom::core {

class TokenMillAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Token Mill";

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
  amm::AmmPtr clone_boxed() const override { return std::make_unique<TokenMillAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 16; }

 private:
  TokenMillAmm(solana::Pubkey key, pools::token_mill::Market market);

  solana::Pubkey key_;
  pools::token_mill::Market market_;
  std::optional<solana::Pubkey> protocol_fee_recipient_;
  std::optional<solana::Pubkey> base_token_program_;
  std::optional<solana::Pubkey> quote_token_program_;
};

}  // namespace kestrom::core
