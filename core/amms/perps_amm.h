#pragma once
// "Perps": the perpetuals program's multi-custody liquidity pool. Swaps between two custodies
// run at oracle prices less a spread and a fee that grows as the trade pushes a custody from its
// target share; deposits of a custody's token buy the pool's liquidity token and withdrawals
// sell it. Prices are read from each custody's wrenlo price account at every update and judged
// for staleness there. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/perps/accounts.h"
#include "pools/perps/math.h"

namespace kestrom::core {

// A custody as the pool object keeps it.
struct PerpsCustodyEntry {
  solana::Pubkey custody_key;
  solana::Pubkey price_account;
  pools::perps::Custody custody;
};

using PerpsCustodyMap = std::unordered_map<solana::Pubkey, PerpsCustodyEntry>;

// Inserts each entry under its custody's mint, in order; a later entry replaces an earlier one
// with the same mint.
void extend_amm_map(std::vector<PerpsCustodyEntry> entries, PerpsCustodyMap& map);

class PerpsAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Perps"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<PerpsAmm>(*this); }
  bool has_changing_accounts() const override { return true; }
  bool needs_update_for_reserve_mints() const override { return true; }
  std::size_t swap_accounts_len() const override;

  const solana::Pubkey& lp_token_mint() const { return lp_token_mint_; }

 private:
  struct Prices {
    pools::perps::OraclePrice min;
    pools::perps::OraclePrice max;
  };

  PerpsAmm() = default;

  Result<amm::Quote> quote_swap(const amm::QuoteParams& params) const;
  Result<amm::Quote> quote_deposit(const amm::QuoteParams& params) const;
  Result<amm::Quote> quote_withdrawal(const amm::QuoteParams& params) const;
  const PerpsCustodyEntry* custody_of(const solana::Pubkey& mint) const;
  const Prices* prices_of(const solana::Pubkey& mint) const;

  solana::Pubkey key_;
  pools::perps::Pool pool_state_;
  solana::Pubkey perpetuals_address_;
  solana::Pubkey lp_token_mint_;
  std::optional<pools::perps::Perpetuals> perpetuals_;
  PerpsCustodyMap custodies_by_mint_;
  std::unordered_map<solana::Pubkey, Prices> prices_by_mint_;
  std::optional<pools::perps::u128> max_pool_amount_usd_;
  std::optional<pools::perps::u128> min_pool_amount_usd_;
  std::optional<std::uint64_t> lp_token_mint_supply_;
  std::optional<std::vector<solana::Pubkey>> reserve_mints_;
  std::optional<std::vector<solana::Pubkey>> oracle_accounts_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
};

}  // namespace kestrom::core
