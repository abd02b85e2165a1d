/*
 * Checks the pool registry: its size and one-to-one labels, some fixed answers read back by label,
 * that unknown owners build no pool without raising an error, and that concurrent first calls all
 * see one map.
 */
#include "core/amms/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

// An eight-byte zeroed account under any owner. That is enough for owners the registry does not
// know, since those never reach a constructor.
KeyedAccount account_owned_by(const Pubkey& owner) {
  KeyedAccount keyed;
  keyed.key = Pubkey::from_seed_text("some-market");
  keyed.account.owner = owner;
  keyed.account.data = std::vector<std::uint8_t>(8, 0);
  return keyed;
}

TEST(AmmRegistry, HoldsEveryProgramWithItsOwnLabel) {
  const auto& registry = amm_registry();
  // 56 programs with 56 distinct labels shows that no label is used twice.
  EXPECT_EQ(registry.size(), 56u);
  std::set<std::string_view> labels;
  for (const auto& [program, entry] : registry) labels.insert(entry.label);
  EXPECT_EQ(labels.size(), 56u);  // one label per program

  const Pubkey whirlpool = Pubkey::from_str_unchecked("whirLbMiicVdio4qvUfM5KAg6Ct8VwpYzGff3uctyCc");
  const Pubkey cropper = Pubkey::from_str_unchecked("H8W3ctz92svYg6mkn1UtGfu2aQr2fnUFHM1RhScEtQDt");
  EXPECT_EQ(label_of_program(whirlpool), "Whirlpool");
  EXPECT_EQ(label_of_program(cropper), "Cropper");
  // Whirlpool and Cropper are different programs with different labels but a single constructor.
  EXPECT_EQ(registry.at(whirlpool).constructor, registry.at(cropper).constructor);
  EXPECT_EQ(label_of_program(solana::SYSTEM_PROGRAM_ID), std::nullopt);
  // The stake-pool program has a constant in the header but no registry row.
  EXPECT_EQ(label_of_program(STAKE_POOL_PROGRAM_ID), std::nullopt);
}

TEST(AmmRegistry, FixedAnswersComeFromTheTable) {
  struct Case {
    std::string_view label;
    std::optional<std::size_t> swap_accounts_len;
    std::optional<bool> one_way;
  };
  for (const auto& c : std::vector<Case>{{"Raydium CP", 14, false},
                                         {"Orca V2", 11, false},
                                         {"Marinade", 17, true},
                                         {"Helium Network", 11, true},
                                         {"Whirlpool", std::nullopt, false},
                                         {"Perps", std::nullopt, false},
                                         {"Pump.fun Amm", 19, false}}) {
    const auto* entry = registry_entry_for_label(c.label);
    ASSERT_NE(entry, nullptr) << c.label;
    // std::nullopt is expected for kinds whose account count depends on the pool's state.
    EXPECT_EQ(entry->answers.swap_accounts_len, c.swap_accounts_len) << c.label;
    EXPECT_EQ(entry->answers.is_one_way, c.one_way) << c.label;
  }
  EXPECT_EQ(registry_entry_for_label("No Such Dex"), nullptr);
}

TEST(AmmRegistry, UnknownOwnersGiveNoPoolAndNoError) {
  AmmContext context;
  for (const auto& owner : {solana::SYSTEM_PROGRAM_ID, STAKE_POOL_PROGRAM_ID,
                            Pubkey::from_seed_text("unknown-program")}) {
    auto built = amm_from_keyed_account(account_owned_by(owner), context);
    ASSERT_TRUE(built);
    // The result is success holding a null pool, not an error.
    EXPECT_EQ(*built, nullptr);
  }
}

TEST(AmmRegistry, ConcurrentFirstUseBuildsOneRegistry) {
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &amm_registry(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace kestrom::core
