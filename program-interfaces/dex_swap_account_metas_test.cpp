/*
 * Checks that, for every record the pool kinds send through dex_swap_account_metas, the step list
 * is the program as a read-only entry followed by the record's own list unchanged. Each Instance
 * pairs a label and program id with two lambdas that each build their own record, so every
 * comparison uses lists from separate calls. A second test runs one record under two program ids
 * and expects only the first entry to differ.
 */
#include "program-interfaces/dex_swap_account_metas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/swap_accounts_testing.h"

namespace kestrom::program_interfaces {
namespace {

using swap_accounts_testing::record_with_position_keys;

// One row of the table. The label only names the SCOPED_TRACE, and program_id is handed to
// step_list as an argument, so the same closure could be run under another program.
struct Instance {
  std::string_view label;
  Pubkey program_id;
  // The step's list for a record of distinct keys.
  std::function<std::vector<AccountMeta>(const Pubkey&)> step_list;
  // That record's own list.
  std::function<std::vector<AccountMeta>()> record_list;
};

// The lambdas capture nothing, and each builds a fresh record with
// record_with_position_keys<Record>(). The first test's comparison therefore holds only if that
// helper yields the same keys on every call.
template <class Record>
Instance instance(std::string_view label, const Pubkey& program_id) {
  return {label, program_id,
          [](const Pubkey& program) {
            return dex_swap_account_metas(program, record_with_position_keys<Record>());
          },
          [] { return record_with_position_keys<Record>().to_account_metas(); }};
}

// Every exchange instruction that pool kinds pass through the step wrapper, with its program.
std::vector<Instance> instances() {
  // StabbleSwapAccounts and StabbleSwapV2Accounts each appear twice, under two program ids, so the
  // 47 rows cover 45 record types. Several programs back two or three rows.
  return {
      instance<AldrinSwapAccounts>("Aldrin", ALDRIN_PROGRAM_ID),
      instance<AldrinV2SwapAccounts>("Aldrin V2", ALDRIN_V2_PROGRAM_ID),
      instance<BalansolSwapAccounts>("Balansol", BALANSOL_PROGRAM_ID),
      instance<BoopBuyAccounts>("Boop.fun", BOOP_PROGRAM_ID),
      instance<BoopSellAccounts>("Boop.fun", BOOP_PROGRAM_ID),
      instance<CremaSwapAccounts>("Crema", CREMA_PROGRAM_ID),
      instance<DynamicBondingCurveSwapAccounts>("Dynamic Bonding Curve",
                                                DYNAMIC_BONDING_CURVE_PROGRAM_ID),
      instance<GavelSwapAccounts>("Gavel", GAVEL_PROGRAM_ID),
      instance<GammaSwapAccounts>("GooseFX GAMMA", GAMMA_PROGRAM_ID),
      instance<GoonfiSwapAccounts>("GoonFi", GOONFI_PROGRAM_ID),
      instance<HeliumTreasurySwapAccounts>("Helium Network", HELIUM_TREASURY_PROGRAM_ID),
      instance<InvariantSwapAccounts>("Invariant", INVARIANT_PROGRAM_ID),
      instance<LifinityV1SwapAccounts>("Lifinity V1", LIFINITY_V1_PROGRAM_ID),
      instance<LifinityV2SwapAccounts>("Lifinity V2", LIFINITY_V2_PROGRAM_ID),
      instance<MarinadeSwapAccounts>("Marinade", MARINADE_PROGRAM_ID),
      instance<MercurialSwapAccounts>("Mercurial", MERCURIAL_PROGRAM_ID),
      instance<MeteoraSwapAccounts>("Meteora", METEORA_PROGRAM_ID),
      instance<MeteoraDammV2SwapAccounts>("Meteora DAMM v2", METEORA_DAMM_V2_PROGRAM_ID),
      instance<MoonitBuyAccounts>("Moonit", MOONIT_PROGRAM_ID),
      instance<MoonitSellAccounts>("Moonit", MOONIT_PROGRAM_ID),
      instance<TokenSwapForkAccounts>("Oasis", OASIS_PROGRAM_ID),
      instance<ObricV2SwapAccounts>("Obric V2", OBRIC_V2_PROGRAM_ID),
      instance<OpenbookV2SwapAccounts>("OpenBook V2", OPENBOOK_V2_PROGRAM_ID),
      instance<PerenaSwapAccounts>("Perena", PERENA_PROGRAM_ID),
      instance<PerpsSwapAccounts>("Perps", PERPS_PROGRAM_ID),
      instance<PerpsAddLiquidityAccounts>("Perps", PERPS_PROGRAM_ID),
      instance<PerpsRemoveLiquidityAccounts>("Perps", PERPS_PROGRAM_ID),
      instance<PumpBuyAccounts>("Pump.fun", PUMP_PROGRAM_ID),
      instance<PumpSellAccounts>("Pump.fun", PUMP_PROGRAM_ID),
      instance<PumpAmmSwapAccounts>("Pump.fun Amm", PUMP_AMM_PROGRAM_ID),
      instance<RaydiumSwapAccounts>("Raydium", RAYDIUM_PROGRAM_ID),
      instance<RaydiumClmmSwapAccounts>("Raydium CLMM", RAYDIUM_CLMM_PROGRAM_ID),
      instance<RaydiumClmmSwapV2Accounts>("Raydium CLMM", RAYDIUM_CLMM_PROGRAM_ID),
      instance<RaydiumCpSwapAccounts>("Raydium CP", RAYDIUM_CP_PROGRAM_ID),
      instance<RaydiumLaunchlabSwapAccounts>("Raydium Launchlab", RAYDIUM_LAUNCHLAB_PROGRAM_ID),
      instance<SaberSwapAccounts>("Saber", SABER_PROGRAM_ID),
      instance<SaberDecimalsSwapAccounts>("Saber (Decimals)", SABER_DECIMALS_PROGRAM_ID),
      instance<SolfiSwapAccounts>("SolFi", SOLFI_PROGRAM_ID),
      instance<SolayerSwapAccounts>("Solayer", SOLAYER_PROGRAM_ID),
      instance<StabbleSwapAccounts>("Stabble Stable Swap", STABBLE_STABLE_SWAP_PROGRAM_ID),
      instance<StabbleSwapV2Accounts>("Stabble Stable Swap", STABBLE_STABLE_SWAP_PROGRAM_ID),
      instance<StabbleSwapAccounts>("Stabble Weighted Swap", STABBLE_WEIGHTED_SWAP_PROGRAM_ID),
      instance<StabbleSwapV2Accounts>("Stabble Weighted Swap", STABBLE_WEIGHTED_SWAP_PROGRAM_ID),
      instance<TokenMillSwapAccounts>("Token Mill", TOKEN_MILL_PROGRAM_ID),
      instance<VirtualsSwapAccounts>("Virtuals", VIRTUALS_PROGRAM_ID),
      instance<WoofiSwapAccounts>("Woofi", WOOFI_PROGRAM_ID),
      instance<ZerofiSwapAccounts>("ZeroFi", ZEROFI_PROGRAM_ID),
  };
}

TEST(DexSwapAccountMetas, ProgramComesFirstReadOnlyFollowedByTheRecordsListUnchanged) {
  const auto all = instances();
  // Pins the table at 47 rows, so adding or dropping a row without updating this count fails the
  // test.
  EXPECT_EQ(all.size(), 47u);
  for (const auto& step : all) {
    SCOPED_TRACE(step.label);
    const auto record_list = step.record_list();
    const auto metas = step.step_list(step.program_id);
    // ASSERT stops this row before the element checks when the length is off. The slice at begin()
    // + 1 below then never runs on an empty list.
    ASSERT_EQ(metas.size(), 1 + record_list.size());
    // The expected value is AccountMeta{program_id, false, false}, which is what
    // with_program_first puts first through AccountMeta::readonly.
    EXPECT_EQ(metas.front(), (AccountMeta{step.program_id, false, false}));
    // Copies everything after the program into a new vector and compares it whole with the
    // record's list, so order, keys and both flags must all match.
    EXPECT_EQ(std::vector<AccountMeta>(metas.begin() + 1, metas.end()), record_list);
  }
}

// One list under two programs (the two Stabble kinds) differs only in the first element.
TEST(DexSwapAccountMetas, SameListUnderTwoProgramsDiffersOnlyInTheProgram) {
  // Both calls share this one record, so any difference after the first entry could only come from
  // the program id.
  const auto accounts = record_with_position_keys<StabbleSwapV2Accounts>();
  const auto stable = dex_swap_account_metas(STABBLE_STABLE_SWAP_PROGRAM_ID, accounts);
  const auto weighted = dex_swap_account_metas(STABBLE_WEIGHTED_SWAP_PROGRAM_ID, accounts);
  // StabbleSwapV2Accounts has fifteen accounts, and the prepended program makes sixteen.
  ASSERT_EQ(stable.size(), 16u);
  ASSERT_EQ(weighted.size(), 16u);
  EXPECT_EQ(stable[0].pubkey, STABBLE_STABLE_SWAP_PROGRAM_ID);
  EXPECT_EQ(weighted[0].pubkey, STABBLE_WEIGHTED_SWAP_PROGRAM_ID);
  // Both sizes were asserted equal above, so the single-end form of std::equal reads only within
  // weighted.
  EXPECT_TRUE(std::equal(stable.begin() + 1, stable.end(), weighted.begin() + 1));
}

}  // namespace
}  // namespace kestrom::program_interfaces
