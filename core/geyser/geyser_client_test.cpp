/*
 * Tests the geyser client helpers. It checks which header values are accepted, and that bad
 * endpoints or tokens fail with the configuration error without the token appearing in any
 * message. It also checks that valid settings succeed without connecting, and the exact contents
 * of the subscribe and ping requests.
 */
#include "core/geyser/geyser_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protos/geyser.pb.h"

namespace kestrom::core {
namespace {

TEST(GeyserClient, HeaderValuesArePrintableAsciiOnly) {
  EXPECT_TRUE(is_valid_header_value(""));
  EXPECT_TRUE(is_valid_header_value(" token-~!"));
  // Building the string with a length of 4 keeps the embedded NUL, which a plain literal would cut
  // off.
  for (const std::string& bad : std::vector<std::string>{"a\nb", "tab\t", std::string("nul\0", 4),
                                                         "caf\xc3\xa9", "del\x7f"}) {
    EXPECT_FALSE(is_valid_header_value(bad)) << bad;
  }
}

TEST(GeyserClient, UnusableSettingsAreAConfigurationErrorThatNeverShowsTheToken) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> token;
  };
  for (const Case& c : {Case{"not a uri", std::nullopt}, Case{"ftp://host:1", std::nullopt},
                        Case{"http://127.0.0.1:1", std::string("secret\nvalue")}}) {
    auto client = connect_geyser_client(c.endpoint, c.token, CompressionEncoding::Gzip);
    ASSERT_FALSE(client) << c.endpoint;
    EXPECT_EQ(client.error().message(), INVALID_GEYSER_CONFIGURATION);
    EXPECT_THAT(client.error().full_message(), ::testing::Not(::testing::HasSubstr("secret")));
  }
  // Nothing listens on port 1, so success here shows that connect_geyser_client does no network
  // I/O.
  auto lazy = connect_geyser_client("http://127.0.0.1:1", "good token", CompressionEncoding::Zstd);
  ASSERT_TRUE(lazy);  // nothing is connected before the first call
  EXPECT_EQ(lazy->x_token, "good token");
}

TEST(GeyserClient, SubscriptionRequestsCarryOnlyTheTwoFilters) {
  // Duplicate keys are kept, in order. The result is compared byte for byte with a request built
  // by hand.
  auto request = build_subscribe_request({"A", "B", "A"});
  geyser::SubscribeRequest expected;
  auto& client = (*expected.mutable_accounts())["client"];
  for (const char* key : {"A", "B", "A"}) client.add_account(key);
  (*expected.mutable_slots())["client2"];
  EXPECT_EQ(request.SerializeAsString(), expected.SerializeAsString());

  // An empty account list would match every account: the entry is left out.
  auto slots_only = build_subscribe_request({});
  EXPECT_TRUE(slots_only.accounts().empty());
  ASSERT_EQ(slots_only.slots().size(), 1u);
  // The slot filter carries no options, and the request carries no commitment and no ping.
  EXPECT_FALSE(slots_only.slots().at("client2").has_filter_by_commitment());
  EXPECT_FALSE(slots_only.slots().at("client2").has_interslot_updates());
  EXPECT_FALSE(slots_only.has_commitment());
  EXPECT_FALSE(slots_only.has_ping());

  auto ping = ping_request();
  EXPECT_TRUE(ping.accounts().empty());
  EXPECT_TRUE(ping.slots().empty());
  EXPECT_EQ(ping.ping().id(), 1);
}

}  // namespace
}  // namespace kestrom::core
