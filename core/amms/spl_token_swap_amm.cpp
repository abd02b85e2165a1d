/*
 * Adapts pools of the token-swap program and its copies to amm::Amm. decode_token_swap_pool checks
 * the pool account's length and initialised flag before decoding. from_keyed_account accepts only
 * constant-product and stable curves, then picks a label by owner program. The curve and fees are
 * fixed at construction; update only refreshes the two reserve balances, which quote hands to
 * token_swap_quote in the direction the input mint selects. Swap metas name a reserve pair chosen
 * by source mint and an authority derived from the pool key.
 */
#include "core/amms/spl_token_swap_amm.h"

#include <limits>
#include <unordered_map>

#include "core/amms/classic_token_account.h"
#include "core/amms/curve_quote.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

namespace ts = pools::token_swap;
namespace pi = program_interfaces;
using solana::Pubkey;
using ts::CurveType;

// Built once on first use; the labels are string literals.
const std::unordered_map<Pubkey, std::string_view>& labels() {
  // Keyed by owner program. An owner missing from this table fails construction with "Label not
  // found".
  static const std::unordered_map<Pubkey, std::string_view> table = {
      {pi::ORCA_V1_PROGRAM_ID, "Orca V1"}, {pi::ORCA_V2_PROGRAM_ID, "Orca V2"},
      {pi::STEPN_PROGRAM_ID, "StepN"},     {pi::SAROS_PROGRAM_ID, "Saros"},
      {pi::PENGUIN_PROGRAM_ID, "Penguin"}, {pi::TOKEN_SWAP_PROGRAM_ID, "Token Swap"},
  };
  return table;
}

}  // namespace

Result<ts::TokenSwapState> decode_token_swap_pool(std::span<const std::uint8_t> data) {
  // The length must match exactly, so short, long and empty data all fail here before decoding.
  if (data.size() != ts::TOKEN_SWAP_STATE_LEN)
    return fail(solana::invalid_account_data(fmt::format("token-swap pool is {} bytes, expected {}",
                                                         data.size(), ts::TOKEN_SWAP_STATE_LEN)));
  // The first byte is skipped and the decoder reads from byte 1 on, so the initialised flag sits
  // at byte 1 of the account.
  auto state = KESTROM_TRY(ts::decode_token_swap_state(data.subspan(1)));
  if (!state.initialized) return fail(solana::uninitialized_account("token-swap pool"));
  return state;
}

Pubkey token_swap_authority(const Pubkey& program_id, const Pubkey& pool) {
  // The single seed is the pool key. Only the address is kept and the bump is dropped.
  return Pubkey::find_program_address({pool.as_span()}, program_id).first;
}

std::pair<Pubkey, Pubkey> token_swap_reserves_for(const ts::TokenSwapState& state,
                                                  const Pubkey& source_mint) {
  // Any mint other than mint_a, including a mint of neither side, is treated as the B side.
  if (source_mint == state.mint_a) return {state.reserve_a, state.reserve_b};
  return {state.reserve_b, state.reserve_a};
}

Result<amm::AmmPtr> SplTokenSwapAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                        const amm::AmmContext&) {
  auto state = KESTROM_TRY(decode_token_swap_pool(keyed_account.account.data));
  const CurveType curve_type = state.swap_curve.curve_type;
  // Runs before the label lookup, so a pool with a refused curve reports the condition even under
  // a foreign owner.
  KESTROM_ENSURE(curve_type == CurveType::ConstantProduct || curve_type == CurveType::Stable);
  const auto label = labels().find(keyed_account.account.owner);
  if (label == labels().end()) return fail("Label not found");
  return amm::AmmPtr(new SplTokenSwapAmm(keyed_account.key, keyed_account.account.owner,
                                         label->second, std::move(state)));
}

std::vector<Pubkey> SplTokenSwapAmm::get_reserve_mints() const {
  return {state_.mint_a, state_.mint_b};
}

std::vector<Pubkey> SplTokenSwapAmm::get_accounts_to_update() const {
  // The pool account itself is not re-read, so curve and fees stay as decoded at construction.
  return {state_.reserve_a, state_.reserve_b};
}

Result<void> SplTokenSwapAmm::update(const amm::AccountMap& accounts) {
  // Both reserves are read before either is stored, so a failure on reserve B leaves both old
  // amounts in place.
  const std::uint64_t a =
      KESTROM_TRY(read_classic_token_account(accounts, state_.reserve_a)).amount;
  const std::uint64_t b =
      KESTROM_TRY(read_classic_token_account(accounts, state_.reserve_b)).amount;
  reserve_a_ = a;
  reserve_b_ = b;
  return {};
}

Result<amm::Quote> SplTokenSwapAmm::quote(const amm::QuoteParams& params) const {
  // Only input == mint_a selects A to B. Anything else runs B to A, and neither the output mint
  // nor the swap mode is read. With reserves 1,000 and 2,000 and 100 of A at 30 bp, 98 reaches the
  // curve and 178 comes out.
  const bool a_to_b = params.input_mint == state_.mint_a;
  const auto q = KESTROM_TRY(
      ts::token_swap_quote(state_.swap_curve, params.amount, a_to_b ? reserve_a_ : reserve_b_,
                           a_to_b ? ts::SwapDirection::AToB : ts::SwapDirection::BToA,
                           a_to_b ? reserve_b_ : reserve_a_, state_.fees));
  return to_amm_quote(q, params.input_mint);
}

Result<amm::SwapAndAccountMetas> SplTokenSwapAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const auto [source_reserve, destination_reserve] =
      token_swap_reserves_for(state_, params.source_mint);
  const pi::TokenSwapAccounts accounts{
      .token_program = solana::TOKEN_PROGRAM_ID,
      .swap = key_,
      .swap_authority = token_swap_authority(program_id_, key_),
      .token_transfer_authority = params.token_transfer_authority,
      .source_token_account = params.source_token_account,
      .source_reserve = source_reserve,
      .destination_reserve = destination_reserve,
      .destination_token_account = params.destination_token_account,
      .pool_mint = state_.lp_mint,
      .pool_fee_account = state_.fee_account,
  };
  // Variant 3 carries no payload. The token program is always the classic one, whatever the pool's
  // stored token program is.
  return amm::SwapAndAccountMetas{aggregator::make_swap<3>(),
                                  pi::dex_swap_account_metas(program_id_, accounts)};
}

}  // namespace kestrom::core
