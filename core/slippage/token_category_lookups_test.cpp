/*
 * Tests the mint-category lookups against a small table built by data(). The table is four named
 * categories, each with one or two mints, plus two mints that belong to none. The checks cover the
 * category of a mint, stable-pair detection and the choice of base mint by category order. They
 * also cover which intermediate tokens a single pair, or one input with several outputs, receives.
 */
#include "core/slippage/token_category_lookups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/quoters/default_intermediate_mints.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using testing::key;
using ::testing::UnorderedElementsAre;

// Made-up mints, one or two per category, and two without a category.
const Pubkey NATIVE = key("NATIVE"), STABLE_A = key("STABLE_A"), STABLE_B = key("STABLE_B"),
             LST = key("LST"), BLUECHIP = key("BLUECHIP"), TOKEN_A = key("TOKEN_A"),
             TOKEN_B = key("TOKEN_B");

// The categories are listed in the order solana, stable, lst, bluechip. The tests depend on that
// order for the base-mint choice and for how far the intermediate set reaches.
IntermediateTokenData data() {
  TokenCategories c;
  c.categories = {{.name = "solana", .mints = {NATIVE}},
                  {.name = "stable", .mints = {STABLE_A, STABLE_B}},
                  {.name = "lst", .mints = {LST}},
                  {.name = "bluechip", .mints = {BLUECHIP}}};
  return IntermediateTokenData::build(c);
}

TEST(TokenCategoryLookups, CategoriesAndStablePairs) {
  const IntermediateTokenData d = data();
  EXPECT_EQ(category_of_mint(d, STABLE_B), "stable");
  // A mint outside every category reports "default".
  EXPECT_EQ(category_of_mint(d, TOKEN_A), "default");
  EXPECT_TRUE(is_stable_pair(d, STABLE_A, STABLE_B));
  EXPECT_FALSE(is_stable_pair(d, STABLE_A, NATIVE));
  EXPECT_FALSE(is_stable_pair(d, STABLE_A, TOKEN_A));
  // A default-constructed IntermediateTokenData has no categories, so even the two stable mints
  // are not a stable pair.
  EXPECT_FALSE(is_stable_pair(IntermediateTokenData{}, STABLE_A, STABLE_B));
}

TEST(TokenCategoryLookups, TheBaseMintIsTheOneOfTheEarlierCategory) {
  const IntermediateTokenData d = data();
  struct Case {
    Pubkey in, out, base;
  };
  const Case cases[] = {
      {BLUECHIP, STABLE_A, STABLE_A},  // stable before bluechip
      {STABLE_A, BLUECHIP, STABLE_A},
      {STABLE_A, STABLE_B, STABLE_A},  // a tie keeps the input
      {TOKEN_A, LST, LST},             // only the output has a category
      {LST, TOKEN_A, LST},
      {TOKEN_A, TOKEN_B, TOKEN_A},  // neither
  };
  // Each case runs both ways round. This shows that only category order, and the input on a tie,
  // decides the base.
  for (const Case& c : cases) EXPECT_EQ(pick_base_mint(d, c.in, c.out), c.base);
}

TEST(TokenCategoryLookups, IntermediateTokensReachUpToTheLaterCategory) {
  const IntermediateTokenData d = data();
  // STABLE_A is in the second category and NATIVE in the first, so the later one is stable. The
  // set therefore holds the mints of solana and stable.
  EXPECT_THAT(intermediate_tokens_for_pair(d, STABLE_A, NATIVE, std::nullopt),
              UnorderedElementsAre(NATIVE, STABLE_A, STABLE_B));
  // LST's category comes third, so LST joins the set. Passing true gives the same result as
  // passing nullopt.
  EXPECT_THAT(intermediate_tokens_for_pair(d, LST, STABLE_B, true),
              UnorderedElementsAre(NATIVE, STABLE_A, STABLE_B, LST));
  // The last category, or a mint without one: every categorised mint.
  EXPECT_EQ(intermediate_tokens_for_pair(d, BLUECHIP, NATIVE, true), d.intermediate_tokens);
  EXPECT_EQ(intermediate_tokens_for_pair(d, TOKEN_A, NATIVE, true), d.intermediate_tokens);
  // Turned off: the built-in set whatever the categories.
  EXPECT_EQ(intermediate_tokens_for_pair(d, STABLE_A, NATIVE, false), default_intermediate_mints());

  const Pubkey outputs[] = {NATIVE, TOKEN_A};
  // The combined set is every categorised mint, because one output (TOKEN_A) has no category.
  const auto many = intermediate_tokens_for_output_mints(d, STABLE_A, outputs, std::nullopt);
  EXPECT_EQ(many.intermediate_tokens, d.intermediate_tokens);
  EXPECT_THAT(many.by_output_mint.at(NATIVE), UnorderedElementsAre(NATIVE, STABLE_A, STABLE_B));
  EXPECT_EQ(many.by_output_mint.at(TOKEN_A), d.intermediate_tokens);
  // With false, both the combined set and each per-output set fall back to
  // default_intermediate_mints().
  const auto off = intermediate_tokens_for_output_mints(d, STABLE_A, outputs, false);
  EXPECT_EQ(off.intermediate_tokens, default_intermediate_mints());
  EXPECT_EQ(off.by_output_mint.at(NATIVE), default_intermediate_mints());
}

}  // namespace
}  // namespace kestrom::core
