/*
 * Checks that each swap account list builder puts every key of its record at the matching
 * position, with the writable flag the instruction expects and no signer. It also checks that the
 * builder agrees with the record's own to_account_metas. The first test runs 54 builders from one
 * table of cases. Each case fills its record so that field k holds position_key(k), which lets a
 * key's position be read back from its value. The second test shows that a key repeated across
 * positions is emitted at every position with that position's own flag.
 */
#include "program-interfaces/swap_accounts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "program-interfaces/swap_accounts_testing.h"

namespace kestrom::program_interfaces {
namespace {

using swap_accounts_testing::position_key;
using swap_accounts_testing::record_key_count;
using swap_accounts_testing::record_with_position_keys;

// One table row, built by list_case so that the record type, the key count and both list functions
// come from the same Record.
struct ListCase {
  // Only used as the SCOPED_TRACE label, so a failure names the builder.
  std::string_view builder;
  // Computed as sizeof(Record) / sizeof(Pubkey); it is checked against the flag string's length
  // before any list is built.
  std::size_t record_keys;
  // One letter per account of the instruction: w writable, r read-only.
  std::string_view flags;
  // The builder's list for a record holding position_key(k) in its k-th field.
  std::function<std::vector<AccountMeta>()> build;
  // The same record's own list, for comparison.
  std::function<std::vector<AccountMeta>()> own_list;
};

// Record is deduced from the builder's parameter type, so each row's record type comes from the
// function pointer alone. The lambdas rebuild the record on every call instead of storing it.
template <class Record>
ListCase list_case(std::string_view name, std::vector<AccountMeta> (*builder)(const Record&),
                   std::string_view flags) {
  // record_with_position_keys static_asserts that Record is trivially copyable and made only of
  // keys, so a record with any other field stops this file from compiling rather than failing at
  // run time.
  return {name, record_key_count<Record>, flags,
          [builder] { return builder(record_with_position_keys<Record>()); },
          [] { return record_with_position_keys<Record>().to_account_metas(); }};
}

std::vector<ListCase> list_cases() {
  return {
      list_case("aldrin_swap_account_metas", &aldrin_swap_account_metas, "rrwwwwrwwr"),
      list_case("aldrin_v2_swap_account_metas", &aldrin_v2_swap_account_metas, "rrwwwwrwwrr"),
      list_case("balansol_swap_account_metas", &balansol_swap_account_metas, "wwwrrwwrwwwrrrr"),
      list_case("boop_buy_account_metas", &boop_buy_account_metas, "rwwwwwwrrrrrrww"),
      list_case("boop_sell_account_metas", &boop_sell_account_metas, "rwwwwwwwrrrrw"),
      list_case("crema_swap_account_metas", &crema_swap_account_metas, "rwrrwwwwwrrwwr"),
      list_case("dynamic_bonding_curve_swap_account_metas",
                &dynamic_bonding_curve_swap_account_metas, "rrwwwwwrrrrrrrr"),
      list_case("gamma_swap_account_metas", &gamma_swap_account_metas, "rrrwwwwwrrrrw"),
      list_case("gavel_swap_account_metas", &gavel_swap_account_metas, "rrwrwwwwr"),
      list_case("goonfi_swap_account_metas", &goonfi_swap_account_metas, "wwwwwwrrr"),
      list_case("helium_treasury_swap_account_metas", &helium_treasury_swap_account_metas,
                "rrwwwwwrrr"),
      list_case("humidifi_swap_account_metas", &humidifi_swap_account_metas, "rwwwwwrrr"),
      list_case("invariant_swap_account_metas", &invariant_swap_account_metas, "rwwwwwwrrr"),
      list_case("lifinity_v1_swap_account_metas", &lifinity_v1_swap_account_metas, "rrrwwwwwwrrrw"),
      list_case("lifinity_v2_swap_account_metas", &lifinity_v2_swap_account_metas, "rwrwwwwwwrrrr"),
      list_case("marinade_swap_account_metas", &marinade_swap_account_metas, "wwwwwwrwrrw"),
      list_case("mercurial_swap_account_metas", &mercurial_swap_account_metas, "rrrrww"),
      list_case("meteora_damm_v2_swap_account_metas", &meteora_damm_v2_swap_account_metas,
                "rwwwwwrrrrrrrr"),
      list_case("meteora_dlmm_swap2_account_metas", &meteora_dlmm_swap2_account_metas,
                "wrwwwwrrwrrrrrrr"),
      list_case("meteora_dlmm_swap_account_metas", &meteora_dlmm_swap_account_metas,
                "wrwwwwrrwrrrrrr"),
      list_case("meteora_swap_account_metas", &meteora_swap_account_metas, "wwwwwwwwwwwwrrr"),
      list_case("moonit_buy_account_metas", &moonit_buy_account_metas, "wwwwwwrrrrrwwr"),
      list_case("moonit_sell_account_metas", &moonit_sell_account_metas, "wwwwwwrrrrrw"),
      list_case("obric_v2_swap_account_metas", &obric_v2_swap_account_metas, "wrrwwwwwrrrr"),
      list_case("onedex_swap_account_metas", &onedex_swap_account_metas, "rwrwwwwwwwr"),
      list_case("openbook_v2_swap_account_metas", &openbook_v2_swap_account_metas,
                "wwwrwwwwwwwrrrrr"),
      list_case("perena_swap_account_metas", &perena_swap_account_metas, "wwwwwwwrrrr"),
      list_case("perps_add_liquidity_account_metas", &perps_add_liquidity_account_metas,
                "rwwrrwwrrwwrrr"),
      list_case("perps_remove_liquidity_account_metas", &perps_remove_liquidity_account_metas,
                "rwwrrwwrrwwrrr"),
      list_case("perps_swap_account_metas", &perps_swap_account_metas, "rwwrrwwrrwwrrwrrr"),
      list_case("phoenix_swap_account_metas", &phoenix_swap_account_metas, "rrwrwwwwr"),
      list_case("pump_amm_swap_account_metas", &pump_amm_swap_account_metas, "wwrrrwwwwrwrrrrrrww"),
      list_case("pump_buy_account_metas", &pump_buy_account_metas, "rwrwwwwrrwrrwwr"),
      list_case("pump_sell_account_metas", &pump_sell_account_metas, "rwrwwwwrwrrrw"),
      list_case("raydium_clmm_swap_account_metas", &raydium_clmm_swap_account_metas, "rrwwwwwwrw"),
      list_case("raydium_clmm_swap_v2_account_metas", &raydium_clmm_swap_v2_account_metas,
                "rrwwwwwwrrrrr"),
      list_case("raydium_cp_swap_account_metas", &raydium_cp_swap_account_metas, "rrrwwwwwrrrrw"),
      list_case("raydium_launchlab_swap_account_metas", &raydium_launchlab_swap_account_metas,
                "rrrrwwwwwrrrrrr"),
      list_case("raydium_swap_account_metas", &raydium_swap_account_metas, "rwrwwwrwwwwwwrwwr"),
      list_case("saber_decimals_swap_account_metas", &saber_decimals_swap_account_metas, "rwwrwwr"),
      list_case("saber_swap_account_metas", &saber_swap_account_metas, "rrrrwwwww"),
      list_case("solayer_swap_account_metas", &solayer_swap_account_metas, "rrwwrwwr"),
      list_case("solfi_swap_account_metas", &solfi_swap_account_metas, "rwwwwwrr"),
      list_case("stabble_swap_account_metas", &stabble_swap_account_metas, "rwwwwwwrrrrr"),
      list_case("stabble_swap_v2_account_metas", &stabble_swap_v2_account_metas, "rrrwwwwwwrrrrrr"),
      list_case("token_mill_swap_account_metas", &token_mill_swap_account_metas, "rwrrwwwwwwrrrrr"),
      list_case("token_swap_account_metas", &token_swap_account_metas, "rrrrwwwwww"),
      list_case("token_swap_fork_account_metas", &token_swap_fork_account_metas,
                "rwrrwwwwwwwwrrrrr"),
      list_case("token_swap_v2_account_metas", &token_swap_v2_account_metas, "rrrwwwwwwrrrrr"),
      list_case("virtuals_swap_account_metas", &virtuals_swap_account_metas, "rwrwwwwwwr"),
      list_case("whirlpool_swap_account_metas", &whirlpool_swap_account_metas, "rrwwwwwwwwr"),
      list_case("whirlpool_swap_v2_account_metas", &whirlpool_swap_v2_account_metas,
                "rrrrwrrwwwwwwww"),
      list_case("woofi_swap_account_metas", &woofi_swap_account_metas, "rrrwwwwwwwwwwwwwr"),
      list_case("zerofi_swap_account_metas", &zerofi_swap_account_metas, "wwwwwwwrrr"),
  };
}

// Every check below is traced with the builder's name and a 1-based position, so a failure points
// to one account of one instruction.
TEST(SwapAccountLists, EveryListHasItsKeysInOrderWithTheInstructionsFlagsAndNoSigner) {
  const auto cases = list_cases();
  EXPECT_EQ(cases.size(), 54u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builder);
    // An ASSERT failure inside the loop returns from the whole test body, so the cases after a
    // mismatching one are not checked.
    ASSERT_EQ(c.record_keys, c.flags.size()) << "record size differs from the instruction's";
    const auto metas = c.build();
    ASSERT_EQ(metas.size(), c.flags.size());
    for (std::size_t i = 0; i < metas.size(); ++i) {
      // Positions are counted from 1 to match position_key's numbering and the k-th-field rule.
      SCOPED_TRACE(testing::Message() << "position " << i + 1);
      // For example, at i = 0 the expected key is position_key(1), 32 bytes each equal to 1, which
      // is the record's first declared field.
      EXPECT_EQ(metas[i].pubkey, position_key(i + 1));
      EXPECT_FALSE(metas[i].is_signer);
      // For example, aldrin's flags "rrwwwwrwwr" expect positions 1 and 2 read-only and position 3
      // writable.
      EXPECT_EQ(metas[i].is_writable, c.flags[i] == 'w');
    }
    // Both paths must give the same list, element by element, including the flags.
    EXPECT_EQ(c.own_list(), metas);
  }
}

// A key given for several positions is emitted once per position, each time with that
// position's flag; merging duplicates is left to transaction compilation.
TEST(SwapAccountLists, RepeatedKeysKeepEveryPositionAndItsFlag) {
  // Keys 200 and 201 lie outside the 1 to 17 keys given to the other fields, so matching on them
  // finds only the repeated positions.
  const Pubkey pool = position_key(200);
  const Pubkey authority = position_key(201);
  RaydiumSwapAccounts accounts{
      .token_program = position_key(1),
      .amm = pool,
      .amm_authority = position_key(3),
      .amm_open_orders = pool,
      .pool_coin_token_account = position_key(5),
      .pool_pc_token_account = position_key(6),
      .serum_program = pool,
      .serum_market = pool,
      .serum_bids = pool,
      .serum_asks = pool,
      .serum_event_queue = pool,
      .serum_coin_vault = pool,
      .serum_pc_vault = pool,
      .serum_vault_signer = pool,
      .source_token_account = position_key(15),
      .destination_token_account = position_key(16),
      .token_transfer_authority = authority,
  };
  // Giving the same key to several fields must not shrink the list.
  const auto metas = raydium_swap_account_metas(accounts);
  ASSERT_EQ(metas.size(), 17u);
  std::vector<std::size_t> pool_positions;
  std::string pool_flags;
  for (std::size_t i = 0; i < metas.size(); ++i) {
    // Positions are collected in list order, so both the order and the count of repeats are
    // checked.
    if (metas[i].pubkey == pool) {
      pool_positions.push_back(i + 1);
      pool_flags += metas[i].is_writable ? 'w' : 'r';
    }
  }
  // Ten positions hold the pool key, one for each field set to pool above.
  EXPECT_EQ(pool_positions, (std::vector<std::size_t>{2, 4, 7, 8, 9, 10, 11, 12, 13, 14}));
  // These are the flags of Raydium's list "rwrwwwrwwwwwwrwwr" read at positions 2, 4, 7, 8, 9, 10,
  // 11, 12, 13 and 14. The repeats therefore keep mixed read-only and writable flags instead of
  // being merged.
  EXPECT_EQ(pool_flags, "wwrwwwwwwr");

  // The authority twice, writable both times, and never a signer.
  BoopSellAccounts sell = record_with_position_keys<BoopSellAccounts>();
  // In boop sell's flags "rwwwwwwwrrrrw", positions 7 and 8 are both writable.
  sell.token_transfer_authority_7 = authority;
  sell.token_transfer_authority_8 = authority;
  const auto sell_metas = boop_sell_account_metas(sell);
  // Indices 6 and 7 are positions 7 and 8. Comparing whole AccountMeta values checks the key and
  // both flags at once.
  EXPECT_EQ(sell_metas[6], AccountMeta::writable(authority));
  EXPECT_EQ(sell_metas[7], AccountMeta::writable(authority));
}

}  // namespace
}  // namespace kestrom::program_interfaces
