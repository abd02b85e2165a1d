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

}  // namespace
}  // namespace kestrom::api
