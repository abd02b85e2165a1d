/*
 * Tests the market conversions by building messages with valid address and owner keys and varying
 * one field at a time. They cover which fields each form keeps, how routing groups map, how params
 * are rewritten for the loader, that the loader's params read back through read_params, and the
 * exact error text for bad key lengths and bad JSON. Where both conversions apply to a case, both
 * are checked against the same message.
 */
#include "core/market_data/conversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "core/amms/params.h"
#include "json/parse.h"
#include "json/write.h"
#include "protos/orvane.pb.h"

namespace kestrom::core {
namespace {

using solana::Pubkey;

const Pubkey kAddress = Pubkey::from_seed_text("market");
const Pubkey kOwner = Pubkey::from_seed_text("owner");
const Pubkey kTable = Pubkey::from_seed_text("table");

// The key's raw bytes as a string, the form that protobuf bytes fields take.
std::string raw(const Pubkey& key) {
  return std::string(reinterpret_cast<const char*>(key.bytes().data()), Pubkey::kBytes);
}

// Address and owner are always valid keys; params is set only when given, and the group defaults
// to 0.
orvane::Market message(std::optional<std::string> params = std::nullopt, int group = 0) {
  orvane::Market m;
  m.set_address(raw(kAddress));
  m.set_owner(raw(kOwner));
  if (params) m.set_params(*params);
  m.set_routing_group(group);
  return m;
}

// Yields "(failed)" for a failed conversion or missing params, so a comparison never dereferences
// nothing.
std::string params_text(const Result<Market>& market) {
  return market && market->params ? json::to_string(*market->params) : "(failed)";
}

TEST(MarketFromProto, CarriesEveryField) {
  orvane::Market m = message(R"({"a": [1, 2]})", 2);
  m.set_address_lookup_table(raw(kTable));
  // The account field is set only to show that neither conversion carries it.
  m.set_account("ignored");
  m.mutable_routing_updated_at()->set_seconds(1'700'000'000);
  m.mutable_routing_updated_at()->set_nanos(5);

  const auto market = market_from_proto(std::move(m));
  ASSERT_TRUE(market) << market.error().message();
  // Group 2 arrives as RoutingGroup::Full, and the params compare equal after parsing despite the
  // different spacing.
  const ServiceMarket expected{ServiceTimestamp{1'700'000'000, 5}, kAddress, kOwner,
                               *json::parse(R"({"a":[1,2]})"),     kTable,   RoutingGroup::Full};
  EXPECT_EQ(*market, expected);

  // Nothing optional sent: nothing optional kept.
  const auto bare = market_from_proto(message());
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (ServiceMarket{std::nullopt, kAddress, kOwner, std::nullopt, std::nullopt,
                                  RoutingGroup::NotUsed}));
}

// 0 maps to NotUsed as well, like 4, 7, -1 and INT_MIN; only 1 through 3 name a real group.
TEST(MarketFromProto, RoutingGroupsOutsideZeroToThreeBecomeNotUsed) {
  const struct {
    int sent;
    RoutingGroup kept;
  } cases[] = {{0, RoutingGroup::NotUsed},
               {1, RoutingGroup::Simple},
               {3, RoutingGroup::FullLiquidIntermediate},
               {4, RoutingGroup::NotUsed},
               {7, RoutingGroup::NotUsed},
               {-1, RoutingGroup::NotUsed},
               {INT_MIN, RoutingGroup::NotUsed}};
  for (const auto& c : cases) {
    const auto market = market_from_proto(message(std::nullopt, c.sent));
    ASSERT_TRUE(market);
    EXPECT_EQ(market->routing_group, c.kept) << c.sent;
  }
}

TEST(CacheMarketFromProto, MovesGroupAndLookupTableIntoParams) {
  const auto table = kTable.to_base58();
  const struct {
    const char* name;
    std::optional<std::string> params;
    int group;
    bool with_table;
    std::string expected;
  } cases[] = {
      {"empty object, table, group 2", "{}", 2, true,
       R"({"routingGroup":2,"addressLookupTableAddress":")" + table + "\"}"},
      {"absent params", std::nullopt, 1, false, R"({"routingGroup":1})"},
      {"absent params, table", std::nullopt, 0, true,
       R"({"routingGroup":0,"addressLookupTableAddress":")" + table + "\"}"},
      {"negative group written as it is", "{}", -1, false, R"({"routingGroup":-1})"},
      {"group above 3 written as it is", "{}", 9, false, R"({"routingGroup":9})"},
      {"values already there are replaced, repeats dropped",
       R"({"routingGroup":"x","k":1,"addressLookupTableAddress":5,"routingGroup":3})", 2, true,
       R"({"routingGroup":2,"k":1,"addressLookupTableAddress":")" + table + "\"}"},
      {"array passes unchanged", "[1, {}]", 2, true, "[1,{}]"},
      {"number passes unchanged", " 12 ", 2, false, "12"},
      {"null passes unchanged", "null", 2, false, "null"},
  };
  // Params are compared as serialized text, so member order counts. With "{}" input, routingGroup
  // comes before the table because it is added first. In the replace case the existing positions
  // are kept and the repeat is dropped.
  for (const auto& c : cases) {
    orvane::Market m = message(c.params, c.group);
    if (c.with_table) m.set_address_lookup_table(raw(kTable));
    const auto market = cache_market_from_proto(std::move(m));
    ASSERT_TRUE(market) << c.name << ": " << market.error().message();
    EXPECT_EQ(market->pubkey, kAddress) << c.name;
    EXPECT_EQ(market->owner, kOwner) << c.name;
    EXPECT_EQ(params_text(market), c.expected) << c.name;
  }
}

// The params written for the loader read back as the pool's market params.
TEST(CacheMarketFromProto, ParamsReadBackAsMarketParams) {
  orvane::Market m = message(R"({"other": true})", 3);
  m.set_address_lookup_table(raw(kTable));
  const auto market = cache_market_from_proto(std::move(m));
  ASSERT_TRUE(market);
  // read_params reads group 3 back as FullLiquidIntermediate and the base58 text back as the table
  // key.
  const auto params = read_params(*market->params);
  ASSERT_TRUE(params) << params.error().message();
  EXPECT_EQ(params->routing_group, RoutingGroup::FullLiquidIntermediate);
  EXPECT_EQ(params->address_lookup_table_address, kTable);
}

TEST(MarketConversions, Failures) {
  // 31 and 33 bytes sit on either side of the accepted length.
  const std::string short_key(31, '\x01');
  const std::string long_key(33, '\x01');
  const std::string slice_error = "could not convert slice to array";
  // The prefix the loader form puts before the parser's message.
  const auto array_error = "Error deserializing params for " + kAddress.to_base58() + ": ";

  struct Case {
    const char* name;
    orvane::Market market;
    std::string service_error;  // empty: converts
    std::string cache_error;    // empty: converts
  };
  std::vector<Case> cases;
  // Each bad length is tried on address, owner and table, with object, absent and array params.
  for (const auto& bad : {short_key, long_key}) {
    Case address{"address", message("{}"), slice_error, slice_error};
    address.market.set_address(bad);
    cases.push_back(address);
    Case owner{"owner", message("{}"), slice_error, slice_error};
    owner.market.set_owner(bad);
    cases.push_back(owner);
    Case table{"table with object params", message("{}"), slice_error, slice_error};
    table.market.set_address_lookup_table(bad);
    cases.push_back(table);
    Case table_absent_params{"table without params", message(), slice_error, slice_error};
    table_absent_params.market.set_address_lookup_table(bad);
    cases.push_back(table_absent_params);
    // Params that are no object never make the lookup table looked at for the loader.
    Case table_array{"table with array params", message("[]"), slice_error, ""};
    table_array.market.set_address_lookup_table(bad);
    cases.push_back(table_array);
  }
  // The service form reports the parser's bare message, while the loader form adds the address
  // prefix; "{} x" fails at column 4 and empty text at column 0.
  cases.push_back({"object followed by a letter", message("{} x"),
                   "trailing characters at line 1 column 4",
                   array_error + "trailing characters at line 1 column 4"});
  cases.push_back({"no JSON", message(""), "EOF while parsing a value at line 1 column 0",
                   array_error + "EOF while parsing a value at line 1 column 0"});

  for (auto& c : cases) {
    // Each conversion consumes its message, so the service form gets a copy and the loader form
    // takes the original.
    orvane::Market copy = c.market;
    const auto service = market_from_proto(std::move(copy));
    // An empty expected error means the conversion must succeed.
    if (c.service_error.empty()) {
      EXPECT_TRUE(service) << c.name;
    } else {
      ASSERT_FALSE(service) << c.name;
      EXPECT_EQ(service.error().message(), c.service_error) << c.name;
    }
    const auto cache = cache_market_from_proto(std::move(c.market));
    if (c.cache_error.empty()) {
      EXPECT_TRUE(cache) << c.name;
    } else {
      ASSERT_FALSE(cache) << c.name;
      EXPECT_EQ(cache.error().message(), c.cache_error) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrom::core
