#pragma once
// "Raydium CLMM": concentrated-liquidity pools of the Raydium CLMM program. Every update searches
// the pool's tick-array bitmaps (and the extension account) for the first arrays a swap reaches in
// each direction (as many as Raydium's own SDK loads to quote, so that swaps the chain fills are
// not cut short) and asks for their accounts; a quote runs the program's swap loop over
// the arrays loaded, with the mints' Token-2022 transfer fees, and refuses before the pool opens.
// The swap leg is the classic form, or with a Token-2022 mint the second form with both mints.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/amms/token2022.h"
#include "math/decimal.h"
#include "pools/raydium_clmm/state.h"

namespace kestrom::core {

class RaydiumClmmAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Raydium CLMM";
  // Tick arrays loaded per direction, the one holding the current price (or the first one with
  // liquidity) included; the swap leg passes all of them.
  static constexpr std::size_t TICK_ARRAYS_PER_DIRECTION = 7;

  // Decodes the pool account.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return pool_key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  // The pool, the extension, the configuration, both mints and every tick array chosen so far.
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  bool has_changing_accounts() const override { return true; }
  bool can_quote_exact_out() const override { return !uses_token_2022_; }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<RaydiumClmmAmm>(*this); }
  // The program, its 9 fixed accounts (13 with a Token-2022 mint: two programs and both mints
  // more), the extension, the tick arrays and the aggregator program.
  std::size_t swap_accounts_len() const override {
    return (uses_token_2022_ ? 16 : 12) + TICK_ARRAYS_PER_DIRECTION;
  }

  const pools::raydium_clmm::RaydiumClmmPoolState& pool_state() const { return pool_state_; }
  const math::Decimal& current_price() const { return current_price_; }
  // The start indexes a swap in the direction walks, as the last update found them.
  const std::vector<std::int32_t>* tick_array_starts(bool sells_token_0) const;

 private:
  RaydiumClmmAmm(solana::Pubkey pool_key, pools::raydium_clmm::RaydiumClmmPoolState state,
                 const amm::ClockRef& clock);

  // The decoded arrays of the direction's starts, up to the first start without one.
  std::vector<const pools::raydium_clmm::TickArrayState*> queue(bool sells_token_0) const;

  solana::Pubkey pool_key_;
  solana::Pubkey extension_key_;
  pools::raydium_clmm::RaydiumClmmPoolState pool_state_;
  std::optional<pools::raydium_clmm::AmmConfig> config_;
  std::optional<std::pair<MintWithProgram, MintWithProgram>> mints_;
  std::optional<pools::raydium_clmm::RaydiumClmmBitmapExtension> bitmap_extension_;
  bool uses_token_2022_ = true;
  math::Decimal current_price_;
  // Start → address of every array an update chose (never removed); start → decoded array,
  // rebuilt by each update and shared between copies; the starts per direction (index 1:
  // selling token 0).
  std::map<std::int32_t, solana::Pubkey> tick_array_keys_;
  std::map<std::int32_t, std::shared_ptr<const pools::raydium_clmm::TickArrayState>>
      tick_array_states_;
  std::optional<std::vector<std::int32_t>> tick_array_starts_[2];
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
};

}  // namespace kestrom::core
