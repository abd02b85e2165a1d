/*
 * Maps each supported on-chain pool program to a display label, the function that builds a pool
 * from one of its accounts, and fixed answers to the pool kind's optional questions. The rows live
 * in one static vector, and amm_registry copies them once into a hash map keyed by program id. A
 * second static map built from that one finds an entry by its label. amm_from_keyed_account
 * dispatches on an account's owner through the first map. Both maps are built lazily and never
 * changed afterwards, so the pointers and string views handed out stay valid for the rest of the
 * run.
 */
#include "core/amms/registry.h"

#include <vector>

#include "core/amms/aldrin_amm.h"
#include "core/amms/balansol_amm.h"
#include "core/amms/boop_fun_amm.h"
#include "core/amms/crema_amm.h"
#include "core/amms/gamma_amm.h"
#include "core/amms/gavel_amm.h"
#include "core/amms/goonfi_amm.h"
#include "core/amms/helium_treasury_management_amm.h"
#include "core/amms/humidifi_amm.h"
#include "core/amms/invariant_amm.h"
#include "core/amms/lifinity_amm.h"
#include "core/amms/marinade_amm.h"
#include "core/amms/mercurial_amm.h"
#include "core/amms/meteora_amm.h"
#include "core/amms/meteora_damm_v2_amm.h"
#include "core/amms/meteora_dlmm_amm.h"
#include "core/amms/meteora_dynamic_bonding_curve_amm.h"
#include "core/amms/moonit_amm.h"
#include "core/amms/obric_v2_amm.h"
#include "core/amms/onedex_amm.h"
#include "core/amms/openbook_v2_amm.h"
#include "core/amms/perena_amm.h"
#include "core/amms/perps_amm.h"
#include "core/amms/phoenix_amm.h"
#include "core/amms/pump_amm.h"
#include "core/amms/pump_fun_amm.h"
#include "core/amms/raydium_amm.h"
#include "core/amms/raydium_clmm_amm.h"
#include "core/amms/raydium_cp_amm.h"
#include "core/amms/raydium_launchlab_amm.h"
#include "core/amms/saber_amm.h"
#include "core/amms/saber_decimals_amm.h"
#include "core/amms/sanctum_s_amm.h"
#include "core/amms/solayer_amm.h"
#include "core/amms/solfi_amm.h"
#include "core/amms/spl_token_swap_amm.h"
#include "core/amms/spl_token_swap_v2_amm.h"
#include "core/amms/stabble_stable_swap_amm.h"
#include "core/amms/stabble_weighted_swap_amm.h"
#include "core/amms/token_mill_amm.h"
#include "core/amms/token_swap_fork_amm.h"
#include "core/amms/virtuals_amm.h"
#include "core/amms/whirlpool_amm.h"
#include "core/amms/woofi_amm.h"
#include "core/amms/zerofi_amm.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::core {
namespace {

using namespace program_interfaces;  // the exchanges' program ids

// One table row. The label views a string literal, so it outlives every map that copies the view.
struct RegistryRow {
  Pubkey program_id;
  std::string_view label;
  AmmConstructor constructor;
  AmmKindAnswers answers;
};

// Program ids, labels and constructors in registry order. A pool kind joins the router by
// putting its constructor in place of the nullptr of its rows. The answers are
// {has_changing_accounts, needs_update_for_reserve_mints, can_quote_exact_out, is_one_way,
// swap_accounts_len}; std::nullopt marks an answer that depends on the pool's state.
const std::vector<RegistryRow>& registry_rows() {
  // Several programs share a constructor: six rows use SplTokenSwapAmm, three use
  // TokenSwapForkAmm, two use WhirlpoolAmm and two use SplTokenSwapV2Amm. Each still has its own
  // row, label and answers, so lookups by program or by label tell them apart.
  static const std::vector<RegistryRow> rows = {
    {OPENBOOK_V2_PROGRAM_ID, "OpenBook V2", &OpenBookV2Amm::from_keyed_account, {true, false, false, false, 20}},  // openbook_v2_from_keyed_account
    {ORCA_V1_PROGRAM_ID, "Orca V1", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {ORCA_V2_PROGRAM_ID, "Orca V2", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {STEPN_PROGRAM_ID, "StepN", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {SAROS_PROGRAM_ID, "Saros", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {PENGUIN_PROGRAM_ID, "Penguin", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {TOKEN_SWAP_PROGRAM_ID, "Token Swap", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {RAYDIUM_PROGRAM_ID, "Raydium", &RaydiumAmm::from_keyed_account, {std::nullopt, false, std::nullopt, false, std::nullopt}},  // RaydiumAmm::from_keyed_account; swap_accounts_len: 9 or 18, state-dependent
    {CROPPER_PROGRAM_ID, "Cropper", &WhirlpoolAmm::from_keyed_account, {true, false, std::nullopt, false, std::nullopt}},  // whirlpool_from_keyed_account; swap_accounts_len: 11 or 15, state-dependent
    {WHIRLPOOL_PROGRAM_ID, "Whirlpool", &WhirlpoolAmm::from_keyed_account, {true, false, std::nullopt, false, std::nullopt}},  // whirlpool_from_keyed_account; swap_accounts_len: 11 or 15, state-dependent
    {SABER_PROGRAM_ID, "Saber", &SaberAmm::from_keyed_account, {false, false, false, false, 10}},  // SaberAmm::from_keyed_account
    {SABER_DECIMALS_PROGRAM_ID, "Saber (Decimals)", &SaberDecimalsAmm::from_keyed_account, {false, false, false, false, 8}},  // SaberDecimalsAmm::from_keyed_account
    {MERCURIAL_PROGRAM_ID, "Mercurial", &MercurialAmm::from_keyed_account, {false, true, false, false, std::nullopt}},  // MercurialAmm::from_keyed_account; swap_accounts_len: 7 + a count of the pool state
    {MARINADE_PROGRAM_ID, "Marinade", &MarinadeAmm::from_keyed_account, {false, false, false, true, 17}},  // marinade_from_keyed_account
    {ALDRIN_PROGRAM_ID, "Aldrin", &AldrinAmm::from_keyed_account, {false, false, false, false, 13}},  // AldrinAmm::from_keyed_account
    {ALDRIN_V2_PROGRAM_ID, "Aldrin V2", &AldrinV2Amm::from_keyed_account, {false, false, false, false, 12}},  // AldrinV2Amm::from_keyed_account
    {RAYDIUM_CLMM_PROGRAM_ID, "Raydium CLMM", &RaydiumClmmAmm::from_keyed_account, {true, false, std::nullopt, false, std::nullopt}},  // RaydiumClmmAmm::from_keyed_account; swap_accounts_len: 15 or 19, state-dependent
    {LIFINITY_V1_PROGRAM_ID, "Lifinity V1", &LifinityV1Amm::from_keyed_account, {false, false, false, false, 14}},  // lifinity_v1_from_keyed_account
    {LIFINITY_V2_PROGRAM_ID, "Lifinity V2", &LifinityV2Amm::from_keyed_account, {true, false, false, false, 14}},  // lifinity_v2_from_keyed_account
    {OASIS_PROGRAM_ID, "Oasis", &TokenSwapForkAmm::from_keyed_account, {false, false, false, false, 18}},  // TokenSwapForkAmm::from_keyed_account
    {BONKSWAP_PROGRAM_ID, "Bonkswap", &TokenSwapForkAmm::from_keyed_account, {false, false, false, false, 18}},  // TokenSwapForkAmm::from_keyed_account
    {GUACSWAP_PROGRAM_ID, "Guacswap", &TokenSwapForkAmm::from_keyed_account, {false, false, false, false, 18}},  // TokenSwapForkAmm::from_keyed_account
    {CREMA_PROGRAM_ID, "Crema", &CremaAmm::from_keyed_account, {true, false, false, false, 18}},  // CremaAmm::from_keyed_account
    {PHOENIX_PROGRAM_ID, "Phoenix", &PhoenixAmm::from_keyed_account, {false, false, false, false, 9}},  // phoenix_from_keyed_account
    {INVARIANT_PROGRAM_ID, "Invariant", &InvariantAmm::from_keyed_account, {true, false, false, false, 17}},  // InvariantAmm::from_keyed_account
    {METEORA_PROGRAM_ID, "Meteora", &MeteoraAmm::from_keyed_account, {false, false, false, false, 18}},  // MeteoraAmm::from_keyed_account
    {BALANSOL_PROGRAM_ID, "Balansol", &BalansolAmm::from_keyed_account, {false, false, false, false, 16}},  // balansol_from_keyed_account
    {HELIUM_TREASURY_PROGRAM_ID, "Helium Network", &HeliumTreasuryManagementAmm::from_keyed_account, {false, false, false, true, 11}},  // HeliumTreasuryManagementAmm::from_keyed_account
    {FLUXBEAM_PROGRAM_ID, "FluxBeam", &SplTokenSwapV2Amm::from_keyed_account, {false, false, false, false, 15}},  // SplTokenSwapV2Amm::from_keyed_account
    {DEXLAB_PROGRAM_ID, "DexLab", &SplTokenSwapV2Amm::from_keyed_account, {false, false, false, false, 15}},  // SplTokenSwapV2Amm::from_keyed_account
    {PERPS_PROGRAM_ID, "Perps", &PerpsAmm::from_keyed_account, {true, true, false, false, std::nullopt}},  // perps_from_keyed_account; swap_accounts_len: 14 + 2 x (n - 1), n a count of the pool state, n - 1 not below 0
    {METEORA_DLMM_PROGRAM_ID, "Meteora DLMM", &MeteoraDlmmAmm::from_keyed_account, {true, false, false, false, 20}},  // MeteoraDlmmAmm::from_keyed_account
    {INF_PROGRAM_ID, "Sanctum Infinity", &SanctumSAmm::from_keyed_account, {true, true, false, false, 32}},  // sanctum_s_from_keyed_account
    {RAYDIUM_CP_PROGRAM_ID, "Raydium CP", &RaydiumCpAmm::from_keyed_account, {false, false, false, false, 14}},  // RaydiumCpAmm::from_keyed_account
    {ONEDEX_PROGRAM_ID, "1DEX", &OneDexAmm::from_keyed_account, {false, false, false, false, 12}},  // OneDexAmm::from_keyed_account
    {PUMP_PROGRAM_ID, "Pump.fun", &PumpBondingCurveAmm::from_keyed_account, {false, false, false, false, 16}},  // PumpBondingCurveAmm::from_keyed_account
    {MOONIT_PROGRAM_ID, "Moonit", &MoonitAmm::from_keyed_account, {false, false, false, false, 15}},  // MoonitAmm::from_keyed_account
    {OBRIC_V2_PROGRAM_ID, "Obric V2", &ObricV2Amm::from_keyed_account, {true, false, false, false, 12}},  // ObricV2Amm::from_keyed_account
    {STABBLE_STABLE_SWAP_PROGRAM_ID, "Stabble Stable Swap", &StabbleStableSwapAmm::from_keyed_account, {false, false, false, false, 32}},  // StabbleStableSwapAmm::from_keyed_account; is_trading_enabled: a flag of the pool state
    {STABBLE_WEIGHTED_SWAP_PROGRAM_ID, "Stabble Weighted Swap", &StabbleWeightedSwapAmm::from_keyed_account, {false, false, false, false, 32}},  // StabbleWeightedSwapAmm::from_keyed_account; is_trading_enabled: a flag of the pool state
    {SOLFI_PROGRAM_ID, "SolFi", &SolfiAmm::from_keyed_account, {false, false, false, false, 9}},  // solfi_from_keyed_account
    {SOLAYER_PROGRAM_ID, "Solayer", &SolayerAmm::from_keyed_account, {false, false, false, false, 9}},  // solayer_from_keyed_account
    {TOKEN_MILL_PROGRAM_ID, "Token Mill", &TokenMillAmm::from_keyed_account, {false, false, false, false, 16}},  // TokenMillAmm::from_keyed_account
    {ZEROFI_PROGRAM_ID, "ZeroFi", &ZerofiAmm::from_keyed_account, {false, false, false, false, 11}},  // zerofi_from_keyed_account; is_trading_enabled: a flag of the pool state
    {VIRTUALS_PROGRAM_ID, "Virtuals", &VirtualsAmm::from_keyed_account, {false, false, false, false, 10}},  // VirtualsAmm::from_keyed_account
    {PERENA_PROGRAM_ID, "Perena", &PerenaAmm::from_keyed_account, {false, false, false, false, 11}},  // PerenaAmm::from_keyed_account
    {PUMP_AMM_PROGRAM_ID, "Pump.fun Amm", &PumpAmm::from_keyed_account, {false, false, false, false, 19}},  // PumpAmm::from_keyed_account
    {GAMMA_PROGRAM_ID, "GooseFX GAMMA", &GammaAmm::from_keyed_account, {false, false, false, false, 14}},  // GammaAmm::from_keyed_account
    {WOOFI_PROGRAM_ID, "Woofi", &WoofiAmm::from_keyed_account, {false, false, false, false, 17}},  // WoofiAmm::from_keyed_account
    {METEORA_DAMM_V2_PROGRAM_ID, "Meteora DAMM v2", &MeteoraDammV2Amm::from_keyed_account, {false, false, false, false, 14}},  // MeteoraDammV2Amm::from_keyed_account
    {DYNAMIC_BONDING_CURVE_PROGRAM_ID, "Dynamic Bonding Curve", &MeteoraDynamicBondingCurveAmm::from_keyed_account, {false, true, false, false, 16}},  // MeteoraDynamicBondingCurveAmm::from_keyed_account
    {RAYDIUM_LAUNCHLAB_PROGRAM_ID, "Raydium Launchlab", &RaydiumLaunchlabAmm::from_keyed_account, {false, false, false, false, 16}},  // RaydiumLaunchlabAmm::from_keyed_account
    {BOOP_PROGRAM_ID, "Boop.fun", &BoopFunAmm::from_keyed_account, {false, false, false, false, 15}},  // BoopFunAmm::from_keyed_account
    {GAVEL_PROGRAM_ID, "Gavel", &GavelAmm::from_keyed_account, {false, false, false, false, 9}},  // GavelAmm::from_keyed_account
    {HUMIDIFI_PROGRAM_ID, "HumidiFi", &HumidifiAmm::from_keyed_account, {false, false, false, false, 9}},  // humidifi_from_keyed_account
    {GOONFI_PROGRAM_ID, "GoonFi", &GoonfiAmm::from_keyed_account, {false, false, false, false, 9}},  // goonfi_from_keyed_account; is_trading_enabled: a flag of the pool state
  };
  // The vector is built on the first call and only read afterwards.
  return rows;
}

}  // namespace

const std::unordered_map<Pubkey, AmmRegistryEntry>& amm_registry() {
  // A function-local static: concurrent first callers wait until the one build is done.
  static const std::unordered_map<Pubkey, AmmRegistryEntry> registry = [] {
    std::unordered_map<Pubkey, AmmRegistryEntry> map;
    // insert_or_assign lets a later row overwrite an earlier one with the same program id, so row
    // order matters only for such duplicates. The resulting hash map keeps no order at all.
    for (const auto& row : registry_rows()) {
      map.insert_or_assign(row.program_id,
                           AmmRegistryEntry{row.label, row.constructor, row.answers});
    }
    return map;
  }();
  return registry;
}

// An unknown program gives std::nullopt rather than an error, and so does any program left out of
// the table, such as the stake-pool program.
std::optional<std::string_view> label_of_program(const Pubkey& program_id) {
  const auto& registry = amm_registry();
  auto it = registry.find(program_id);
  if (it == registry.end()) return std::nullopt;
  return it->second.label;
}

const AmmRegistryEntry* registry_entry_for_label(std::string_view label) {
  // The values point into the registry's entries, which never move because that map is const once
  // built. The keys view the same labels. If two programs shared a label, emplace would keep
  // whichever entry the hash-ordered iteration met first.
  static const std::unordered_map<std::string_view, const AmmRegistryEntry*> by_label = [] {
    std::unordered_map<std::string_view, const AmmRegistryEntry*> map;
    for (const auto& [key, entry] : amm_registry()) map.emplace(entry.label, &entry);
    return map;
  }();
  auto it = by_label.find(label);
  // An unknown label gives nullptr.
  return it == by_label.end() ? nullptr : it->second;
}

// Dispatch uses the account's owner program, not the account's own key.
Result<AmmPtr> amm_from_keyed_account(const KeyedAccount& keyed_account, const AmmContext& context) {
  const auto& registry = amm_registry();
  auto it = registry.find(keyed_account.account.owner);
  // An owner without a row, or a row without a constructor, yields success holding a null pointer,
  // so callers can skip foreign accounts without treating them as errors.
  if (it == registry.end() || it->second.constructor == nullptr) return AmmPtr{};
  // The constructor's result, a pool or an error, is returned as it is.
  return it->second.constructor(keyed_account, context);
}

}  // namespace kestrom::core
