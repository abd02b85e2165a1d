/*
 * Derives the program addresses that swap account lists share. These are a program's event
 * authority, a pool's authority rebuilt from its stored bump, and two temporary accounts that the
 * aggregator keeps per token transfer authority. Searched addresses go through
 * find_program_address and keep only the address, not the bump. The pool authority is instead
 * created directly from the given bump, so it can fail. Its failure is returned as a Result with
 * the pool named.
 */
#include "program-interfaces/swap_addresses.h"

#include <string_view>

namespace kestrom::program_interfaces {
namespace {

using solana::seed_bytes;

// An account of one user under the aggregator program: seeds [text, user].
Pubkey find_user_account(std::string_view seed, const Pubkey& aggregator_program_id,
                         const Pubkey& user) {
  // The seeds are the text's bytes followed by the user's 32 key bytes, in that order; swapping
  // them derives a different address.
  return Pubkey::find_program_address({seed_bytes(seed), user.as_span()}, aggregator_program_id)
      .first;
}

}  // namespace

Pubkey find_event_authority(const Pubkey& program_id) {
  return Pubkey::find_program_address({seed_bytes("__event_authority")}, program_id).first;
}

Result<Pubkey> create_pool_authority(std::string_view seed, std::uint8_t bump,
                                     const Pubkey& program_id, const Pubkey& pool) {
  // The bump is passed as a one-byte seed after the text seed, so no search over bumps is done.
  auto authority = Pubkey::create_program_address(
      {seed_bytes(seed), std::span<const std::uint8_t>(&bump, 1)}, program_id);
  // The underlying error is kept, and the context that names the pool is added to it.
  if (!authority)
    return fail(authority.error().context(
        fmt::format("Cannot create the pool authority of {} from its bump", pool)));
  return *authority;
}

Pubkey find_temporary_wsol_account(const Pubkey& aggregator_program_id,
                                   const Pubkey& token_transfer_authority) {
  return find_user_account("temp-wsol-token-account", aggregator_program_id,
                           token_transfer_authority);
}

Pubkey find_temporary_sol_account(const Pubkey& aggregator_program_id,
                                  const Pubkey& token_transfer_authority) {
  return find_user_account("temp-sol-pda", aggregator_program_id, token_transfer_authority);
}

}  // namespace kestrom::program_interfaces
