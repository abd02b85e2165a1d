#pragma once
// The stake-pool routes of the liquid-staking tokens, built once at start-up: the token list
// (published, else compiled in), the accounts the stake-pool protocols need, then every route
// between them.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/batched_accounts.h"
#include "pools/sanctum_lst_list/sanctum_lst_list.h"

namespace kestrom::core {

// Where Sanctum publishes the liquid-staking token list.
inline constexpr std::string_view SANCTUM_LST_LIST_URL =
    "https://raw.githubusercontent.com/igneous-labs/sanctum-lst-list/master/sanctum-lst-list.toml";

// The list's address: the environment variable SANCTUM_LST_LIST_URL when it is set (set and
// empty: the compiled-in edition, without traffic), else SANCTUM_LST_LIST_URL.
std::string sanctum_lst_list_url_from_environment();

// The list at `url`, or the compiled-in edition when the address is empty or the request (at
// most 10 s), the body or its reading fails (logged as a warning). Never fails.
boost::asio::awaitable<pools::sanctum_lst_list::SanctumLstList> load_sanctum_lst_list(
    std::string url);

// The routes in their build order. Fails with the account fetch's error, or with "Errors while
// initializing Stakedex: [...]" when a fixed protocol (Unstake.it, Marinade, Lido) cannot be
// set up; an SPL-family entry that cannot be read costs only its own routes.
boost::asio::awaitable<Result<std::vector<amm::AmmPtr>>> load_stakedex_amms(
    BatchedAccountFetcher& rpc, const amm::AmmContext& context, std::string lst_list_url);

}  // namespace kestrom::core
