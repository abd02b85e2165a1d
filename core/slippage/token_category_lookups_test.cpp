#include "core/slippage/token_category_lookups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/quoters/default_intermediate_mints.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using testing::key;
using ::testing::UnorderedElementsAre;

const Pubkey SOL = key("SOL"), USDC = key("USDC"), USDT = key("USDT"), MSOL = key("mSOL"),
             JUP = key("JUP"), MEME = key("MEME"), OTHER = key("OTHER");

IntermediateTokenData data() {
  TokenCategories c;
  c.categories = {{.name = "solana", .mints = {SOL}},
                  {.name = "stable", .mints = {USDC, USDT}},
                  {.name = "lst", .mints = {MSOL}},
                  {.name = "bluechip", .mints = {JUP}}};
  return IntermediateTokenData::build(c);
}

TEST(TokenCategoryLookups, CategoriesAndStablePairs) {
  const IntermediateTokenData d = data();
  EXPECT_EQ(category_of_mint(d, USDT), "stable");
  EXPECT_EQ(category_of_mint(d, MEME), "default");
  EXPECT_TRUE(is_stable_pair(d, USDC, USDT));
  EXPECT_FALSE(is_stable_pair(d, USDC, SOL));
  EXPECT_FALSE(is_stable_pair(d, USDC, MEME));
  EXPECT_FALSE(is_stable_pair(IntermediateTokenData{}, USDC, USDT));
}

TEST(TokenCategoryLookups, TheBaseMintIsTheOneOfTheEarlierCategory) {
  const IntermediateTokenData d = data();
  struct Case {
    Pubkey in, out, base;
  };
  const Case cases[] = {
      {JUP, USDC, USDC},                        // stable before bluechip
      {USDC, JUP, USDC},  {USDC, USDT, USDC},   // a tie keeps the input
      {MEME, MSOL, MSOL},                       // only the output has a category
      {MSOL, MEME, MSOL}, {MEME, OTHER, MEME},  // neither
  };
  for (const Case& c : cases) EXPECT_EQ(pick_base_mint(d, c.in, c.out), c.base);
}

TEST(TokenCategoryLookups, IntermediateTokensReachUpToTheLaterCategory) {
  const IntermediateTokenData d = data();
  EXPECT_THAT(intermediate_tokens_for_pair(d, USDC, SOL, std::nullopt),
              UnorderedElementsAre(SOL, USDC, USDT));
  EXPECT_THAT(intermediate_tokens_for_pair(d, MSOL, USDT, true),
              UnorderedElementsAre(SOL, USDC, USDT, MSOL));
  // The last category, or a mint without one: every categorised mint.
  EXPECT_EQ(intermediate_tokens_for_pair(d, JUP, SOL, true), d.intermediate_tokens);
  EXPECT_EQ(intermediate_tokens_for_pair(d, MEME, SOL, true), d.intermediate_tokens);
  // Turned off: the built-in set whatever the categories.
  EXPECT_EQ(intermediate_tokens_for_pair(d, USDC, SOL, false), default_intermediate_mints());

  const Pubkey outputs[] = {SOL, MEME};
  const auto many = intermediate_tokens_for_output_mints(d, USDC, outputs, std::nullopt);
  EXPECT_EQ(many.intermediate_tokens, d.intermediate_tokens);
  EXPECT_THAT(many.by_output_mint.at(SOL), UnorderedElementsAre(SOL, USDC, USDT));
  EXPECT_EQ(many.by_output_mint.at(MEME), d.intermediate_tokens);
  const auto off = intermediate_tokens_for_output_mints(d, USDC, outputs, false);
  EXPECT_EQ(off.intermediate_tokens, default_intermediate_mints());
  EXPECT_EQ(off.by_output_mint.at(SOL), default_intermediate_mints());
}

}  // namespace
}  // namespace kestrom::core
