/*
 * Checks that labels match byte for byte, what empty include and exclude sets mean, and how both
 * builders combine, reject or leave out their options.
 */
#include "core/quoters/dexes_selection.h"

#include <gtest/gtest.h>

#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using solana::Pubkey;

TEST(DexesSelection, LabelsMatchExactly) {
  const auto include = DexesSelection<std::string>::include({"Whirlpool"});
  EXPECT_FALSE(is_label_excluded(include, "Whirlpool"));
  // Neither case nor trailing spaces are normalised, so these near matches fall outside the
  // include set.
  EXPECT_TRUE(is_label_excluded(include, "whirlpool"));
  EXPECT_TRUE(is_label_excluded(include, "Whirlpool "));
  // An empty include set refuses every label, while an empty exclude set refuses none.
  EXPECT_TRUE(is_label_excluded(DexesSelection<std::string>::include({}), "Whirlpool"));
  EXPECT_FALSE(is_label_excluded(DexesSelection<std::string>::exclude({}), "Whirlpool"));

  const auto programs = DexesSelection<Pubkey>::exclude({testing::key("p1")});
  EXPECT_TRUE(is_program_excluded(programs, testing::key("p1")));
  EXPECT_FALSE(is_program_excluded(programs, testing::key("p2")));
}

TEST(DexesSelection, ForRequest) {
  const LabelSet raydium = {"Raydium"};
  auto selection = dex_selection_for_request(std::nullopt, std::nullopt, true);
  ASSERT_TRUE(selection && *selection);
  EXPECT_EQ((*selection)->kind(), DexesSelection<std::string>::Kind::Exclude);
  // The auto-only selection holds the same keys as the shared static set, compared by value.
  EXPECT_EQ((*selection)->keys(), auto_excluded_labels());
  EXPECT_EQ(auto_excluded_labels().size(), 9u);
  for (const char* label : {"Perps", "Lifinity V1", "Lifinity V2", "Symmetry", "Obric V2", "SolFi",
                            "ZeroFi", "Woofi", "GoonFi"}) {
    EXPECT_TRUE(is_label_excluded(**selection, label)) << label;
  }
  EXPECT_FALSE(is_label_excluded(**selection, "Raydium"));

  selection = dex_selection_for_request(std::nullopt, raydium, true);
  ASSERT_TRUE(selection && *selection);
  // The nine auto-excluded labels plus "Raydium" make ten distinct keys.
  EXPECT_EQ((*selection)->keys().size(), 10u);
  EXPECT_TRUE(is_label_excluded(**selection, "Raydium"));

  selection = dex_selection_for_request(std::nullopt, raydium, false);
  EXPECT_EQ(**selection, DexesSelection<std::string>::exclude(raydium));
  selection = dex_selection_for_request(raydium, std::nullopt, false);
  EXPECT_EQ(**selection, DexesSelection<std::string>::include(raydium));
  selection = dex_selection_for_request(std::nullopt, std::nullopt, false);
  ASSERT_TRUE(selection);
  // The Result succeeds but holds no selection when none of the three options is set.
  EXPECT_EQ(*selection, std::nullopt);

  EXPECT_EQ(dex_selection_for_request(raydium, raydium, false).error().message(),
            "Cannot set dexes and exclude dexes at the same time");
  // Dexes with auto exclusion alone fails with its own message; the code tests the exclude-dexes
  // conflict before this one.
  EXPECT_EQ(dex_selection_for_request(raydium, std::nullopt, true).error().message(),
            "Cannot set dexes and auto exclude dexes at the same time");
}

TEST(DexesSelection, ForProgramIds) {
  const ProgramIdSet ids = {testing::key("p1")};
  EXPECT_EQ(build_dexes_selection(ids, ids).error().message(),
            "Cannot set dexes and exclude dexes at the same time");
  EXPECT_EQ(*build_dexes_selection(ids, std::nullopt), DexesSelection<Pubkey>::include(ids));
  EXPECT_EQ(*build_dexes_selection(std::nullopt, ids), DexesSelection<Pubkey>::exclude(ids));
  // Neither program-id set gives no selection rather than an error.
  EXPECT_EQ(*build_dexes_selection(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kestrom::core
