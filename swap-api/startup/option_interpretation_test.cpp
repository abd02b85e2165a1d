#include "swap-api/startup/option_interpretation.h"

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

const std::string KEY_A = "11111111111111111111111111111111";
const std::string KEY_B = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";

TEST(ResolveMarketCacheKind, EachModeTakesTheTextUnchanged) {
  auto file = resolve_market_cache_kind("https://x/markets", MarketMode::File);
  ASSERT_TRUE(file);
  EXPECT_EQ(std::get<core::MarketCacheKind::File>(file->source).path, "https://x/markets");
  auto remote = resolve_market_cache_kind("anything", MarketMode::Remote);
  ASSERT_TRUE(remote);
  EXPECT_EQ(std::get<core::MarketCacheKind::Remote>(remote->source).url, "anything");
  auto orvane = resolve_market_cache_kind("http://127.0.0.1:1", MarketMode::Orvane);
  ASSERT_TRUE(orvane);
  EXPECT_EQ(std::get<core::MarketCacheKind::Orvane>(orvane->source).url, "http://127.0.0.1:1");

  const std::pair<MarketMode, std::string> missing[] = {
      {MarketMode::File, "Market mode file but no market cache path specified"},
      {MarketMode::Remote, "Market mode remote but no market cache address specified"},
      {MarketMode::Orvane, "Market mode orvane but no market cache address specified"},
  };
  for (const auto& [mode, message] : missing) {
    auto kind = resolve_market_cache_kind(std::nullopt, mode);
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().message(), message);
  }
}

TEST(ResolveMarketCacheKind, TheDebugTextHidesAnAddressBeyondItsHost) {
  core::MarketCacheKind remote{
      core::MarketCacheKind::Remote{"https://u:secret@cache.example:8443/k/KEY/markets?v=4&t=1"}};
  EXPECT_EQ(debug_text(remote), "Remote { url: \"https://cache.example:8443\" }");
  core::MarketCacheKind orvane{core::MarketCacheKind::Orvane{"http://10.0.0.1:7000"}};
  EXPECT_EQ(debug_text(orvane), "Orvane { url: \"http://10.0.0.1:7000\" }");
  core::MarketCacheKind file{core::MarketCacheKind::File{"dir/\"m\".json"}};
  EXPECT_EQ(debug_text(file), "File { path: \"dir/\\\"m\\\".json\" }");
}

TEST(YellowstoneGrpcConfig, CompressionIsCheckedOnlyWithAnEndpoint) {
  Config config;
  config.yellowstone_grpc_compression_encoding = "ZSTD";
  auto none = yellowstone_grpc_config(config);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  config.yellowstone_grpc_endpoint = "http://geyser";
  for (const std::string bad : {"ZSTD", " gzip", ""}) {
    config.yellowstone_grpc_compression_encoding = bad;
    auto result = yellowstone_grpc_config(config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Invalid Yellowstone Grpc compression encoding: " + bad);
  }
  config.yellowstone_grpc_compression_encoding = "zstd";
  auto zstd = yellowstone_grpc_config(config);
  ASSERT_TRUE(zstd && *zstd);
  EXPECT_EQ((*zstd)->compression_encoding, CompressionEncoding::Zstd);
  EXPECT_EQ((*zstd)->endpoint, "http://geyser");
  EXPECT_FALSE((*zstd)->x_token);
}

TEST(YellowstoneGrpcConfig, AnEndpointOrTokenTheStreamsCannotUseFailsStartUp) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> x_token;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {"127.0.0.1:10000", std::nullopt,
       "the endpoint is not an http:// or https:// address with a host"},
      {"grpc://geyser:10000", std::nullopt,
       "the endpoint is not an http:// or https:// address with a host"},
      {"http://", std::nullopt, "the endpoint is not an http:// or https:// address with a host"},
      {"http://geyser:10000", std::string("secret\nline"),
       "the x-token is not a valid header value"},
      {"https://geyser.example/some/path", std::string("secret-token"), ""},
      {"http://127.0.0.1:10000", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Config config;
    config.yellowstone_grpc_endpoint = c.endpoint;
    config.yellowstone_grpc_x_token = c.x_token;
    auto result = yellowstone_grpc_config(config);
    if (c.reason.empty()) {
      EXPECT_TRUE(result && *result) << c.endpoint;
      continue;
    }
    ASSERT_FALSE(result) << c.endpoint;
    EXPECT_EQ(result.error().full_message(),
              "Invalid configuration to connect to the yellowstone geyser server: " + c.reason);
    EXPECT_EQ(result.error().full_message().find("secret"), std::string::npos);
  }
}

TEST(ProgramIdSet, NoneEmptyDuplicatesAndTheFirstBadKey) {
  const std::string option = "--dex-program-ids";
  auto none = program_id_set(option, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto empty = program_id_set(option, std::vector<std::string>{});
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
  auto set = program_id_set(option, std::vector<std::string>{KEY_A, KEY_B, KEY_A});
  ASSERT_TRUE(set && *set);
  EXPECT_EQ((*set)->size(), 2u);

  // The message names the option and the text, then the key's parse error.
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{KEY_A, std::string(45, '1')},
       "Invalid --dex-program-ids entry \"" + std::string(45, '1') + "\": Parse error: WrongSize"},
      {{KEY_A, "0" + KEY_B.substr(1)},
       "Invalid --dex-program-ids entry \"0" + KEY_B.substr(1) + "\": Parse error: Invalid"},
      {{"l" + KEY_B.substr(1), std::string(45, '1')},
       "Invalid --dex-program-ids entry \"l" + KEY_B.substr(1) + "\": Parse error: Invalid"},
      {{"notakey"}, "Invalid --dex-program-ids entry \"notakey\": Parse error: WrongSize"},
  };
  for (const auto& [texts, message] : bad) {
    auto result = program_id_set(option, texts);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_message(), message);
  }
}

}  // namespace
}  // namespace kestrom::api
