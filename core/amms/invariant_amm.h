#pragma once
// "Invariant": concentrated-liquidity pools of the Invariant program, on decimal fixed point.
// Every update reads the pool and its tickmap, and asks for the accounts of the up to six
// initialized ticks each way from the current tick; a quote walks an exact-input swap over the
// tickmap with the program's own swap steps, and refuses one that crosses more ticks than the
// swap instruction can carry. The swap leg lists the ticks the walk crosses.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "math/decimal.h"
#include "pools/invariant/state.h"

namespace kestrom::core {

// What an exact-input walk over an Invariant pool did.
struct InvariantSwapResult {
  std::vector<std::int32_t> crossed_ticks;  // initialized ticks crossed, in order
  std::uint64_t amount_in = 0;              // fee included
  std::uint64_t amount_out = 0;
  std::uint64_t fee = 0;
  std::uint16_t steps = 0;
  bool limit_reached = false;
  bool tick_missing = false;
};

class InvariantAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Invariant";
  // Ticks a quote may cross, and the fewer steps allowed when it crosses that many.
  static constexpr std::size_t MAX_CROSSED_TICKS = 5;
  static constexpr std::uint16_t MAX_STEPS_AT_MAX_CROSSED = 10;
  // Initialized ticks watched each way from the current one.
  static constexpr std::size_t TICKS_SCANNED = 6;

  // Decodes the pool; a fee of 2^96 or more (beyond the fee decimal) is refused.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  // The pool, its tickmap, then every tick address derived so far.
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  bool has_changing_accounts() const override { return true; }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<InvariantAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 17; }

  const pools::invariant::InvariantPool& pool() const { return pool_; }
  bool ticks_outdated() const { return ticks_outdated_; }

  // The walk of an exact-input swap of `amount` on a copy of the stored pool, selling X when
  // `x_to_y`, bounded by the price range of the pool's spacing.
  Result<InvariantSwapResult> simulate_swap(const solana::Pubkey& input_mint,
                                            std::uint64_t amount) const;

 private:
  InvariantAmm(solana::Pubkey key, pools::invariant::InvariantPool pool, math::Decimal fee_pct);

  // The up to six initialized ticks from the current tick upwards (strictly above it) or
  // downwards (at or below it), ascending; nothing when the current tick is off the spacing's
  // grid or outside the tickmap.
  std::optional<std::vector<std::int32_t>> scan_initialized_ticks(bool upwards) const;

  solana::Pubkey key_;
  pools::invariant::InvariantPool pool_;
  // Shared between copies until an update replaces it.
  std::shared_ptr<const pools::invariant::Tickmap> tickmap_;
  // Tick index → address: every address derived, never removed. Address → decoded tick,
  // rebuilt by each update.
  std::unordered_map<std::int32_t, solana::Pubkey> tick_addresses_;
  std::unordered_map<solana::Pubkey, pools::invariant::InvariantTick> ticks_;
  math::Decimal fee_pct_;
  bool ticks_outdated_ = false;
};

}  // namespace kestrom::core
