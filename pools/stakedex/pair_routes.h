#pragma once
// The stake-pool pair routes as pools of the route search: a one-way route from one protocol's
// LST to another's through a stake account, and a two-way route between two SPL-family pools.
// Each holds its own copies of the protocol states and its own prefund snapshot, which its first
// update builds; until then every quote and account list is refused.

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "amm-interface/amm.h"
#include "pools/stakedex/pair_quote.h"

namespace kestrom::pools::stakedex {

inline constexpr std::string_view STAKEDEX_LABEL = "Sanctum";
using spl_stake_pool::SPL_DEPOSIT_CAP_GUARD_PROGRAM_ID;

// Every stake-pool route's refusal of a pair of mints: "Cannot handle <in> -> <out>".
Error cannot_handle(const Pubkey& input, const Pubkey& output);

using UnderlyingLiquidities = std::optional<std::unordered_set<Pubkey>>;

class OneWayPairRoute : public amm::Amm {
 public:
  // `withdraw` takes the input LST, `deposit` pays the output; the set-up pairs SPL-family pools
  // and Lido with Unstake.it and Marinade, and Lido with SPL-family pools.
  OneWayPairRoute(StakePoolState withdraw, StakePoolState deposit, UnderlyingLiquidities underlying,
                  BridgeSeedSource seeds = random_bridge_stake_seed);

  std::string_view label() const override { return STAKEDEX_LABEL; }
  Pubkey program_id() const override { return STAKEDEX_PROGRAM_ID; }
  Pubkey key() const override;
  std::vector<Pubkey> get_reserve_mints() const override;
  std::vector<Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override;
  bool is_one_way() const override { return true; }
  std::vector<std::pair<Pubkey, std::string>> dependent_programs() const override;
  std::size_t swap_accounts_len() const override;
  UnderlyingLiquidities underlying_liquidities() const override { return underlying_; }

  const std::optional<PrefundRepayParams>& prefund_repay_params() const { return prefund_; }

 private:
  StakePoolState withdraw_;
  StakePoolState deposit_;
  std::optional<PrefundRepayParams> prefund_;
  UnderlyingLiquidities underlying_;
  BridgeSeedSource seeds_;
};

class TwoWayPairRoute : public amm::Amm {
 public:
  // Two SPL-family pools; either may withdraw, the other deposits.
  TwoWayPairRoute(StakePoolState a, StakePoolState b,
                  BridgeSeedSource seeds = random_bridge_stake_seed);

  std::string_view label() const override { return STAKEDEX_LABEL; }
  Pubkey program_id() const override { return STAKEDEX_PROGRAM_ID; }
  Pubkey key() const override;
  std::vector<Pubkey> get_reserve_mints() const override;
  std::vector<Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override;
  std::vector<std::pair<Pubkey, std::string>> dependent_programs() const override;
  std::size_t swap_accounts_len() const override { return 43; }

  const std::optional<PrefundRepayParams>& prefund_repay_params() const { return prefund_; }

 private:
  // (withdraw, deposit) for a swap from `input` to `output`, or "Cannot handle <in> -> <out>".
  Result<std::pair<const StakePoolState*, const StakePoolState*>> direction(
      const Pubkey& input, const Pubkey& output) const;

  StakePoolState a_;
  StakePoolState b_;
  std::optional<PrefundRepayParams> prefund_;
  BridgeSeedSource seeds_;
};

}  // namespace kestrom::pools::stakedex
