// Router construction against the node double serving the test market file's accounts.
#include "core/router/router_new.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async_rw_lock.h"
#include "base/log.h"
#include "base/testing/fake_retry_clock.h"
#include "base/testing/run_awaitable.h"
#include "base/testing/temp_file.h"
#include "core/price_tracker.h"
#include "core/router/address_lookup_table_cache.h"
#include "core/router/quote_task.h"
#include "core/slippage/dynamic_slippage_range_picker.h"
#include "core/swap_transaction/blockhash_provider.h"
#include "core/testing/clock_account.h"
#include "core/testing/market_file.h"
#include "json/parse.h"
#include "json/write.h"
#include "pools/common/discriminated_account.h"
#include "pools/whirlpool/state.h"
#include "pools/whirlpool/test_fixtures.h"
#include "solana/clock.h"
#include "solana/program_ids.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using kestrom::testing::fixture_mint;
using kestrom::testing::run_awaitable;
using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Never put on the node double, so its request finds nothing; the tests check only whether it was
// asked for.
const Pubkey LOOKUP_TABLE = Pubkey::from_seed_text("kestrom-test:router-new:lookup-table");

// Served as the clock sysvar; the first test checks that its timestamp and epoch reach the
// router's clock handle.
const solana::Clock CHAIN_CLOCK{.slot = 777,
                                .epoch_start_timestamp = 1'700'000'000,
                                .epoch = 600,
                                .leader_schedule_epoch = 601,
                                .unix_timestamp = 1'700'123'456};

// A sits in both categories, so referral derivation sees A, B, C, A and asks for three distinct
// addresses, and the intermediate tokens come out as A, B and C.
TokenCategories test_categories() {
  TokenCategories categories;
  categories.categories = {{.name = "stable", .mints = {fixture_mint("A"), fixture_mint("B")}},
                           {.name = "bluechip", .mints = {fixture_mint("C"), fixture_mint("A")}}};
  return categories;
}

// Reads without waiting, so it suits only moments when no writer holds the lock, as after
// construction has returned.
template <class T>
T copy_of(const AsyncRwLock<T>& lock) {
  return *lock.try_read().value();
}

// Lines of construction itself, without the update passes' timings.
std::vector<std::string> construction_lines(const log::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const std::string& line : capture.messages(ROUTER_LOG_TARGET, log::Level::Info)) {
    if (line.starts_with("create key_set") || line.starts_with("getMA + insert") ||
        line.starts_with("update:")) {
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

class RouterNewTest : public ::testing::Test {
 protected:
  // Loads every fixture account and the clock into the node, then edits the first market's params
  // before the market file is written, so the lookup table and routing group 2 are in what the
  // loader reads.
  void SetUp() override {
    node_ = NodeDouble::start().value();
    fixture_ = testing::market_fixture();
    for (const auto& [key, account] : fixture_.accounts) node_->put_account(key, account);
    node_->put_account(solana::SYSVAR_CLOCK_ID, testing::clock_account(CHAIN_CLOCK));
    // The first market names a lookup table (not on chain: nothing to cache, but requested).
    fixture_.markets.front().params =
        json::parse(R"({"addressLookupTableAddress": ")" + LOOKUP_TABLE.to_base58() +
                    R"(", "routingGroup": 2})")
            .value();
    std::ofstream(market_file_.path()) << testing::markets_json(fixture_.markets);
  }

  // Sets a file market source, the node's URL, three quote threads and the fake retry clock; only
  // the built-in categories are set, so they are the ones used.
  RouterNewInput input() {
    RouterNewInput in;
    in.market_cache_kind.source = MarketCacheKind::File{market_file_.path()};
    in.rpc_url = node_->url();
    in.thread_pool_size = 3;
    in.retry_clock = &retry_clock_;
    in.default_token_categories = [] { return Result<TokenCategories>(test_categories()); };
    return in;
  }

  Pubkey referral_of(const RouterNewInput& in, const Pubkey& mint) {
    return referral_token_account(in.referral_program_id, in.referral_account, mint);
  }

  // Keys of every getMultipleAccounts request, in order.
  std::vector<std::vector<std::string>> account_requests() {
    std::vector<std::vector<std::string>> out;
    for (const auto& request : node_->requests()) {
      if (request.method != "getMultipleAccounts") continue;
      std::vector<std::string> keys;
      // The first parameter is the array of requested keys.
      for (const auto& key : request.params.elements().front().elements()) {
        keys.emplace_back(key.string());
      }
      out.push_back(std::move(keys));
    }
    return out;
  }
  // True when any getMultipleAccounts request named the key.
  bool requested(const Pubkey& key) {
    for (const auto& keys : account_requests()) {
      if (std::ranges::find(keys, key.to_base58()) != keys.end()) return true;
    }
    return false;
  }

  std::unique_ptr<NodeDouble> node_;
  testing::MarketFixture fixture_;
  kestrom::testing::TempFile market_file_{"router_new"};
  // Back-off waits advance this clock instead of sleeping.
  kestrom::testing::FakeRetryClock retry_clock_;
};

// Only mint A's referral account exists, so exactly one is found; the file source leaves no
// market-data settings, and the indexed route maps stay off by default.
TEST_F(RouterNewTest, BuildsEveryPartInOrderAndBringsThePoolsUpToDate) {
  RouterNewInput in = input();
  const Pubkey referral_a = referral_of(in, fixture_mint("A"));
  node_->put_account(referral_a, solana::Account{1, {}, solana::SYSTEM_PROGRAM_ID, false, 0});

  log::LogCapture capture;
  auto router = run_awaitable(router_new(std::move(in)));
  ASSERT_TRUE(router) << router.error().full_message();

  // The log order follows steps 5, 9, 10 and 15 of construction.
  EXPECT_THAT(construction_lines(capture),
              ElementsAre("15 amms for 1 lookup tables", "Fetched 1 referral token accounts",
                          MatchesRegex("Fetching [0-9]+ mints\\.\\.\\."),
                          MatchesRegex("Fetched [0-9]+ mints into the mint repository"),
                          "Perform initial update #1", "Perform initial update #2",
                          "Perform initial update #3"));
  EXPECT_EQ(router->amm_key_to_amm_map->map.size(), 15u);
  EXPECT_EQ(router->amm_key_to_amm_metadata_map->size(), 15u);
  EXPECT_EQ(router->loaded_amm_labels.size(), 15u);
  // Program ids are keyed by their base58 text.
  EXPECT_EQ(router->program_id_to_label.at(program_interfaces::ORCA_V2_PROGRAM_ID.to_base58()),
            "Orca V2");
  EXPECT_THAT(router->referral_token_accounts,
              UnorderedElementsAre(std::pair(fixture_mint("A"), referral_a)));
  EXPECT_GE(router->mint_repository->len(), 3u);
  EXPECT_TRUE(router->mint_repository->contains(fixture_mint("C")));
  // Holds because the tracker is built from the repository's decimals.
  EXPECT_EQ(router->price_tracker->decimals.size(), router->mint_repository->len());
  EXPECT_EQ(router->thread_pool->thread_count(), 3u);
  EXPECT_EQ(router->clock_ref.unix_timestamp->load(), CHAIN_CLOCK.unix_timestamp);
  EXPECT_EQ(router->clock_ref.epoch->load(), CHAIN_CLOCK.epoch);
  // A non-zero slot shows that the passes ran and recorded a step.
  EXPECT_GT(router->amm_key_to_amm_map->context_slot(), 0u);
  EXPECT_FALSE(router->indexed_route_maps);
  EXPECT_FALSE(router->orvane_client_settings);
  {
    auto blockhashes = copy_of(*router->blockhash_provider->map);
    // Seeding stores exactly one blockhash entry.
    EXPECT_EQ(blockhashes.size(), 1u);
  }
  // Every account any pool reads is in the account map after the passes.
  auto accounts = copy_of(*router->key_to_account_map);
  // Keys the node never had are exempt, since they cannot reach the account map.
  router->account_key_to_amm_keys_map->for_each([&](const Pubkey& key, const PubkeySet&) {
    EXPECT_TRUE(accounts.contains(key) || !fixture_.accounts.contains(key)) << key.to_base58();
  });
  // The clock sysvar is fetched along with the pools' accounts.
  EXPECT_TRUE(accounts.contains(solana::SYSVAR_CLOCK_ID));
  auto picker = copy_of(router->dynamic_slippage_range_picker->intermediate_tokens);
  // The three distinct category mints, with the repeat of A folded in.
  EXPECT_THAT(picker.intermediate_tokens,
              UnorderedElementsAre(fixture_mint("A"), fixture_mint("B"), fixture_mint("C")));
}

TEST_F(RouterNewTest, AnAccountAPoolStartsToReadIsFetchedInTheSecondPass) {
  // The Whirlpool moves far from the ticks the loader saw, after the loader's update and before
  // the passes (while the blockhash answer is held back): its first update in pass 1 lists tick
  // arrays no pass has asked for yet.
  namespace wp = pools::whirlpool;
  const Pubkey whirlpool = testing::real_pool_key("file-whirlpool", "pool");
  solana::Account moved = fixture_.accounts.at(whirlpool);
  auto state = pools::deserialize_account_data<wp::WhirlpoolState>(moved.data).value();
  // Setting only the tick and re-encoding keeps every other field of the pool as loaded.
  state.current_tick = 40'000;
  moved.data = wp::testing::pool_account_data(state);
  // The held answer gives the mover a window after the loader's update and before pass 1.
  node_->inject_fault("getLatestBlockhash", NodeFault::delayed(std::chrono::milliseconds(300)));
  std::jthread mover([&] {
    // Spins until construction reaches step 13, which comes after market loading.
    while (node_->request_count("getLatestBlockhash") == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    node_->put_account(whirlpool, moved);
  });
  auto router = run_awaitable(router_new(input()));
  ASSERT_TRUE(router) << router.error().full_message();

  // The three passes are the last three account requests: every pool account, then what pools
  // listed during pass 1, then the clock and whatever of that the node did not have.
  const auto requests = account_requests();
  // At least three requests are needed for the indexing below to stay in range.
  ASSERT_GE(requests.size(), 3u);
  const auto& pass1 = requests[requests.size() - 3];
  const auto& pass2 = requests[requests.size() - 2];
  const auto& pass3 = requests[requests.size() - 1];
  const std::string clock = solana::SYSVAR_CLOCK_ID.to_base58();
  EXPECT_THAT(pass1, ::testing::Contains(whirlpool.to_base58()));
  std::vector<std::string> new_in_pass2;
  for (const auto& key : pass2) {
    // Every pass asks for the clock, so it is left out of what is new.
    if (key != clock) new_in_pass2.push_back(key);
  }
  ASSERT_THAT(new_in_pass2, Not(IsEmpty()));
  for (const auto& key : new_in_pass2) {
    EXPECT_THAT(pass1, Not(::testing::Contains(key)));
    // Each new key must be listed in the index as read by the whirlpool.
    const auto readers = router->account_key_to_amm_keys_map->get(Pubkey::parse(key).value());
    ASSERT_TRUE(readers) << key;
    EXPECT_TRUE(readers->contains(whirlpool)) << key;
  }
  EXPECT_THAT(pass3, ::testing::Contains(clock));
  // Apart from the clock, pass 3 may hold only keys first asked for in pass 2.
  for (const auto& key : pass3) {
    if (key != clock) {
      EXPECT_THAT(new_in_pass2, ::testing::Contains(key));
    }
  }
}

// No getMultipleAccounts request is made, so the clock failure comes before market loading.
TEST_F(RouterNewTest, AMissingClockFailsBeforeAnyMarketIsLoaded) {
  node_->remove_account(solana::SYSVAR_CLOCK_ID);
  auto router = run_awaitable(router_new(input()));
  ASSERT_FALSE(router);
  EXPECT_EQ(router.error().message(), "Failed to get clock account");
  EXPECT_EQ(node_->request_count("getMultipleAccounts"), 0u);

  // A clock account too short to decode names the sysvar.
  node_->put_account(solana::SYSVAR_CLOCK_ID,
                     solana::Account{1, {1, 2, 3}, testing::SYSVAR_OWNER, false, 0});
  router = run_awaitable(router_new(input()));
  ASSERT_FALSE(router);
  EXPECT_EQ(router.error().message(), "Failed to deserialize sysvar::clock::ID");
}

// All three referral accounts exist on the node, so any absence in the results comes from the
// switch alone.
TEST_F(RouterNewTest, WithSwapCacheLoadingOffNoLookupTableOrReferralIsRequested) {
  RouterNewInput in = input();
  in.disable_swap_cache_loading = true;
  std::vector<Pubkey> referrals;
  for (const Pubkey& mint : {fixture_mint("A"), fixture_mint("B"), fixture_mint("C")}) {
    referrals.push_back(referral_of(in, mint));
    node_->put_account(referrals.back(),
                       solana::Account{1, {}, solana::SYSTEM_PROGRAM_ID, false, 0});
  }
  log::LogCapture capture;
  auto router = run_awaitable(router_new(std::move(in)));
  ASSERT_TRUE(router) << router.error().full_message();

  EXPECT_FALSE(requested(LOOKUP_TABLE));
  for (const Pubkey& referral : referrals) EXPECT_FALSE(requested(referral));
  EXPECT_TRUE(router->referral_token_accounts.empty());
  // The cache is still present, only empty.
  auto cache = copy_of(*router->address_lookup_table_cache);
  EXPECT_TRUE(cache.market_to_lookup_table.empty());
  EXPECT_TRUE(cache.lookup_tables.empty());
  EXPECT_THAT(construction_lines(capture), Not(::testing::Contains(HasSubstr("referral"))));
  // Mints and the passes as usual.
  EXPECT_TRUE(router->mint_repository->contains(fixture_mint("A")));
  EXPECT_GT(router->amm_key_to_amm_map->context_slot(), 0u);

  // With it on, both are asked for.
  node_->clear_requests();
  // The same node and accounts with the switch on: the lookup table and all three referrals are
  // requested and found.
  router = run_awaitable(router_new(input()));
  ASSERT_TRUE(router);
  EXPECT_TRUE(requested(LOOKUP_TABLE));
  for (const Pubkey& referral : referrals) EXPECT_TRUE(requested(referral));
  EXPECT_EQ(router->referral_token_accounts.size(), 3u);
}

TEST_F(RouterNewTest, TokenCategoriesFallBackToTheBuiltInOnesThenToNone) {
  RouterNewInput in = input();
  // A failing remote fetch falls back to the built-in categories.
  in.fetch_token_categories = []() -> boost::asio::awaitable<Result<TokenCategories>> {
    co_return fail("Token category HTTP request failed: 503 Service Unavailable");
  };
  auto router = run_awaitable(router_new(std::move(in)));
  ASSERT_TRUE(router) << router.error().full_message();
  // The result equals the built-in list, so the failed fetch left no trace.
  EXPECT_EQ(copy_of(*router->token_categories).categories, test_categories().categories);

  // Neither source: no categories, no referral accounts asked for.
  in = input();
  // The reset input leaves the remote fetch unset, which counts as failed, and the built-in source
  // fails too.
  in.default_token_categories = [] { return Result<TokenCategories>(fail("bad document")); };
  log::LogCapture capture;
  router = run_awaitable(router_new(std::move(in)));
  ASSERT_TRUE(router) << router.error().full_message();
  const TokenCategories categories = copy_of(*router->token_categories);
  EXPECT_TRUE(categories.categories.empty());
  // The empty fallback still carries the default range.
  EXPECT_EQ(categories.default_range, DEFAULT_SLIPPAGE_RANGE);
  // Referral loading still runs with no mints, so it logs zero without making a request.
  EXPECT_THAT(construction_lines(capture),
              ::testing::Contains("Fetched 0 referral token accounts"));
}

TEST_F(RouterNewTest, TheFirstBlockhashIsRetriedUnderTheBackOffThenFails) {
  // Two failures, then an answer: built, after two waits of the back-off.
  node_->inject_fault("getLatestBlockhash", NodeFault::rpc_error(-32005, "Node is behind"), 2);
  auto router = run_awaitable(router_new(input()));
  ASSERT_TRUE(router) << router.error().full_message();
  EXPECT_EQ(node_->request_count("getLatestBlockhash"), 3u);

  // Failing for good: the back-off gives up after 10 s and the last error ends construction.
  node_->clear_requests();
  // A count of 0 keeps failing on every call, which this case relies on.
  node_->inject_fault("getLatestBlockhash", NodeFault::rpc_error(-32005, "Node is behind"), 0);
  router = run_awaitable(router_new(input()));
  ASSERT_FALSE(router);
  // Several attempts spread over the back-off's 10 s (the fake clock's), then the error.
  EXPECT_GT(node_->request_count("getLatestBlockhash"), 3u);
  EXPECT_THAT(router.error().full_message(), HasSubstr("Node is behind"));
}

TEST_F(RouterNewTest, AnEmptyMarketListRequestsNoPoolAccount) {
  // An empty market list: no pools, no lookup tables, no mints.
  std::ofstream(market_file_.path()) << "[]";
  RouterNewInput in = input();
  // Size 0 is checked below to give one thread.
  in.thread_pool_size = 0;
  log::LogCapture capture;
  auto router = run_awaitable(router_new(std::move(in)));
  ASSERT_TRUE(router) << router.error().full_message();
  const auto lines = construction_lines(capture);
  // Counts of zero still log every step.
  EXPECT_THAT(lines, ::testing::Contains("0 amms for 0 lookup tables"));
  EXPECT_THAT(lines, ::testing::Contains("Fetching 0 mints..."));
  EXPECT_THAT(lines, ::testing::Contains("Fetched 0 mints into the mint repository"));
  // The passes ask for the clock only.
  const auto requests = account_requests();
  ASSERT_GE(requests.size(), 3u);
  for (std::size_t i = requests.size() - 3; i < requests.size(); ++i) {
    // Each pass's request holds only the clock, with no pool account.
    EXPECT_THAT(requests[i], ElementsAre(solana::SYSVAR_CLOCK_ID.to_base58()));
  }
  EXPECT_EQ(router->thread_pool->thread_count(), 1u);
}

// Recomputes the derivation by hand with the same seed order, and a different mint must give a
// different address.
TEST(ReferralTokenAccount, IsDerivedFromTheSeedTheReferralAccountAndTheMint) {
  const Pubkey program = Pubkey::from_seed_text("referral program");
  const Pubkey referral = Pubkey::from_seed_text("referral account");
  const Pubkey mint = Pubkey::from_seed_text("mint");
  const std::string_view seed = "referral_ata";
  const auto expected = Pubkey::find_program_address(
      {std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()), referral.bytes(),
       mint.bytes()},
      program);
  EXPECT_EQ(referral_token_account(program, referral, mint), expected.first);
  EXPECT_NE(referral_token_account(program, referral, Pubkey::from_seed_text("other")),
            expected.first);
}

}  // namespace
}  // namespace kestrom::core
