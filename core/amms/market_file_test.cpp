// The committed test market file (core/testdata/markets/) against the pools it is made from:
// KESTROM_WRITE_TESTDATA=1 rewrites it after a fixture changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "amm-interface/keyed_ui_account_json.h"
#include "core/amms/registry.h"
#include "core/testing/clock_account.h"
#include "core/testing/market_file.h"
#include "solana/program_ids.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

const std::filesystem::path MARKET_DIR = std::filesystem::path(KESTROM_TESTDATA_DIR) / "markets";

TEST(MarketFile, TheCommittedFilesAreThoseOfThePoolFixtures) {
  const auto fixture = testing::market_fixture();
  const std::pair<std::string, std::string> files[] = {
      {"markets.json", testing::markets_json(fixture.markets)},
      {"accounts.json", testing::accounts_json(fixture.accounts)},
      // The Clock sysvar at its defaults, which start-up fetches first.
      {"clock.json", testing::accounts_json({{solana::SYSVAR_CLOCK_ID, testing::clock_account()}})},
  };
  for (const auto& [name, text] : files) {
    if (std::getenv("KESTROM_WRITE_TESTDATA") != nullptr) {
      std::filesystem::create_directories(MARKET_DIR);
      std::ofstream(MARKET_DIR / name, std::ios::binary) << text;
    }
    auto committed = read_text_file(MARKET_DIR / name);
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_TRUE(*committed == text) << name << " differs from the fixtures";
  }

  // Both read back: the markets with their readers, the accounts as the node double reads them.
  auto markets = read_markets_file(MARKET_DIR / "markets.json");
  ASSERT_TRUE(markets) << markets.error().message();
  EXPECT_EQ(*markets, fixture.markets);
  auto accounts = solana::rpc::testing::read_keyed_accounts(files[1].second);
  ASSERT_TRUE(accounts) << accounts.error().message();
  EXPECT_EQ(accounts->size(), fixture.accounts.size());
  for (const auto& [key, account] : *accounts) EXPECT_EQ(account, fixture.accounts.at(key));
}

TEST(MarketFile, EveryMarketIsADistinctSupportedKindThatUpdates) {
  const auto fixture = testing::market_fixture();
  std::set<std::string> labels;
  for (const auto& market : fixture.markets) {
    const amm::KeyedAccount keyed{market.pubkey, fixture.accounts.at(market.pubkey), market.params};
    auto pool = amm_from_keyed_account(keyed, {});
    ASSERT_TRUE(pool && *pool) << market.pubkey.to_base58();
    labels.emplace((*pool)->label());
    auto updated = (*pool)->update(fixture.accounts);
    EXPECT_TRUE(updated) << (*pool)->label() << ": " << updated.error().message();
  }
  EXPECT_EQ(labels.size(), fixture.markets.size());
}

}  // namespace
}  // namespace kestrom::core
