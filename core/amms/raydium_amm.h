#pragma once
// "Raydium": constant-product pools of the Raydium AMM v4 program. A pool with status 1 also
// keeps part of its liquidity in orders on a Serum order-book market; its reserves then include
// what its open-orders account holds there.

#include <optional>
#include <utility>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "json/value.h"
#include "pools/raydium_amm/order_book.h"
#include "pools/raydium_amm/pool_state.h"
#include "pools/token_swap/curve.h"

namespace kestrom::core {

using solana::Pubkey;
using u128 = unsigned __int128;

// The market accounts a pool's swap needs, given by the market record's params.
struct SerumMarketKeys {
  Pubkey serum_bids;
  Pubkey serum_asks;
  Pubkey serum_event_queue;
  Pubkey serum_coin_vault_account;
  Pubkey serum_pc_vault_account;
  Pubkey serum_vault_signer;

  friend bool operator==(const SerumMarketKeys&, const SerumMarketKeys&) = default;
};

// An object with the six keys ("serumBids", ...; other keys ignored, none twice) or an array of
// the six in that order; any other value fails with the type error expecting
// "struct SerumMarketKeys".
Result<SerumMarketKeys> read_serum_market_keys(const json::Value& params);

class RaydiumAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Raydium"; }
  Pubkey program_id() const override;
  Pubkey key() const override { return key_; }
  std::vector<Pubkey> get_reserve_mints() const override { return {coin_mint_, pc_mint_}; }
  std::vector<Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  bool has_changing_accounts() const override;
  bool can_quote_exact_out() const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<RaydiumAmm>(*this); }
  std::vector<std::pair<Pubkey, std::string>> dependent_programs() const override;
  std::size_t swap_accounts_len() const override;

  // (coin reserve, pc reserve), absent until an update could value both sides.
  const std::optional<std::pair<u128, u128>>& reserves() const { return reserves_; }
  const pools::raydium_amm::RaydiumPoolState& pool_state() const { return pool_state_; }

 private:
  RaydiumAmm() = default;

  std::optional<std::pair<u128, u128>> reserves_;
  Pubkey key_;
  pools::raydium_amm::RaydiumPoolState pool_state_;
  SerumMarketKeys market_keys_;
  Pubkey coin_mint_;
  Pubkey pc_mint_;
  pools::token_swap::TradeFees fees_;
  math::Decimal fee_pct_;
};

// The pool's holdings on its market: the open-orders totals corrected by the queued fills.
// Missing accounts fail with "Missing open orders" / "Missing event queue"; an event-queue key
// equal to the pool's own key means the pool has no queue to read, and a queue that does not
// load (not the market's queue, wrong framing or flags) leaves the totals as they are.
Result<pools::raydium_amm::OrderBookTotals> read_raydium_market_state(
    const Pubkey& pool_key, const pools::raydium_amm::RaydiumPoolState& pool_state,
    const SerumMarketKeys& market_keys, const pools::serum::SerumMarketState& market_state,
    const amm::AccountMap& accounts);

}  // namespace kestrom::core
