/*
 * Builds a step's account list: the program key goes first as AccountMeta::readonly, then the
 * record's accounts follow in their own order with their flags unchanged.
 */
#include "program-interfaces/dex_swap_account_metas.h"

namespace kestrom::program_interfaces::detail {

std::vector<AccountMeta> with_program_first(const Pubkey& program_id,
                                            const std::vector<AccountMeta>& accounts) {
  std::vector<AccountMeta> metas;
  metas.reserve(1 + accounts.size());
  metas.push_back(AccountMeta::readonly(program_id));
  metas.insert(metas.end(), accounts.begin(), accounts.end());
  return metas;
}

}  // namespace kestrom::program_interfaces::detail
