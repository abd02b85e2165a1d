#pragma once
// "Crema": concentrated-liquidity pools of the Crema program, on Q64.64 square-root prices. The
// pool's tick-array map says which arrays of 64 ticks exist; every update reads the arrays the
// previous map named and rebuilds the list of addresses from the new map, so an array is read
// from the second update after its bit is set. Quotes are always for an exact input, walked over
// every initialized tick loaded; the swap leg takes up to three arrays from the current one on.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "math/decimal.h"
#include "pools/crema/swap.h"

namespace kestrom::core {

// The fixed owner account the Crema swap instruction takes with its two token accounts: a
// deployment value of the aggregator's Crema integration, not a property of any pool.
// PLACEHOLDER: the SHA-256 digest of a descriptive seed text, plainly not a real account. Crema
// swap legs need the real key; a deployment replaces it here, and only here.
const solana::Pubkey& crema_fixed_owner();

class CremaAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Crema";

  // Needs the market's params (any JSON value, null included) and the pool account.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  // The pool, the tick-array map, then every array address of the last map.
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  // Always an exact input of `amount`, whatever the swap mode.
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  bool has_changing_accounts() const override { return true; }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<CremaAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 18; }

  const pools::crema::CremaPoolState& pair() const { return pair_; }
  const pools::crema::TickArrayBitmap& tick_array_bitmap() const { return *bitmap_; }
  std::size_t tick_array_count() const { return tick_arrays_->size(); }

 private:
  CremaAmm(solana::Pubkey key, pools::crema::CremaPoolState pair);

  solana::Pubkey key_;
  pools::crema::CremaPoolState pair_;
  math::Decimal fee_pct_;  // of the pair as built, not refreshed
  solana::Pubkey tick_array_map_address_;
  solana::Pubkey fixed_owner_token_account_a_;
  solana::Pubkey fixed_owner_token_account_b_;
  // Shared between copies; each update replaces them.
  std::shared_ptr<const pools::crema::TickArrayBitmap> bitmap_;
  std::shared_ptr<const std::vector<pools::crema::CremaTickArray>> tick_arrays_;
  std::shared_ptr<const std::vector<pools::crema::CremaTick>> ticks_;
  // Array number → address, from the last bitmap.
  std::map<std::uint16_t, solana::Pubkey> tick_array_addresses_;
};

}  // namespace kestrom::core
