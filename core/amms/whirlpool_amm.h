#pragma once
// "Whirlpool" and "Cropper": concentrated-liquidity pools of the Whirlpool program and its
// Cropper fork, which share the account layout and the swap. The pool keeps the tick arrays
// around the price (up to three each way), the oracle of adaptive-fee pools and the two mints;
// it quotes exact in and, on classic pools, exact out.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/amms/token2022.h"
#include "pools/whirlpool/state.h"
#include "pools/whirlpool/swap.h"

namespace kestrom::core {

using MintPair = std::pair<MintWithProgram, MintWithProgram>;

// A swap through the pool with the mints' transfer fees: exact in swaps the amount net of the
// input fee (and answers the gross input), exact out swaps for the output gross of its fee (and
// answers the input gross of the input fee). The output side is the swap's own.
Result<pools::whirlpool::WhirlpoolSwapResult> swap_with_transfer_fees(
    const pools::whirlpool::WhirlpoolState& state, const MintPair& mints,
    const pools::whirlpool::TickArraySequence& sequence, std::uint64_t amount,
    pools::whirlpool::u128 sqrt_price_limit, bool amount_is_input, bool sells_a,
    std::uint64_t epoch, std::uint64_t timestamp,
    const pools::whirlpool::AdaptiveFeeInput* adaptive);

class WhirlpoolAmm final : public amm::Amm {
 public:
  static constexpr std::string_view WHIRLPOOL_LABEL = "Whirlpool";
  static constexpr std::string_view CROPPER_LABEL = "Cropper";

  // Decodes the pool; the owner must be the Whirlpool or the Cropper program ("Invalid program
  // id for Whirlpool AMM: <owner>" otherwise).
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override;
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  // The pool, both mints, every tick array seen so far and, for adaptive pools, the oracle.
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  bool has_changing_accounts() const override { return true; }
  bool can_quote_exact_out() const override { return !is_adaptive_ && !has_token_2022_; }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<WhirlpoolAmm>(*this); }
  std::size_t swap_accounts_len() const override { return uses_swap_v2() ? 15 : 11; }

  bool is_adaptive() const { return is_adaptive_; }
  const pools::whirlpool::WhirlpoolState& state() const { return state_; }

 private:
  WhirlpoolAmm(solana::Pubkey key, pools::whirlpool::WhirlpoolState state, bool is_cropper,
               const amm::ClockRef& clock);

  // swap_v2 for adaptive pools and for Whirlpool (not Cropper) pools with a Token-2022 mint.
  bool uses_swap_v2() const { return is_adaptive_ || (has_token_2022_ && !is_cropper_); }
  const std::vector<std::int32_t>* start_indexes(bool sells_a) const {
    return start_indexes_[sells_a ? 1 : 0] ? &*start_indexes_[sells_a ? 1 : 0] : nullptr;
  }
  // The three tick-array keys of a swap in the direction.
  Result<std::array<solana::Pubkey, 3>> swap_tick_arrays(bool sells_a, bool strict) const;

  solana::Pubkey key_;
  pools::whirlpool::WhirlpoolState state_;
  math::Decimal fee_pct_;
  bool is_cropper_ = false;
  bool is_adaptive_ = false;
  solana::Pubkey oracle_address_;
  std::optional<MintPair> mints_;
  bool has_token_2022_ = false;
  bool has_transfer_hook_ = false;
  bool has_transfer_fee_ = false;
  std::optional<pools::whirlpool::WhirlpoolOracle> oracle_;
  // Start index → address and decoded array; entries are added or replaced, never removed. The
  // arrays are immutable once decoded and shared between copies of the pool.
  std::unordered_map<std::int32_t, solana::Pubkey> tick_array_addresses_;
  std::unordered_map<std::int32_t, std::shared_ptr<const pools::whirlpool::WhirlpoolTickArray>>
      tick_arrays_;
  // Start index → decoding error of an array account that exists but could not be read.
  std::unordered_map<std::int32_t, std::string> undecodable_tick_arrays_;
  // The start indexes of the last update, by direction (index 1: selling A).
  std::optional<std::vector<std::int32_t>> start_indexes_[2];
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
};

}  // namespace kestrom::core
