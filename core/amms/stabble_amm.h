#pragma once
// What the two Stabble pool kinds share: a pool account of the kind's program, the vault that
// holds its tokens and names the fee beneficiary, a token program per token read from the mints'
// owners, and one swap account list (with a Token-2022 form that the whole pool switches to once
// any of its mints belongs to Token-2022). Any two tokens of a pool quote; exact in only.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/stabble/accounts.h"
#include "pools/stabble/fixed_math.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::core {

struct StabbleStableSwapKind {
  using Pool = pools::stabble::StablePool;
  static constexpr std::string_view LABEL = "Stabble Stable Swap";
  static constexpr solana::Pubkey PROGRAM_ID = program_interfaces::STABBLE_STABLE_SWAP_PROGRAM_ID;
  static constexpr std::uint8_t SWAP_VARIANT = 56;
  static constexpr std::uint8_t SWAP_V2_VARIANT = 79;
  static Result<Pool> decode(std::span<const std::uint8_t> data) {
    return pools::stabble::decode_stabble_stable_pool(data);
  }
};

struct StabbleWeightedSwapKind {
  using Pool = pools::stabble::WeightedPool;
  static constexpr std::string_view LABEL = "Stabble Weighted Swap";
  static constexpr solana::Pubkey PROGRAM_ID = program_interfaces::STABBLE_WEIGHTED_SWAP_PROGRAM_ID;
  static constexpr std::uint8_t SWAP_VARIANT = 57;
  static constexpr std::uint8_t SWAP_V2_VARIANT = 80;
  static Result<Pool> decode(std::span<const std::uint8_t> data) {
    return pools::stabble::decode_stabble_weighted_pool(data);
  }
};

template <class Kind>
class StabbleAmm : public amm::Amm {
 public:
  using Pool = typename Kind::Pool;

  std::string_view label() const override { return Kind::LABEL; }
  solana::Pubkey program_id() const override { return Kind::PROGRAM_ID; }
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  // The pool, its vault and every token's mint.
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  // Reads the vault (for the beneficiary), the pool and the token program of every mint, in this
  // order; a failure keeps what the steps before it changed.
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  std::vector<std::pair<solana::Pubkey, std::string>> dependent_programs() const override;
  bool is_trading_enabled() const override { return pool_.is_active; }

  const Pool& pool() const { return pool_; }

 protected:
  StabbleAmm(solana::Pubkey key, Pool pool) : key_(key), pool_(std::move(pool)) {}

  // The quote around a kind's swap result `swap(i, j, amount)`: both mints by their first index
  // in the pool, the amount rounded to what the pool can take in, the fee from the output. The
  // pool's trading flag is not consulted.
  template <class Swap>
  Result<amm::Quote> quote_with(const amm::QuoteParams& params, Swap&& swap) const;

  solana::Pubkey key_;
  Pool pool_;
  // The token program of each token, in pool order; empty until the first update.
  std::vector<solana::Pubkey> token_programs_;
  std::optional<solana::Pubkey> beneficiary_;
  // Set once an update finds a Token-2022 mint; never cleared.
  bool has_token_2022_ = false;
};

template <class Kind>
template <class Swap>
Result<amm::Quote> StabbleAmm<Kind>::quote_with(const amm::QuoteParams& params, Swap&& swap) const {
  const auto i = pools::stabble::find_token_index(pool_.tokens, params.input_mint);
  if (!i) return fail("Cannot find the input_mint");
  const auto j = pools::stabble::find_token_index(pool_.tokens, params.output_mint);
  if (!j) return fail("Cannot find the output_mint");
  const auto in_amount = pools::stabble::round_amount_in(pool_.tokens[*i].scaling(), params.amount);
  if (!in_amount) return fail("Failed to round amount_in");
  // The requested amount, not the rounded one: scaling down drops the same remainder.
  const std::optional<pools::stabble::SwapResult> result = swap(*i, *j, params.amount);
  if (!result) return fail("Failed to get swap result");
  amm::Quote quote;
  quote.in_amount = *in_amount;
  quote.out_amount = result->amount_out;
  quote.fee_amount = result->fee_amount;
  quote.fee_mint = params.output_mint;
  quote.fee_pct = *math::Decimal::from_parts(pool_.swap_fee, 9, false);
  return quote;
}

extern template class StabbleAmm<StabbleStableSwapKind>;
extern template class StabbleAmm<StabbleWeightedSwapKind>;

}  // namespace kestrom::core
