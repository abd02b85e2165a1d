// The start-up loader against the node double (accounts over JSON-RPC on 127.0.0.1), a market
// file, the node double serving the market list over HTTP, and a scripted market-data service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "base/testing/temp_file.h"
#include "common/client_extension.h"
#include "core/amms/loader.h"
#include "core/market_data/orvane_client.h"
#include "core/testing/failing_fetcher.h"
#include "core/testing/fake_market_server.h"
#include "core/testing/market_file.h"
#include "core/testing/stake_pools.h"
#include "pools/stakedex/addresses.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using namespace std::chrono_literals;
using kestrom::testing::MarketFixture;
using kestrom::testing::run_awaitable;
using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Directory of the checked-in market data: accounts.json seeds the node double and markets.json is
// the default market file.
const std::filesystem::path MARKET_DIR = std::filesystem::path(KESTROM_TESTDATA_DIR) / "markets";

// value() ends the test if the file cannot be read, so set-up never goes on without its data.
std::string file_text(const std::filesystem::path& path) {
  return read_text_file(path).value();
}

// Every label of the market file once.
const std::map<std::string, std::size_t> FILE_LABELS = {
    {"Boop.fun", 1},          {"GooseFX GAMMA", 1}, {"Meteora DAMM v2", 1}, {"Orca V1", 1},
    {"Orca V2", 1},           {"Penguin", 1},       {"Pump.fun", 1},        {"Raydium CP", 1},
    {"Raydium Launchlab", 1}, {"Saber", 1},         {"Saros", 1},           {"StepN", 1},
    {"Token Swap", 1},        {"Virtuals", 1},      {"Whirlpool", 1},
};

// Each test gets a node double started afresh and preloaded with every account from accounts.json,
// plus a batched account fetcher speaking JSON-RPC to that node. load() runs the loader against
// the fetcher and returns its result.
class LoadAmmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting the node must succeed; value() aborts set-up otherwise.
    node_ = NodeDouble::start().value();
    auto accounts =
        solana::rpc::testing::read_keyed_accounts(file_text(MARKET_DIR / "accounts.json")).value();
    // Accounts are moved into the node so the loader's market and update fetches find them.
    for (auto& [key, account] : accounts) node_->put_account(key, std::move(account));
    // Built in SetUp, so calling SetUp again points a new fetcher at the new node's URL.
    fetcher_ = std::make_unique<common::RpcBatchedAccountFetcher>(
        solana::rpc::RpcClient::new_http(node_->url()));
  }

  // Runs the load_amms coroutine to completion and returns its result.
  Result<LoadedAmms> load(LoadAmmsOptions options) {
    return run_awaitable(load_amms(std::move(options), *fetcher_));
  }
  // Builds options for a given market source, with every other option left at its default.
  static LoadAmmsOptions from(MarketCacheKind source) {
    LoadAmmsOptions options;
    options.market_source = std::move(source);
    options.sanctum_lst_list_url.clear();  // the compiled-in list: nothing leaves loopback
    return options;
  }
  // A file source, by default the checked-in markets.json.
  static LoadAmmsOptions from_file(std::filesystem::path path = MARKET_DIR / "markets.json") {
    return from({MarketCacheKind::File{std::move(path)}});
  }

  // Declared before fetcher_, so it is destroyed after the fetcher that talks to it.
  std::unique_ptr<NodeDouble> node_;
  std::unique_ptr<common::RpcBatchedAccountFetcher> fetcher_;
};

// The checked-in file lists one market per label, and every account is present, so each market
// yields exactly one pool and each pool reports reserve mints after its update.
TEST_F(LoadAmmsTest, TheMarketFileGivesOneUpdatedPoolOfEachKind) {
  log::LogCapture capture;
  auto loaded = load(from_file());
  ASSERT_TRUE(loaded) << loaded.error().full_message();
  EXPECT_EQ(loaded->amms.size(), FILE_LABELS.size());
  EXPECT_EQ(loaded->amms_per_label, FILE_LABELS);
  EXPECT_FALSE(loaded->latest_routing_updated_at);  // not applicable to a file
  for (const auto& pool : loaded->amms) {
    EXPECT_FALSE(pool->get_reserve_mints().empty()) << pool->label();
  }

  // Info lines under the loader's target, matched against the market count, unsupported owners,
  // new-dex gate, update key count and final counts logged by load_amms and its helpers.
  const auto lines = capture.messages(LOADER_LOG_TARGET, log::Level::Info);
  // 15 equals the number of labels: no market was dropped for a missing account or by a selection.
  EXPECT_THAT(lines, Contains("markets len(): 15"));
  EXPECT_THAT(lines, Contains("Found 0 not supported markets for owners: {}"));
  // enable_new_dexes is left at its default, so the gate line is logged; its held-back label list
  // is empty and prints as [].
  EXPECT_THAT(lines, Contains("New dexes are disabled, [] are not loaded"));
  EXPECT_THAT(lines, Contains(StartsWith("updating amms with account_keys.len(): ")));
  EXPECT_THAT(lines, Contains("Loaded 15 amms from market cache"));
  EXPECT_THAT(lines, Contains("AMMS per label loaded: " + format_label_counts(FILE_LABELS)));
  // The node double holds none of the stake-pool protocols' accounts.
  EXPECT_THAT(capture.messages(LOADER_LOG_TARGET, log::Level::Warn),
              ElementsAre("Could not initialize stakedex AMMs, LST liquidity will be impacted: "
                          "Errors while initializing Stakedex: [Missing account "
                          "3rBnnH9TTgd3xwu48rnzGsaQkSr1hR64nY71DrDt6VrQ, Missing account "
                          "8szGkuLTAux9XMgZ2vtY39jVSowEcpBfFfD8hXSEqdGC, Missing account "
                          "49Yi1TKkNyYjPAFdR9LBvoHcUjuPX4Df5T5yv39w2XTn]"));
  // format_label_counts quotes each label and writes the map's entries in key order.
  EXPECT_EQ(format_label_counts({{"Saber", 2}, {"Token Swap", 1}}),
            R"({"Saber": 2, "Token Swap": 1})");
}

// Four bad markets are appended to the fixture and one pool's config account is removed; each
// fault should cost only its own market or nothing, while the dex selection and the mint filter
// trim the rest.
TEST_F(LoadAmmsTest, BadMarketsCostOnlyThemselves) {
  const MarketFixture fixture = testing::market_fixture();
  std::vector<Market> markets = fixture.markets;
  // Four extra market keys, one for each kind of bad market added below.
  const Pubkey no_account = solana::Pubkey::from_seed_text("kestrom-test:loader:no-account");
  const Pubkey unknown_owner = solana::Pubkey::from_seed_text("kestrom-test:loader:unknown");
  const Pubkey stake_market = solana::Pubkey::from_seed_text("kestrom-test:loader:stake");
  const Pubkey unreadable = solana::Pubkey::from_seed_text("kestrom-test:loader:unreadable");
  // No account is put on the node for this key, so keyed_accounts_from_markets drops it without
  // any log line, as the loop at the end checks.
  markets.push_back({no_account, program_interfaces::RAYDIUM_CP_PROGRAM_ID, std::nullopt});
  // A Raydium CP market whose account is no pool state: its pool cannot be built.
  markets.push_back({unreadable, program_interfaces::RAYDIUM_CP_PROGRAM_ID, std::nullopt});
  node_->put_account(
      unreadable,
      solana::Account{1, {1, 2, 3}, program_interfaces::RAYDIUM_CP_PROGRAM_ID, false, 0});
  // A stake-pool market without an account is kept with an empty account and reaches the build
  // step.
  markets.push_back({stake_market, STAKE_POOL_PROGRAM_ID, std::nullopt});
  // The owner is its own key, a program no builder knows: its account builds nothing and is
  // counted as unsupported.
  markets.push_back({unknown_owner, unknown_owner, std::nullopt});
  node_->put_account(unknown_owner, solana::Account{1, {1, 2, 3}, unknown_owner, false, 0});
  const kestrom::testing::TempFile file("loader_bad_markets");
  const std::filesystem::path& path = file.path();
  // Writes the extended list as the market file this load reads.
  std::ofstream(path) << testing::markets_json(markets);

  // The Raydium CP pool's first update fails: its configuration is gone.
  const Market& raydium_cp = fixture.markets.front();
  // Removing this config account makes the first fixture pool's update fail while its own account
  // still builds.
  const Pubkey config = testing::real_pool_key("file-raydium-cp", "config");
  node_->remove_account(config);

  auto options = from_file(path);
  // With new dexes enabled, the gate line must not be logged at all.
  options.enable_new_dexes = true;
  // Excluding this program drops its one market before any account is fetched.
  options.dexes_selection =
      DexesSelection<Pubkey>::exclude({program_interfaces::ORCA_V1_PROGRAM_ID});
  // Only pools trading the two mints A and B.
  options.filter_markets_with_mints =
      std::unordered_set<Pubkey>{testing::fixture_mint("A"), testing::fixture_mint("B")};
  log::LogCapture capture;
  auto loaded = load(options);
  ASSERT_TRUE(loaded) << loaded.error().full_message();

  std::vector<std::string> labels;
  for (const auto& pool : loaded->amms) labels.emplace_back(pool->label());
  // Pools appear in the order of the keyed markets; the first fixture market comes first.
  EXPECT_THAT(labels, ElementsAre("Raydium CP", "Token Swap", "StepN", "Meteora DAMM v2"));
  EXPECT_EQ(loaded->amms.front()->key(), raydium_cp.pubkey);  // kept despite its update

  const auto info = capture.messages(LOADER_LOG_TARGET, log::Level::Info);
  // Count traced: 15 fixture markets plus 4 added is 19, the dex selection leaves 18, and dropping
  // the market without an account leaves the 17 keyed markets logged below.
  EXPECT_THAT(info, Contains("Excluded 1 AMMs based on dexes id selection: Exclude({" +
                             program_interfaces::ORCA_V1_PROGRAM_ID.to_base58() + "})"));
  // 15 pool markets and the stake-pool market, which stands without an account.
  EXPECT_THAT(info, Contains("markets len(): 17"));
  // The stake-pool market's empty account has the all-zero owner, which counts as unsupported.
  EXPECT_THAT(
      info, Contains(AllOf(StartsWith("Found 2 not supported markets for owners: {"),
                           HasSubstr(unknown_owner.to_base58()), HasSubstr(Pubkey().to_base58()))));
  EXPECT_THAT(info, Not(Contains(StartsWith("New dexes are disabled"))));
  // 14 fixture pools are built (15 less the excluded one) and the mint filter keeps 4 of them, so
  // 10 are excluded.
  EXPECT_THAT(info, Contains(StartsWith("Excluded 10 AMMs based on filter markets with mints")));
  EXPECT_THAT(info, Contains("Loaded 4 amms from market cache"));
  EXPECT_THAT(info, Contains(R"(AMMS per label loaded: {"Meteora DAMM v2": 1, "Raydium CP": 1, )"
                             R"("StepN": 1, "Token Swap": 1})"));
  // Each market that yields no usable pool is named at warn, and counted per label at the end.
  const auto warn = capture.messages(LOADER_LOG_TARGET, log::Level::Warn);
  // A build failure names the market key first, then its reason.
  EXPECT_THAT(warn,
              Contains(StartsWith("Failed to build amm for " + unreadable.to_base58() + ": ")));
  // The update failure names the pool and, inside its reason, the removed config account.
  EXPECT_THAT(warn,
              Contains(AllOf(StartsWith("Failed to update " + raydium_cp.pubkey.to_base58() + ": "),
                             HasSubstr(config.to_base58()))));
  EXPECT_THAT(warn,
              Contains(R"(Markets per label whose amm could not be built: {"Raydium CP": 1})"));
  EXPECT_THAT(warn, Contains(R"(AMMS per label whose first update failed: {"Raydium CP": 1})"));
  // The loader's target logs nothing at debug in this run.
  EXPECT_THAT(capture.messages(LOADER_LOG_TARGET, log::Level::Debug), IsEmpty());
  // The market without an account leaves no trace in any line at any level.
  for (const auto& line : capture.lines(LOADER_LOG_TARGET)) {
    EXPECT_THAT(line.message, Not(HasSubstr(no_account.to_base58())));
  }
}

// An Include selection with no programs excludes all 15 markets; the load still succeeds, with
// zero pools and an empty count map.
TEST_F(LoadAmmsTest, AnIncludeSelectionWithoutProgramsLoadsNothing) {
  auto options = from_file();
  options.dexes_selection = DexesSelection<Pubkey>::include({});
  log::LogCapture capture;
  auto loaded = load(options);
  ASSERT_TRUE(loaded) << loaded.error().full_message();
  EXPECT_TRUE(loaded->amms.empty());
  EXPECT_THAT(capture.messages(LOADER_LOG_TARGET, log::Level::Info),
              AllOf(Contains("Excluded 15 AMMs based on dexes id selection: Include({})"),
                    Contains("markets len(): 0"), Contains("Loaded 0 amms from market cache"),
                    Contains("AMMS per label loaded: {}")));
}

// Params are collected only for markets that carry them and whose pool is loaded; the second
// fixture market gets a routing group and a lookup-table address.
TEST_F(LoadAmmsTest, MarketParamsOfTheLoadedPoolsAreCollected) {
  MarketFixture fixture = testing::market_fixture();
  const Pubkey table = solana::Pubkey::from_seed_text("kestrom-test:loader:table");
  // The test expects routing group 2 to read back as RoutingGroup::Full.
  fixture.markets[1].params =
      json::parse(R"({"routingGroup":2,"addressLookupTableAddress":")" + table.to_base58() + "\"}")
          .value();
  // The Pump.fun market with its pool's params alone, no routing group.
  const kestrom::testing::PoolAccounts pump = kestrom::testing::PumpFunCurve{}.accounts();
  const auto pump_market = std::find_if(fixture.markets.begin(), fixture.markets.end(),
                                        [&](const Market& m) { return m.pubkey == pump.pool.key; });
  ASSERT_NE(pump_market, fixture.markets.end());
  pump_market->params = pump.pool.params;
  const kestrom::testing::TempFile file("loader_params");
  const std::filesystem::path& path = file.path();
  std::ofstream(path) << testing::markets_json(fixture.markets);
  auto loaded = load(from_file(path));
  ASSERT_TRUE(loaded) << loaded.error().full_message();
  const Pubkey key = fixture.markets[1].pubkey;
  // at() throws if no table was recorded for the key, which fails the test.
  EXPECT_EQ(loaded->market_params.address_lookup_tables.at(key), table);
  EXPECT_EQ(loaded->market_params.routing_groups->get(key), RoutingGroup::Full);
  // Params without a routing group fail the common params: the market is left out of them.
  EXPECT_EQ(loaded->market_params.routing_groups->size(), 1u);
}

// Faults in the market file are fatal: a missing file and a record that fails to parse both fail
// the whole load instead of costing one market.
TEST_F(LoadAmmsTest, FileFaultsFailTheLoad) {
  auto missing = load(from_file(MARKET_DIR / "no-such-file.json"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().full_message(), HasSubstr("Could not open"));

  const kestrom::testing::TempFile file("loader_bad_file");
  const std::filesystem::path& path = file.path();
  // The pubkey string has the wrong length, so the parser reports WrongSize at its position.
  std::ofstream(path) << R"([{"pubkey":"x"}])";
  auto bad = load(from_file(path));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().full_message(), HasSubstr("Parse error: WrongSize at line 1 column 14"));
}

// Each case has the fetcher fail its numbered fetch call, counting from 1: the first is the market
// accounts and the third the accounts the loaded pools update from; both are fatal.
TEST_F(LoadAmmsTest, AFailedFetchOfMarketsOrPoolAccountsFailsTheLoad) {
  // The second fetch is the stake-pool protocols': it costs only the stake-pool routes.
  const std::pair<int, const char*> cases[] = {
      {1, "Could not fetch the markets: RPC client error"},
      {3, "Could not fetch the accounts of the amms: RPC client error"},
  };
  for (const auto& [call, expected] : cases) {
    testing::FailingFetcher fetcher(*fetcher_, call);
    // Runs load_amms directly because load() always uses fetcher_ rather than the failing wrapper.
    auto loaded = run_awaitable(load_amms(from_file(), fetcher));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().full_message(), expected);
  }
}

// The liquid-staking list as published: SPL pool "p" of `mint`, and a Marinade and a reserve
// entry, which add no account to fetch.
std::string lst_list_toml(const Pubkey& mint) {
  // Three list entries; only the first names accounts of its own, the stake pool and validator
  // list of pool p.
  return fmt::format(R"toml([[sanctum_lst_list]]
name = "p"
symbol = "pSOL"
mint = "{}"
decimals = 9
token_program = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"
logo_uri = ""

[sanctum_lst_list.pool]
program = "Spl"
pool = "{}"
validator_list = "{}"

[[sanctum_lst_list]]
name = "Marinade staked SOL (mSOL)"
symbol = "mSOL"
mint = "mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So"
decimals = 9
token_program = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"
logo_uri = ""

[sanctum_lst_list.pool]
program = "Marinade"

[[sanctum_lst_list]]
name = "Wrapped SOL"
symbol = "SOL"
mint = "So11111111111111111111111111111111111111112"
decimals = 9
token_program = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"
logo_uri = ""

[sanctum_lst_list.pool]
program = "ReservePool"
)toml",
                     mint, testing::stake_pool_key("p", "pool"),
                     testing::stake_pool_key("p", "validator-list"));
}

// Adds pool p's stake-pool accounts to the node and serves the published list at /lst.toml from
// it, so the stake-route step reads both over loopback.
class StakePoolRoutesTest : public LoadAmmsTest {
 protected:
  void SetUp() override {
    LoadAmmsTest::SetUp();
    for (auto& [key, account] : testing::stakedex_accounts({{"p", p_mint}}))
      node_->put_account(key, std::move(account));
    node_->put_document("/lst.toml", lst_list_toml(p_mint));
  }

  // The market file with records for the Marinade SOL deposit route and the route from pool p
  // into Unstake.it, the two stand-ins for all the routes a market cache lists.
  LoadAmmsOptions options() {
    // Rewrites the fixture's market file on each call with the fixture markets plus the two route
    // records, then points the list URL at the node.
    std::vector<Market> markets = testing::market_fixture().markets;
    for (const Pubkey& key : {sol_deposit_route, p_to_unstake_it_route})
      markets.push_back({key, STAKE_POOL_PROGRAM_ID, std::nullopt});
    // The file is rewritten on every call, so each case in the loop below reads a fresh list.
    std::ofstream(markets_file_.path()) << testing::markets_json(markets);
    LoadAmmsOptions o = from_file(markets_file_.path());
    o.sanctum_lst_list_url = node_->url() + "/lst.toml";
    return o;
  }

  // The same derived mint is given to the stake-pool accounts and to the published list.
  const Pubkey p_mint = testing::stake_pool_key("p", "mint");
  // Route keys are derived with the same helpers the routes key themselves by, so build_pools
  // finds these two among the listed markets.
  const Pubkey sol_deposit_route =
      pools::stakedex::route_key_single(pools::marinade::MARINADE_STATE);
  const Pubkey p_to_unstake_it_route = pools::stakedex::route_key_pair(
      testing::stake_pool_key("p", "pool"), pools::unstake_it::UNSTAKE_IT_POOL);

  // One temporary market file per fixture, reused by every options() call.
  kestrom::testing::TempFile markets_file_{"loader_stake_routes"};
};

// Of the 7 routes built from the list, only the 2 named in the market file survive, and they
// follow the 15 file pools.
TEST_F(StakePoolRoutesTest, TheRoutesTheMarketsNameAreBuiltFromTheListAndTheFetchedAccounts) {
  log::LogCapture capture;
  auto loaded = load(options());
  ASSERT_TRUE(loaded) << loaded.error().full_message();
  // The list gives seven routes: Marinade's SOL deposit, pool p's SOL route and five pair routes.
  EXPECT_THAT(capture.messages(LOADER_LOG_TARGET, log::Level::Warn),
              ElementsAre("Stakedex AMMs where not found in the cache, 2 out of 7"));
  EXPECT_EQ(loaded->amms_per_label.at("Sanctum"), 2u);
  ASSERT_EQ(loaded->amms.size(), FILE_LABELS.size() + 2);
  // Pools come first and routes after them, so index FILE_LABELS.size() is the first route.
  const amm::Amm& deposit = *loaded->amms[FILE_LABELS.size()];
  const amm::Amm& pair = *loaded->amms.back();
  EXPECT_EQ(deposit.key(), sol_deposit_route);
  EXPECT_EQ(pair.key(), p_to_unstake_it_route);
  EXPECT_EQ(pair.get_reserve_mints(), (std::vector<Pubkey>{p_mint, solana::WSOL_MINT}));
  EXPECT_EQ(pair.dependent_programs().front(),
            std::make_pair(testing::SPL_STAKE_POOL_PROGRAM_ID, std::string("p stake pool")));

  // Both were updated from the node's accounts: they quote. 1 mSOL is worth 1.1 SOL.
  const auto minted = deposit.quote({.amount = 1'100'000'000,
                                     .input_mint = solana::WSOL_MINT,
                                     .output_mint = pools::marinade::MSOL_MINT});
  ASSERT_TRUE(minted) << minted.error().message();
  EXPECT_EQ(minted->out_amount, 1'000'000'000u);
  // Nine tokens of pool p must give more than 9 and less than 10 SOL.
  const auto unstaked =
      pair.quote({.amount = 9'000'000'000, .input_mint = p_mint, .output_mint = solana::WSOL_MINT});
  ASSERT_TRUE(unstaked) << unstaked.error().message();
  EXPECT_GT(unstaked->out_amount, 9'000'000'000u);
  EXPECT_LT(unstaked->out_amount, 10'000'000'000u);
}

// Each case breaks one input of the stake-route step; the load must still succeed, losing only
// routes or falling back to the compiled-in list.
TEST_F(StakePoolRoutesTest, FailuresCostTheRoutesOrTheListButNeverTheLoad) {
  const std::string fallback =
      "Failed to load remote Sanctum LST LIST, use embedded list as fallback: ";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int failing_fetch;  // 0: none
    std::vector<std::string> warnings;
    std::size_t routes;
  };
  // Route counts: a missing fixed account or a failed second fetch leaves no routes, while a bad
  // published list falls back to the compiled-in list, which yields one listed route.
  const Case cases[] = {
      {"a fixed protocol's account is missing",
       [&] { node_->remove_account(pools::marinade::MARINADE_STATE); },
       0,
       {"Could not initialize stakedex AMMs, LST liquidity will be impacted: Errors while "
        "initializing Stakedex: [Missing account 8szGkuLTAux9XMgZ2vtY39jVSowEcpBfFfD8hXSEqdGC]"},
       0},
      {"the protocols' accounts cannot be fetched",
       [] {},
       2,
       {"Could not initialize stakedex AMMs, LST liquidity will be impacted: RPC client error"},
       0},
      // The compiled-in list holds no pool p: of its three fixed routes one is listed.
      {"the published list answers an error",
       [&] { node_->inject_fault("GET", NodeFault::http_error(500)); },
       0,
       {fallback + "HTTP status 500 from {node}/...",
        "Stakedex AMMs where not found in the cache, 1 out of 3"},
       1},
      {"the published list is not a list",
       [&] { node_->put_document("/lst.toml", "<html>"); },
       0,
       {fallback + "Error while parsing root table: expected keys, tables, whitespace or "
                   "comments, saw '<' at line 1 column 1",
        "Stakedex AMMs where not found in the cache, 1 out of 3"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Re-running SetUp replaces node_ and fetcher_, so each case starts from untouched accounts
    // and documents.
    SetUp();  // a fresh node holding every account
    c.arrange();
    const LoadAmmsOptions o = options();
    log::LogCapture capture;
    Result<LoadedAmms> loaded = Result<LoadedAmms>(fail("not run"));
    if (c.failing_fetch != 0) {
      // The wrapper lives only in this block, and the load has finished before it is destroyed.
      testing::FailingFetcher fetcher(*fetcher_, c.failing_fetch);
      loaded = run_awaitable(load_amms(o, fetcher));
    } else {
      loaded = load(o);
    }
    ASSERT_TRUE(loaded) << loaded.error().full_message();
    std::vector<std::string> warnings = c.warnings;
    // The node's URL is known only at run time, so "{node}" in an expected warning is replaced by
    // it; 6 is the length of "{node}".
    for (auto& w : warnings)
      if (const auto at = w.find("{node}"); at != std::string::npos) w.replace(at, 6, node_->url());
    EXPECT_EQ(capture.messages(LOADER_LOG_TARGET, log::Level::Warn), warnings);
    const auto sanctum = loaded->amms_per_label.find("Sanctum");
    // A case with no routes has no Sanctum entry at all, read as 0.
    EXPECT_EQ(sanctum == loaded->amms_per_label.end() ? 0 : sanctum->second, c.routes);
    EXPECT_EQ(loaded->amms.size(), FILE_LABELS.size() + c.routes);
  }
}

// The cache URL carries a path and query that must never appear in errors. One load with a long
// limit succeeds; then each failing case loads with a 300 ms limit.
TEST_F(LoadAmmsTest, ARemoteCacheIsFetchedWithATimeLimitAndItsStatusChecked) {
  const std::string url = node_->url() + "/markets?v=4&key=SECRET";
  node_->put_document("/markets", file_text(MARKET_DIR / "markets.json"));
  auto loaded = load(from({MarketCacheKind::Remote{url, 300'000ms}}));
  ASSERT_TRUE(loaded) << loaded.error().full_message();
  EXPECT_EQ(loaded->amms_per_label, FILE_LABELS);
  EXPECT_FALSE(loaded->latest_routing_updated_at);

  // The redacted form: the node's base URL with "/..." in place of the path and query.
  const std::string shown = node_->url() + "/...";
  struct Case {
    const char* name;
    std::optional<NodeFault> fault;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"status 500", NodeFault::http_error(500), "",
       "Could not fetch markets from the market cache " + shown + ": HTTP status 500 from " +
           shown},
      {"never answers", NodeFault::delayed(60s), "",
       "Could not fetch markets from the market cache " + shown},
      {"not a list", std::nullopt, "<html>busy</html>",
       "Could not decode the markets of the market cache " + shown +
           ": expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) node_->inject_fault("GET", *c.fault);
    if (!c.body.empty()) node_->put_document("/markets", c.body);
    auto failed = load(from({MarketCacheKind::Remote{url, 300ms}}));
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().full_message(), StartsWith(c.expected));
    // Neither the query value nor the path may leak into the error message.
    EXPECT_THAT(failed.error().full_message(), Not(HasSubstr("SECRET")));
    EXPECT_THAT(failed.error().full_message(), Not(HasSubstr("markets?")));
  }
}

// Copies the key's raw bytes into a string, the form the service message's address and owner
// fields are set from.
std::string raw(const Pubkey& key) {
  return std::string(reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size());
}

// A scripted service reply with four valid markets and one with a bad address; the loader must
// take the latest routing-update time and the routing groups from it.
TEST_F(LoadAmmsTest, TheMarketServiceGivesMarketsAndTheLatestRoutingUpdate) {
  testing::FakeMarketServer server;
  const int port = server.start();
  ASSERT_NE(port, 0);
  const MarketFixture fixture = testing::market_fixture();
  orvane::GetMarketsResponse reply;
  // Ordered by seconds, then nanos, {300, 1} is the latest, later than {200, 9} and than {100, 5};
  // its duplicate changes nothing.
  const std::pair<std::int64_t, std::int32_t> times[] = {{100, 5}, {300, 1}, {300, 1}, {200, 9}};
  for (std::size_t i = 0; i < 4; ++i) {
    orvane::Market& m = *reply.add_markets();
    m.set_address(raw(fixture.markets[i].pubkey));
    m.set_owner(raw(fixture.markets[i].owner));
    m.set_routing_group(i == 0 ? 2 : 1);
    m.mutable_routing_updated_at()->set_seconds(times[i].first);
    m.mutable_routing_updated_at()->set_nanos(times[i].second);
  }
  orvane::Market& bad = *reply.add_markets();
  // A five-byte address cannot become a key: the client logs one error and skips it, so four
  // markets reach the loader.
  bad.set_address("short");
  bad.set_owner(raw(fixture.markets[0].owner));
  server.script_poll(reply);

  log::LogCapture capture;
  auto loaded = load(from({MarketCacheKind::Orvane{fmt::format("http://127.0.0.1:{}", port), {}}}));
  ASSERT_TRUE(loaded) << loaded.error().full_message();
  ASSERT_EQ(loaded->amms.size(), 4u);
  using RoutingUpdate = std::optional<std::optional<ServiceTimestamp>>;
  EXPECT_EQ(loaded->latest_routing_updated_at, RoutingUpdate(ServiceTimestamp{300, 1}));
  EXPECT_EQ(loaded->market_params.routing_groups->get(fixture.markets[0].pubkey),
            RoutingGroup::Full);
  // The loader made exactly one poll, and its recorded request value is empty.
  EXPECT_THAT(server.poll_requests(), ElementsAre(std::nullopt));

  const auto lines = capture.messages(ORVANE_CLIENT_LOG_TARGET);
  // Exactly three lines in order: the start, the conversion error, and the fetched count with its
  // duration.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Fetching markets from orvane server...");
  EXPECT_EQ(lines[1], "Could not convert market: could not convert slice to array");
  EXPECT_THAT(lines[2], StartsWith("Fetched 4 markets from orvane server in "));
  EXPECT_EQ(capture.messages(ORVANE_CLIENT_LOG_TARGET, log::Level::Error).size(), 1u);

  // A reply without any routing-update time gives none, which is not "not applicable".
  orvane::GetMarketsResponse untimed;
  untimed.add_markets()->CopyFrom(reply.markets(1));
  untimed.mutable_markets(0)->clear_routing_updated_at();
  server.script_poll(untimed);
  loaded = load(from({MarketCacheKind::Orvane{fmt::format("http://127.0.0.1:{}", port), {}}}));
  ASSERT_TRUE(loaded) << loaded.error().full_message();
  // std::in_place sets the outer optional with an empty inner one: a service answer without times,
  // unlike a file or remote cache, which leaves the outer one empty.
  EXPECT_EQ(loaded->latest_routing_updated_at, RoutingUpdate(std::in_place));

  // A gRPC error status fails the load with its code and message.
  server.script_poll(grpc::Status(grpc::StatusCode::INTERNAL, "broken"));
  auto failed = load(from({MarketCacheKind::Orvane{fmt::format("http://127.0.0.1:{}", port), {}}}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_message(), "Failed to get markets from orvane: INTERNAL: broken");
}

}  // namespace
}  // namespace kestrom::core
