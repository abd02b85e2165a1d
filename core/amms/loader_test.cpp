/*
 * Tests several loader steps one at a time: counting the accounts whose owner has no pool builder,
 * the mint filter, collecting market params, and converting UI accounts. Pools come from
 * `pools_with_mints`, whose `MintListAmm` reports any chosen reserve mints. Log lines are captured
 * under the loader's target and checked by level and text. `capture.clear()` separates the cases
 * inside one test.
 */
#include "core/amms/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "core/amms/registry.h"
#include "core/testing/test_amm.h"
#include "json/parse.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;
using testing::key;
using testing::TestAmm;
using testing::TestAmmConfig;

// Only the key and the owner are set; the account data stays default.
KeyedAccount account_owned_by(std::string_view name, const Pubkey& owner) {
  KeyedAccount keyed;
  keyed.key = key(name);
  keyed.account.owner = owner;
  return keyed;
}

TEST(Loader, CountsUnsupportedOwnersOnceEachAndSkipsTheStakePoolProgram) {
  log::LogCapture capture;
  AmmContext context;
  const Pubkey unknown = key("unknown-program");
  // Two accounts share one unknown owner, so the count is 2 while the owner set names it once. The
  // stake-pool account is neither built nor counted.
  auto amms = amms_from_keyed_accounts({account_owned_by("m1", unknown),
                                        account_owned_by("m2", unknown),
                                        account_owned_by("m3", STAKE_POOL_PROGRAM_ID)},
                                       context);
  EXPECT_TRUE(amms.empty());
  // The summary is logged at Info level.
  EXPECT_THAT(capture.messages(LOADER_LOG_TARGET, log::Level::Info),
              ElementsAre("Found 2 not supported markets for owners: {" + unknown.to_base58() + "}"));

  capture.clear();
  // The summary line is still written when nothing is unsupported, with a count of 0 and an empty
  // owner set.
  amms_from_keyed_accounts({account_owned_by("m3", STAKE_POOL_PROGRAM_ID)}, context);
  EXPECT_THAT(capture.messages(LOADER_LOG_TARGET),
              ElementsAre("Found 0 not supported markets for owners: {}"));
}

// A test pool trading any list of mints.
class MintListAmm final : public TestAmm {
 public:
  // Only the reserve mints are overridden; everything else comes from `TestAmm`.
  MintListAmm(TestAmmConfig config, std::vector<Pubkey> mints)
      : TestAmm(std::move(config)), mints_(std::move(mints)) {}
  std::vector<Pubkey> get_reserve_mints() const override { return mints_; }

 private:
  std::vector<Pubkey> mints_;
};

std::vector<amm::AmmPtr> pools_with_mints(const std::vector<std::vector<Pubkey>>& mint_lists) {
  std::vector<amm::AmmPtr> amms;
  int i = 0;
  for (const auto& mints : mint_lists) {
    TestAmmConfig config;
    // Keys follow list order (pool-0, pool-1, …), so a test can name a pool by its index.
    config.key = key("pool-" + std::to_string(i++));
    amms.push_back(std::make_unique<MintListAmm>(config, mints));
  }
  return amms;
}

TEST(Loader, MintFilterKeepsPoolsWithTwoListedMints) {
  const Pubkey a = key("A"), b = key("B"), c = key("C");
  log::LogCapture capture;
  // With {A, B} allowed: {A, C} has one listed mint, {C, A, B} has two, {A} has one, {C, B} has
  // one and {} has none. Only pool-1 stays, and 4 are reported excluded.
  auto amms = pools_with_mints({{a, c}, {c, a, b}, {a}, {c, b}, {}});
  filter_amms_by_mints(amms, std::unordered_set<Pubkey>{a, b});
  ASSERT_EQ(amms.size(), 1u);
  EXPECT_EQ(amms[0]->key(), key("pool-1"));
  auto lines = capture.messages(LOADER_LOG_TARGET, log::Level::Info);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("Excluded 4 AMMs based on filter markets with mints: {"));

  capture.clear();
  auto unfiltered = pools_with_mints({{a, c}});
  // Without a mint set, the list is untouched and no line is logged.
  filter_amms_by_mints(unfiltered, std::nullopt);
  EXPECT_EQ(unfiltered.size(), 1u);
  EXPECT_TRUE(capture.messages(LOADER_LOG_TARGET).empty());

  // Even when no pool is removed, the filter logs "Excluded 0".
  filter_amms_by_mints(unfiltered, std::unordered_set<Pubkey>{a, c});
  EXPECT_EQ(unfiltered.size(), 1u);
  EXPECT_THAT(capture.messages(LOADER_LOG_TARGET),
              ElementsAre(::testing::StartsWith("Excluded 0 AMMs")));
}

TEST(Loader, MarketParamsGiveGroupsAndTablesAndLogBadParams) {
  // pool-0 and pool-1 get routing groups 2 and 1, expected as Full and Simple. pool-2's params are
  // a JSON string and fail to parse. pool-3 has no record, so it is skipped without a log line.
  auto amms = pools_with_mints({{key("A"), key("B")}, {key("A"), key("C")}, {key("B"), key("C")},
                                {key("C"), key("D")}});
  const Pubkey table = key("lookup-table");
  std::unordered_map<Pubkey, Market> markets;
  markets[key("pool-0")] = Market{key("pool-0"), key("owner"), json::parse(R"({"routingGroup": 2})").value()};
  markets[key("pool-1")] =
      Market{key("pool-1"), key("owner"),
             json::parse(R"({"routingGroup": 1, "addressLookupTableAddress": ")" + table.to_base58() + "\"}").value()};
  markets[key("pool-2")] = Market{key("pool-2"), key("owner"), json::parse(R"("text")").value()};
  // pool-3 has no market record.

  log::LogCapture capture;
  auto params = collect_amm_market_params(amms, markets);
  EXPECT_EQ(params.routing_groups->size(), 2u);
  EXPECT_EQ(params.routing_groups->get(key("pool-0")), RoutingGroup::Full);
  EXPECT_EQ(params.routing_groups->get(key("pool-1")), RoutingGroup::Simple);
  ASSERT_EQ(params.address_lookup_tables.size(), 1u);
  EXPECT_EQ(params.address_lookup_tables.at(key("pool-1")), table);
  // Only the unparsable record logs an error, and that line names its pool's key.
  EXPECT_THAT(capture.messages(LOADER_LOG_TARGET, log::Level::Error),
              ElementsAre("Could not parse params: invalid type: string \"text\", expected struct Params for amm " +
                          key("pool-2").to_base58()));
}

TEST(Loader, KeyedUiAccountsConvertInOrderOrFailWhole) {
  auto ui = [](std::string_view name) {
    amm::KeyedUiAccount account;
    account.pubkey = key(name).to_base58();
    account.account.owner = solana::SYSTEM_PROGRAM_ID.to_base58();
    // Empty base64 data converts without error.
    account.account.data = {amm::UiAccountData::Form::Binary, "", "base64"};
    return account;
  };
  auto ok = keyed_accounts_from_keyed_ui_accounts({ui("a"), ui("b")});
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].key, key("b"));

  auto bad = ui("c");
  // A "jsonParsed" encoding fails the conversion of the whole list, and the error names the
  // failing key c.
  bad.account.data.encoding = "jsonParsed";
  auto failed = keyed_accounts_from_keyed_ui_accounts({ui("a"), bad, ui("b")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Failed to decode ui_account for " + key("c").to_base58());
}

}  // namespace
}  // namespace kestrom::core
