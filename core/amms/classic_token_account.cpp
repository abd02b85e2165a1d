/*
 * Reads one account from the map and decodes it as a token account, but only when its data is
 * exactly the token-account length. Any other size fails before decoding is tried.
 */
#include "core/amms/classic_token_account.h"

#include "solana/program_error.h"

namespace kestrom::core {

Result<solana::TokenAccount> read_classic_token_account(const amm::AccountMap& accounts,
                                                        const solana::Pubkey& key) {
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, key));
  if (data.size() != solana::TOKEN_ACCOUNT_LEN)
    return fail(solana::invalid_account_data(fmt::format(
        "token account {} is {} bytes, expected {}", key, data.size(), solana::TOKEN_ACCOUNT_LEN)));
  return solana::unpack_token_account(data);
}

}  // namespace kestrom::core
