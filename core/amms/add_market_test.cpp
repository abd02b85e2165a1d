// Hot addition of one market against the node double (the pool's accounts over JSON-RPC on
// 127.0.0.1): each refusal in its order, with its outcome and log level, and one addition.
#include "core/amms/add_market.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "common/client_extension.h"
#include "core/amms/registry.h"
#include "core/testing/failing_fetcher.h"
#include "core/testing/real_pools.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using kestrom::testing::run_awaitable;
using solana::rpc::testing::NodeDouble;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Which outcome fields a case expects: Added fills added, pool and accounts; Retry fills only
// retry; Dropped fills none.
enum class Expect { Added, Retry, Dropped };

struct RefusalCase {
  const char* name;
  // The market's owner and account; no account when absent.
  Pubkey owner;
  std::optional<solana::Account> account;
  bool vault_missing = false;  // the pool's update then fails
  bool fetch_fails = false;
  Expect expect;
  log::Level level = log::Level::Info;
  std::string line;  // its start; "{}" stands for the market's address
  // The getMultipleAccounts requests the node double should see; 0 for every refusal before the
  // fetch and for the fetch-fails case, whose fetcher does not reach the node.
  std::size_t fetches = 0;
};

// Cases run in the order add_market checks them, each against one node double reset to the pool's
// accounts, and each case but the last fails exactly one check.
TEST(AddMarket, RefusalsInOrderWithTheirOutcomeAndLevel) {
  const auto node = NodeDouble::start().value();
  common::RpcBatchedAccountFetcher rpc(solana::rpc::RpcClient::new_http(node->url()));
  const auto pool = testing::token_swap_pool("hot-add", testing::real_pool_key("hot-add", "mint-a"),
                                             testing::real_pool_key("hot-add", "mint-b"),
                                             5'000'000'000, 7'000'000'000);
  const Pubkey unknown = solana::Pubkey::from_seed_text("kestrom-test:add-market:unknown");
  const Pubkey vault = testing::real_pool_key("hot-add", "reserve-a");
  // Three bytes under the token-swap owner, so the case fails in construction instead of being
  // reported as an unsupported owner.
  const solana::Account garbage{1, {1, 2, 3}, program_interfaces::TOKEN_SWAP_PROGRAM_ID, false, 0};
  const Pubkey token_swap = program_interfaces::TOKEN_SWAP_PROGRAM_ID;

  const std::vector<RefusalCase> cases = {
      // A stake-pool market is refused before anything else, even with its account.
      {"stake pool", STAKE_POOL_PROGRAM_ID, pool.pool.account, false, false, Expect::Dropped,
       log::Level::Info, "Hot loading Stakedex market not supported: {}"},
      {"no account", token_swap, std::nullopt, false, false, Expect::Retry, log::Level::Warn,
       "Could not get account for market {}, at max_context_slot 77"},
      {"constructor error", token_swap, garbage, false, false, Expect::Retry, log::Level::Warn,
       "Failed to build amm for {}, "},
      {"unsupported owner", unknown, solana::Account{1, {}, unknown, false, 0}, false, false,
       Expect::Dropped, log::Level::Info, "Received an unsupported market {}"},
      {"fetch fails", token_swap, pool.pool.account, false, true, Expect::Retry, log::Level::Warn,
       "Failed to get accounts for amm {}: RPC client error"},
      {"update fails", token_swap, pool.pool.account, true, false, Expect::Retry, log::Level::Warn,
       "Failed to update amm {} while adding market: ", 1},
      {"added", token_swap, pool.pool.account, false, false, Expect::Added, log::Level::Info, "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets accounts and request counts so fetches counts only this case's calls.
    node->clear_accounts();
    node->clear_requests();
    for (const auto& [key, account] : pool.all()) {
      // With vault_missing the reserve-a vault is left out: the fetch still succeeds with one
      // request, and the pool's update fails on the absent account.
      if (!(c.vault_missing && key == vault)) node->put_account(key, account);
    }
    ServiceMarket market;
    market.pubkey = pool.pool.key;
    market.owner = c.owner;
    market.routing_group = RoutingGroup::Full;
    testing::FailingFetcher failing(rpc, 1);
    // Only the fetch-fails case routes through FailingFetcher, which wraps the real fetcher.
    BatchedAccountFetcher& fetcher =
        c.fetch_fails ? static_cast<BatchedAccountFetcher&>(failing) : rpc;

    // Opened just before the call so lines holds only this case's log.
    log::LogCapture capture;
    // The 77 passed as context_slot reappears in the no-account warning.
    AddMarketOutcome outcome = run_awaitable(add_market(market, c.account, 77, fetcher, {}));
    EXPECT_EQ(outcome.added.has_value(), c.expect == Expect::Added);
    EXPECT_EQ(outcome.retry.has_value(), c.expect == Expect::Retry);
    EXPECT_EQ(outcome.pool != nullptr, c.expect == Expect::Added);
    EXPECT_EQ(outcome.accounts.has_value(), c.expect == Expect::Added);
    if (outcome.retry) {
      EXPECT_EQ(*outcome.retry, market);  // handed back unchanged
    }
    EXPECT_EQ(node->request_count("getMultipleAccounts"), c.fetches);

    const auto lines = capture.lines(ADD_MARKET_LOG_TARGET);
    // Only the added case has an empty line: a successful addition logs nothing under this target.
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    std::string expected = c.line;
    // Each non-empty expected line holds one {} that is replaced by the base58 address; StartsWith
    // ignores the error text logged after it, such as the decode error after 'Failed to build amm
    // for X, '.
    expected.replace(expected.find("{}"), 2, market.pubkey.to_base58());
    EXPECT_THAT(lines[0].message, StartsWith(expected));
  }
}

// Success path with a Raydium CP pool: the returned accounts map must match the pool's own list of
// keys one for one and carry the node's stored data.
TEST(AddMarket, AnAddedPoolIsUpdatedFromTheAccountsItReturns) {
  const auto node = NodeDouble::start().value();
  common::RpcBatchedAccountFetcher rpc(solana::rpc::RpcClient::new_http(node->url()));
  const auto pool = testing::raydium_cp_pool("hot-add-cp", testing::real_pool_key("cp", "a"),
                                             testing::real_pool_key("cp", "b"), 10'000, 20'000);
  // The pool reads its own account too.
  for (const auto& [key, account] : pool.all()) node->put_account(key, account);
  ServiceMarket market;
  market.pubkey = pool.pool.key;
  // Taking the owner from the pool account lets the registry pick the Raydium CP kind.
  market.owner = pool.pool.account.owner;
  AddMarketOutcome outcome = run_awaitable(add_market(market, pool.pool.account, 1, rpc, {}));
  ASSERT_TRUE(outcome.pool);
  EXPECT_EQ(outcome.pool->key(), pool.pool.key);
  EXPECT_EQ(outcome.pool->label(), "Raydium CP");
  ASSERT_TRUE(outcome.accounts);
  // One entry per key the pool names, so nothing fetched was dropped or added.
  EXPECT_EQ(outcome.accounts->size(), outcome.pool->get_accounts_to_update().size());
  EXPECT_EQ(outcome.accounts->at(testing::real_pool_key("hot-add-cp", "vault-0")),
            pool.dependents.at(testing::real_pool_key("hot-add-cp", "vault-0")));
}

}  // namespace
}  // namespace kestrom::core
