/*
 * Out-of-line members shared by both Stabble pool kinds, instantiated for each kind at the end.
 * update refreshes, in order, the fee beneficiary from the vault, the pool from its own account,
 * and one token program per token from the mint owners. get_swap_and_account_metas depends on that
 * state: it finds both mints in the pool, derives the vault's and the beneficiary's associated
 * token accounts under those programs, and emits the short account list or the Token-2022 list.
 * Quoting lives in the header's quote_with.
 */
#include "core/amms/stabble_amm.h"

#include "aggregator/swap.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {

using solana::Pubkey;

template <class Kind>
std::vector<Pubkey> StabbleAmm<Kind>::get_reserve_mints() const {
  // Mints are returned in pool token order, which is the same order the token indices refer to.
  std::vector<Pubkey> mints;
  mints.reserve(pool_.tokens.size());
  for (const auto& token : pool_.tokens) mints.push_back(token.mint);
  return mints;
}

template <class Kind>
std::vector<Pubkey> StabbleAmm<Kind>::get_accounts_to_update() const {
  // The pool key comes first, then the vault, then each mint in pool order.
  std::vector<Pubkey> keys = {key_, pool_.vault};
  for (const auto& token : pool_.tokens) keys.push_back(token.mint);
  return keys;
}

template <class Kind>
Result<void> StabbleAmm<Kind>::update(const amm::AccountMap& accounts) {
  // A missing vault fails here, before any member has changed.
  const auto vault_data = KESTROM_TRY(amm::get_account_data(accounts, pool_.vault));
  // The beneficiary is stored before the pool is decoded, so a later failure keeps the new
  // beneficiary next to the old pool.
  beneficiary_ = KESTROM_TRY(pools::stabble::decode_stabble_vault(vault_data)).beneficiary;

  const auto pool_data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  // The pool is replaced at this point, and its token list may have changed length, which is why
  // the program list below is rebuilt.
  pool_ = KESTROM_TRY(Kind::decode(pool_data));
  if (pool_.tokens.empty()) return {};

  // The list is rebuilt from empty. A missing mint partway through leaves entries only for the
  // tokens before it, and the index checks in get_swap_and_account_metas then reject the later
  // ones.
  token_programs_.clear();
  for (const auto& token : pool_.tokens) {
    const auto mint = accounts.find(token.mint);
    if (mint == accounts.end()) return fail(amm::missing_mint_error(token.mint));
    // Any owner other than Token-2022 is recorded as the classic token program.
    if (mint->second.owner == solana::TOKEN_2022_PROGRAM_ID) {
      token_programs_.push_back(solana::TOKEN_2022_PROGRAM_ID);
      // This flag is only ever set, so the pool keeps the Token-2022 form after later updates.
      has_token_2022_ = true;
    } else {
      token_programs_.push_back(solana::TOKEN_PROGRAM_ID);
    }
  }
  return {};
}

template <class Kind>
Result<amm::SwapAndAccountMetas> StabbleAmm<Kind>::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // The first matching index is used, which is the same lookup quote_with uses.
  const auto i = pools::stabble::find_token_index(pool_.tokens, params.source_mint);
  if (!i) return fail("Missing source mint");
  const auto j = pools::stabble::find_token_index(pool_.tokens, params.destination_mint);
  if (!j) return fail("Missing destination mint");
  // Before the first update there are no token programs.
  if (*i >= token_programs_.size()) return fail("Missing source mint");
  // This catches both the state before the first update and a list cut short by a failed update.
  if (*j >= token_programs_.size()) return fail("Missing destination mint");
  if (!beneficiary_) return fail("Missing beneficiary");

  // The vault authority is derived from the vault alone. Both vault token accounts hang off it.
  const Pubkey vault_authority = pools::stabble::vault_authority_address(pool_.vault);
  const Pubkey& in_program = token_programs_[*i];
  const Pubkey& out_program = token_programs_[*j];
  program_interfaces::StabbleSwapAccounts a;
  a.token_transfer_authority = params.token_transfer_authority;
  a.source_token_account = params.source_token_account;
  a.destination_token_account = params.destination_token_account;
  a.vault_token_account_in = solana::get_associated_token_address_with_program_id(
      vault_authority, params.source_mint, in_program);
  a.vault_token_account_out = solana::get_associated_token_address_with_program_id(
      vault_authority, params.destination_mint, out_program);
  // The beneficiary's account is in the destination mint, under the destination program.
  a.beneficiary_token_account = solana::get_associated_token_address_with_program_id(
      *beneficiary_, params.destination_mint, out_program);
  a.pool = key_;
  a.withdraw_authority = pools::stabble::withdraw_authority_address(Kind::PROGRAM_ID, pool_.vault);
  a.vault = pool_.vault;
  a.vault_authority = vault_authority;
  a.vault_program = pools::stabble::VAULT_PROGRAM_ID;
  // The classic program goes into both forms. The Token-2022 form adds that program after it.
  a.token_program = solana::TOKEN_PROGRAM_ID;

  // The pool as a whole decides the form, not the two mints of this swap.
  if (!has_token_2022_) {
    return amm::SwapAndAccountMetas{
        aggregator::make_swap<Kind::SWAP_VARIANT>(),
        program_interfaces::dex_swap_account_metas(Kind::PROGRAM_ID, a)};
  }
  // This form copies every field of the short form and adds both mints and the Token-2022 program.
  program_interfaces::StabbleSwapV2Accounts v2;
  v2.token_transfer_authority = a.token_transfer_authority;
  v2.source_mint = params.source_mint;
  v2.destination_mint = params.destination_mint;
  v2.source_token_account = a.source_token_account;
  v2.destination_token_account = a.destination_token_account;
  v2.vault_token_account_in = a.vault_token_account_in;
  v2.vault_token_account_out = a.vault_token_account_out;
  v2.beneficiary_token_account = a.beneficiary_token_account;
  v2.pool = a.pool;
  v2.withdraw_authority = a.withdraw_authority;
  v2.vault = a.vault;
  v2.vault_authority = a.vault_authority;
  v2.vault_program = a.vault_program;
  v2.token_program = a.token_program;
  v2.token_2022_program = solana::TOKEN_2022_PROGRAM_ID;
  return amm::SwapAndAccountMetas{aggregator::make_swap<Kind::SWAP_V2_VARIANT>(),
                                  program_interfaces::dex_swap_account_metas(Kind::PROGRAM_ID, v2)};
}

template <class Kind>
std::vector<std::pair<Pubkey, std::string>> StabbleAmm<Kind>::dependent_programs() const {
  return {{pools::stabble::VAULT_PROGRAM_ID, "stabble_vault"}};
}

// Explicit instantiations that match the header's extern declarations, so these members are
// compiled here only.
template class StabbleAmm<StabbleStableSwapKind>;
template class StabbleAmm<StabbleWeightedSwapKind>;

}  // namespace kestrom::core
