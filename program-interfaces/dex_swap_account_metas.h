#pragma once
// The accounts of one route step through an exchange: the exchange program first, read-only and
// not a signer, so that the aggregator knows which program to call for the step; then the
// accounts of the exchange's swap instruction, in order and with their own flags.
//
// The pool kinds pair each record with these `Swap` variants of the step:
//   AldrinSwapAccounts 15                 MoonitSellAccounts 55
//   AldrinV2SwapAccounts 16               ObricV2SwapAccounts 58
//   BalansolSwapAccounts 22               OpenbookV2SwapAccounts 39
//   BoopBuyAccounts 83                    PerenaSwapAccounts 71
//   BoopSellAccounts 84                   PerpsSwapAccounts 51
//   CremaSwapAccounts 8                   PerpsAddLiquidityAccounts 52
//   DynamicBondingCurveSwapAccounts 78,   PerpsRemoveLiquidityAccounts 53
//     or 88 with two accounts appended    PumpBuyAccounts 49
//   GavelSwapAccounts 85                  PumpSellAccounts 50
//   GammaSwapAccounts 74                  PumpAmmSwapAccounts 72 or 73 by direction
//   GoonfiSwapAccounts 86                 RaydiumSwapAccounts 7
//   HeliumTreasurySwapAccounts 31         RaydiumClmmSwapAccounts 26
//   InvariantSwapAccounts 18              RaydiumClmmSwapV2Accounts 40
//   LifinityV1SwapAccounts 9              RaydiumCpSwapAccounts 46
//   LifinityV2SwapAccounts 25             RaydiumLaunchlabSwapAccounts 81 or 82 by direction
//   MarinadeSwapAccounts 14               SaberSwapAccounts 0
//   MercurialSwapAccounts 10              SaberDecimalsSwapAccounts 1 or 2 by direction
//   MeteoraSwapAccounts 19                SolfiSwapAccounts 61
//   MeteoraDammV2SwapAccounts 77          SolayerSwapAccounts 62 or 63 by direction
//   MoonitBuyAccounts 54                  StabbleSwapAccounts 56 (stable), 57 (weighted)
//   TokenSwapForkAccounts 23              StabbleSwapV2Accounts 79 (stable), 80 (weighted)
//   TokenMillSwapAccounts 64              VirtualsSwapAccounts 69 or 70 by direction
//   WoofiSwapAccounts 76                  ZerofiSwapAccounts 67
// The token-swap, "1DEX", "Whirlpool", "Meteora DLMM", "Phoenix" and "HumidiFi" kinds call
// their builders directly and put the program first themselves, with the same result.

#include <concepts>
#include <vector>

#include "program-interfaces/swap_accounts.h"

namespace kestrom::program_interfaces {

// A record of an exchange instruction's accounts that builds its own account list.
template <class Accounts>
concept SwapAccountList = requires(const Accounts& accounts) {
  { accounts.to_account_metas() } -> std::same_as<std::vector<AccountMeta>>;
};

namespace detail {
std::vector<AccountMeta> with_program_first(const Pubkey& program_id,
                                            const std::vector<AccountMeta>& accounts);
}  // namespace detail

template <SwapAccountList Accounts>
std::vector<AccountMeta> dex_swap_account_metas(const Pubkey& program_id,
                                                const Accounts& accounts) {
  return detail::with_program_first(program_id, accounts.to_account_metas());
}

}  // namespace kestrom::program_interfaces
