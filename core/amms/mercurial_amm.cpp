/*
 * Decodes Mercurial stable-swap pool accounts, quotes on them and builds their swaps. Construction
 * decodes the account and fixes the pool's token accounts. Each update re-decodes the pool
 * account, rebuilds the curve from its fee, multipliers and amplification, then reads every token
 * account for its balance and mint. Quotes find the input and output mints among those read mints
 * and run the stable-swap curve over the balances, so they fail until an update has succeeded.
 * Swaps derive the pool authority from the stored nonce.
 */
#include "core/amms/mercurial_amm.h"

#include <algorithm>

#include "core/amms/classic_token_account.h"
#include "core/amms/curve_quote.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
using solana::Pubkey;
using u128 = unsigned __int128;

}  // namespace

// The length must match exactly before any field is read. Then 199 of the 265 bytes are read in
// order: two skipped bytes, the nonce, amp, the fee numerator, eight skipped bytes, the token
// count, eight more skipped, four multipliers and four token-account keys.
Result<MercurialSwapState> decode_mercurial_swap(std::span<const std::uint8_t> data) {
  if (data.size() < MERCURIAL_SWAP_STATE_LEN) return fail("Unexpected length of input");
  if (data.size() > MERCURIAL_SWAP_STATE_LEN) return fail("Not all bytes read");
  solana::BorshReader r(data);
  MercurialSwapState state;
  KESTROM_TRY(r.skip(2));
  state.authority_nonce = KESTROM_TRY(r.u8());
  state.amp = KESTROM_TRY(r.u64());
  state.fee_numerator = KESTROM_TRY(r.u64());
  KESTROM_TRY(r.skip(8));
  state.token_count = KESTROM_TRY(r.u32());
  KESTROM_TRY(r.skip(8));
  for (auto& multiplier : state.token_multipliers) multiplier = KESTROM_TRY(r.u64());
  for (auto& account : state.token_accounts) account = KESTROM_TRY(r.pubkey());
  return state;  // two keys and two bytes follow, not read
}

MercurialAmm::MercurialAmm(Pubkey key, MercurialSwapState state) : key_(key) {
  // The count is clamped to the four stored keys. For example, a token_count of 6 keeps four
  // accounts, while quote still sees the larger count and refuses.
  const std::size_t count = std::min<std::size_t>(state.token_count, state.token_accounts.size());
  token_accounts_.assign(state.token_accounts.begin(), state.token_accounts.begin() + count);
  set_state(state);
}

void MercurialAmm::set_state(const MercurialSwapState& state) {
  state_ = state;
  // The fee is over 10^10 with no owner fee, and the multipliers become the curve's rates, one per
  // token.
  curve_ = pools::stable_swap::StableSwapCurve{
      .fees = {.trade_fee_numerator = state.fee_numerator,
               .trade_fee_denominator = MERCURIAL_FEE_DENOMINATOR,
               .owner_trade_fee_numerator = 0,
               .owner_trade_fee_denominator = MERCURIAL_FEE_DENOMINATOR},
      .rates = state.token_multipliers,
      .amp = state.amp};
}

Result<amm::AmmPtr> MercurialAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                     const amm::AmmContext&) {
  auto state = KESTROM_TRY(decode_mercurial_swap(keyed_account.account.data));
  return amm::AmmPtr(new MercurialAmm(keyed_account.key, state));
}

Pubkey MercurialAmm::program_id() const {
  return pi::MERCURIAL_PROGRAM_ID;
}

std::vector<Pubkey> MercurialAmm::get_reserve_mints() const {
  return mints_.value_or(std::vector<Pubkey>{});
}

std::vector<Pubkey> MercurialAmm::get_accounts_to_update() const {
  std::vector<Pubkey> keys{key_};
  keys.insert(keys.end(), token_accounts_.begin(), token_accounts_.end());
  return keys;
}

Result<void> MercurialAmm::update(const amm::AccountMap& accounts) {
  // State and curve are replaced before any token account is read, so a failing token account
  // leaves the new curve with the previous balances and mints. Those two are assigned only after
  // every read succeeds, which keeps them equal in length and in token-account order.
  set_state(KESTROM_TRY(decode_mercurial_swap(KESTROM_TRY(amm::get_account_data(accounts, key_)))));
  std::vector<u128> balances;
  std::vector<Pubkey> mints;
  for (const Pubkey& account : token_accounts_) {
    const auto token = KESTROM_TRY(read_classic_token_account(accounts, account));
    balances.push_back(token.amount);
    mints.push_back(token.mint);
  }
  balances_ = std::move(balances);
  mints_ = std::move(mints);
  return {};
}

Result<amm::Quote> MercurialAmm::quote(const amm::QuoteParams& params) const {
  // Returns the first match among the read mints. Before any update there are none, so the input
  // lookup fails first.
  const auto position = [&](const Pubkey& mint) -> std::optional<std::size_t> {
    if (!mints_) return std::nullopt;
    const auto it = std::find(mints_->begin(), mints_->end(), mint);
    if (it == mints_->end()) return std::nullopt;
    return static_cast<std::size_t>(it - mints_->begin());
  };
  const auto i = position(params.input_mint);
  if (!i) return fail("Failed to find input mint");
  const auto j = position(params.output_mint);
  if (!j) return fail("Failed to find output mint");
  // A count above four would name token accounts the pool does not list.
  if (state_.token_count > state_.token_accounts.size()) return fail("Failed to curve exchange");
  // i and j also index balances_, since both vectors were filled in the same token-account order.
  const auto r = pools::stable_swap::curve_exchange(curve_, balances_, params.amount, *i, *j);
  if (!r) return fail("Failed to curve exchange");
  return to_amm_quote(*r, params.output_mint);
}

Result<amm::SwapAndAccountMetas> MercurialAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const std::uint8_t nonce[] = {state_.authority_nonce};
  // A nonce that lands on the curve gives no authority: the program could not sign either.
  const Pubkey authority = KESTROM_TRY(
      Pubkey::create_program_address({key_.as_span(), std::span(nonce)}, pi::MERCURIAL_PROGRAM_ID));
  const pi::MercurialSwapAccounts accounts{
      .pool = key_,
      .token_program = solana::TOKEN_PROGRAM_ID,
      .swap_authority = authority,
      .token_transfer_authority = params.token_transfer_authority,
      .source_token_account = params.source_token_account,
      .destination_token_account = params.destination_token_account,
  };
  // The pool's token accounts follow the fixed swap accounts, writable, in their stored order.
  auto metas = pi::dex_swap_account_metas(pi::MERCURIAL_PROGRAM_ID, accounts);
  for (const Pubkey& account : token_accounts_)
    metas.push_back(solana::AccountMeta::writable(account));
  return amm::SwapAndAccountMetas{aggregator::make_swap<10>(), std::move(metas)};
}

}  // namespace kestrom::core
