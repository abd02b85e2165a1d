#include "swap-api/server/status_handlers.h"

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

TEST(StatusHandlers, VersionAnswersTheCommit) {
  const HttpAnswer answer = get_version("0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, R"({"commitHash":"0123456789abcdef0123456789abcdef01234567"})");
}

TEST(StatusHandlers, MarketsListsEveryPoolWithMetadata) {
  core::Router router;
  EXPECT_EQ(get_markets(router).body, "[]");
  const solana::Pubkey a = *solana::Pubkey::from_base58("11111111111111111111111111111111");
  router.amm_key_to_amm_metadata_map->insert(a, core::AmmMetadata{});
  EXPECT_EQ(get_markets(router).body, R"(["11111111111111111111111111111111"])");
}

TEST(StatusHandlers, ProgramIdToLabel) {
  core::Router router;
  EXPECT_EQ(get_program_id_to_label(router).body, "{}");
  router.program_id_to_label.emplace("675kPX9MHTjS2zt1qfr1NYHuzeLXfQM9H24wFSUt1Mp8", "Raydium");
  EXPECT_EQ(get_program_id_to_label(router).body,
            R"({"675kPX9MHTjS2zt1qfr1NYHuzeLXfQM9H24wFSUt1Mp8":"Raydium"})");
}

TEST(StatusHandlers, IndexedRouteMapChoosesByFlagsAfterReadingThem) {
  core::Router router;
  struct Case {
    std::string query;
    unsigned status;
    std::string body;
  };
  const std::string disabled =
      R"({"error":"Indexed route maps are disabled","errorCode":"NOT_SUPPORTED"})";
  const std::string bad_flag =
      R"({"error":"Query parameter onlyDirectRoutes cannot be parsed: ParseBoolError"})";
  for (const Case& c :
       std::vector<Case>{{"", 400, disabled}, {"onlyDirectRoutes=yes", 500, bad_flag}}) {
    const HttpAnswer answer = get_indexed_route_map(router, c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
  }

  const solana::Pubkey a = *solana::Pubkey::from_base58("11111111111111111111111111111111");
  auto maps = std::make_shared<core::IndexedRouteMaps>();
  maps->hop_1 = core::IndexedRouteMap{{a}, {{0, {}}}};
  maps->hop_2 = core::IndexedRouteMap{{a, a}, {{0, {1}}}};
  maps->hop_default = core::IndexedRouteMap{{}, {}};
  router.indexed_route_maps = maps;
  const std::string hop_1 =
      R"({"mintKeys":["11111111111111111111111111111111"],"indexedRouteMap":{"0":[]}})";
  const std::string hop_2 =
      R"({"mintKeys":["11111111111111111111111111111111","11111111111111111111111111111111"],"indexedRouteMap":{"0":[1]}})";
  for (const Case& c :
       std::vector<Case>{{"onlyDirectRoutes=true&asLegacyTransaction=true", 200, hop_1},
                         {"asLegacyTransaction=true", 200, hop_2},
                         {"onlyDirectRoutes=false", 200, R"({"mintKeys":[],"indexedRouteMap":{}})"},
                         {"onlyDirectRoutes=1", 500, bad_flag}}) {
    const HttpAnswer answer = get_indexed_route_map(router, c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
    if (answer.status == 200) {
      ASSERT_EQ(answer.headers.size(), 1u);
      EXPECT_EQ(answer.headers[0].first, "cache-control");
      EXPECT_EQ(answer.headers[0].second, "max-age=300");
    }
  }
}

}  // namespace
}  // namespace kestrom::api
