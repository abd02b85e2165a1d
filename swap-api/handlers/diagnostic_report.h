#pragma once
// The diagnostic report of POST /diagnostic: what reproduces one pool's quotes offline. The
// accounts the pool reads, as the RPC would show them in its "jsonParsed" encoding, and one quote
// in each direction the pool trades, sized from a dollar value.
//
// The accounts are copied while the caller holds the account map's read lock; everything else
// (decoding, rendering, quoting) runs on the copy after the lock is released, so the update loop
// never waits for a report.

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/mint_repository.h"
#include "math/decimal.h"
#include "solana/account.h"
#include "swap-api/types/auxiliary_answers.h"
#include "swap-api/types/request_bodies.h"

namespace kestrom::api {

inline constexpr std::string_view AMOUNT_FROM_USD_FAILURE = "Could not get amount from usd value";

// A pool's accounts copied out of the account map.
struct DiagnosticAccounts {
  // In the order of the pool's `get_accounts_to_update`; none for a key the map does not hold.
  std::vector<std::pair<solana::Pubkey, std::optional<solana::Account>>> accounts;
  // The mints of those token accounts whose mint account the map holds.
  std::unordered_map<solana::Pubkey, solana::Account> mints;
};

// Copies the pool's accounts (and their mints, where held); call it under the map's read lock.
DiagnosticAccounts copy_diagnostic_accounts(const amm::Amm& pool, const amm::AccountMap& accounts);

// The amount of a mint worth a dollar value, or none without a price or the decimals.
using AmountFromUsd =
    std::function<std::optional<std::uint64_t>(const solana::Pubkey&, const math::Decimal&)>;

// The report of `pool` at `slot`. A token account's amounts use the decimals of its mint's
// copied account, else of the mint repository's entry for an SPL Token mint (such a mint has no
// extensions that change how amounts show); without either it stays base64. Each pair of
// `amm_mint_pairs` (one-way pools in their one direction) is quoted with the input mint's amount
// worth `usd_value`, in the request's swap mode; a pair that cannot be priced or quoted becomes a
// `quoteFailure`.
DiagnosticResponse build_diagnostic_report(const DiagnosticRequest& request, std::uint64_t slot,
                                           const amm::Amm& pool, const DiagnosticAccounts& accounts,
                                           const core::MintRepository* mint_repository,
                                           const AmountFromUsd& amount_from_usd);

}  // namespace kestrom::api
