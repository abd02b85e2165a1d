#include "core/amms/stakedex_loader.h"

#include <chrono>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "base/log.h"
#include "core/amms/loader.h"
#include "pools/stakedex/setup.h"
#include "solana/rpc/http_client.h"

// g++ 12 takes the coroutine frames' own operator new and delete, inlined here, for a mismatched
// pair (a false positive of -Wmismatched-new-delete on coroutines with by-value parameters).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::core {

namespace asio = boost::asio;
namespace lst = pools::sanctum_lst_list;

namespace {

constexpr std::string_view TARGET = LOADER_LOG_TARGET;
// Without a network the fetch fails at once or at this time-out, and start-up goes on with the
// compiled-in edition.
constexpr std::chrono::milliseconds LST_LIST_TIMEOUT{10'000};
constexpr std::size_t MAX_LST_LIST_BYTES = std::size_t{16} << 20;

asio::awaitable<Result<lst::SanctumLstList>> fetch_sanctum_lst_list(std::string url) {
  solana::rpc::HttpClient client;
  auto body =
      co_await solana::rpc::http_get(client, std::move(url), LST_LIST_TIMEOUT, MAX_LST_LIST_BYTES);
  if (!body) co_return fail(std::move(body).error());
  co_return lst::deserialize_sanctum_lst_list(*body);
}

}  // namespace

std::string sanctum_lst_list_url_from_environment() {
  const char* value = std::getenv("SANCTUM_LST_LIST_URL");
  return value != nullptr ? std::string(value) : std::string(SANCTUM_LST_LIST_URL);
}

asio::awaitable<lst::SanctumLstList> load_sanctum_lst_list(std::string url) {
  if (url.empty()) {
    KLOG_INFO(TARGET, "No remote Sanctum LST list configured, using the embedded list");
  } else {
    auto remote = co_await fetch_sanctum_lst_list(std::move(url));
    if (remote) co_return *std::move(remote);
    KLOG_WARN(TARGET, "Failed to load remote Sanctum LST LIST, use embedded list as fallback: {}",
              remote.error().full_message());
  }
  // The compiled-in edition is checked by its own tests; an unreadable one gives no tokens.
  const auto& embedded = lst::embedded_sanctum_lst_list();
  co_return embedded ? *embedded : lst::SanctumLstList{};
}

asio::awaitable<Result<std::vector<amm::AmmPtr>>> load_stakedex_amms(BatchedAccountFetcher& rpc,
                                                                     const amm::AmmContext& context,
                                                                     std::string lst_list_url) {
  const lst::SanctumLstList list = co_await load_sanctum_lst_list(std::move(lst_list_url));
  std::vector<solana::Pubkey> keys = pools::stakedex::stakedex_account_keys(list.sanctum_lst_list);
  // One batch without a pause: the chunks of a batch are fetched side by side.
  const std::size_t batch_size = keys.size();
  auto fetched = co_await rpc.get_multiple_accounts_batched(std::move(keys), batch_size,
                                                            std::chrono::milliseconds::zero());
  if (!fetched) co_return fail(std::move(fetched).error());
  const amm::AccountMap accounts(std::make_move_iterator(fetched->accounts.begin()),
                                 std::make_move_iterator(fetched->accounts.end()));

  pools::stakedex::StakedexInit init =
      pools::stakedex::init_stakedex(list.sanctum_lst_list, accounts, context);
  if (!init.errors.empty()) {
    std::vector<std::string> texts;
    for (const Error& error : init.errors) texts.push_back(error.full_message());
    co_return failf("Errors while initializing Stakedex: [{}]", fmt::join(texts, ", "));
  }
  co_return pools::stakedex::stakedex_get_amms(std::move(init.stakedex));
}

}  // namespace kestrom::core
