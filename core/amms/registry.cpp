#include "core/amms/registry.h"

#include <vector>

#include "core/amms/pump_amm.h"
#include "core/amms/raydium_amm.h"
#include "core/amms/raydium_cp_amm.h"
#include "core/amms/spl_token_swap_amm.h"
#include "core/amms/spl_token_swap_v2_amm.h"
#include "core/amms/token_swap_fork_amm.h"

namespace kestrom::core {
namespace {

struct RegistryRow {
  std::string_view program_id;
  std::string_view label;
  AmmConstructor constructor;
  AmmKindAnswers answers;
};


// Program ids, labels and constructors in registry order. A pool kind joins the router by
// putting its constructor in place of the nullptr of its rows. The answers are
// {has_changing_accounts, needs_update_for_reserve_mints, can_quote_exact_out, is_one_way,
// swap_accounts_len}; std::nullopt marks an answer that depends on the pool's state.
const std::vector<RegistryRow>& registry_rows() {
  static const std::vector<RegistryRow> rows = {
    {"opnb2LAfJYbRMAHHvqjCwQxanZn7ReEHp1k81EohpZb", "OpenBook V2", nullptr, {true, false, false, false, 20}},  // openbook_v2_from_keyed_account
    {"DjVE6JNiYqPL2QXyCUUh8rNjHrbz9hXHNYt99MQ59qw1", "Orca V1", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {"9W959DqEETiGZocYWCQPaJ6sBmUzgfxXfqGeTEdp3aQP", "Orca V2", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {"Dooar9JkhdZ7J3LHN3A7YCuoGRUggXhQaG4kijfLGU2j", "StepN", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {"SSwapUtytfBdBn1b9NUGG6foMVPtcWgpRU32HToDUZr", "Saros", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {"PSwapMdSai8tjrEXcxFeQth87xC4rRsa4VA5mhGhXkP", "Penguin", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {"SwaPpA9LAaLfeLi3a68M4DjnLqgtticKg6CnyNwgAC8", "Token Swap", &SplTokenSwapAmm::from_keyed_account, {false, false, false, false, 11}},  // SplTokenSwapAmm::from_keyed_account
    {"675kPX9MHTjS2zt1qfr1NYHuzeLXfQM9H24wFSUt1Mp8", "Raydium", &RaydiumAmm::from_keyed_account, {std::nullopt, false, std::nullopt, false, std::nullopt}},  // RaydiumAmm::from_keyed_account; swap_accounts_len: 9 or 18, state-dependent
    {"H8W3ctz92svYg6mkn1UtGfu2aQr2fnUFHM1RhScEtQDt", "Cropper", nullptr, {true, false, std::nullopt, false, std::nullopt}},  // whirlpool_from_keyed_account; swap_accounts_len: 11 or 15, state-dependent
    {"whirLbMiicVdio4qvUfM5KAg6Ct8VwpYzGff3uctyCc", "Whirlpool", nullptr, {true, false, std::nullopt, false, std::nullopt}},  // whirlpool_from_keyed_account; swap_accounts_len: 11 or 15, state-dependent
    {"SSwpkEEcbUqx4vtoEByFjSkhKdCT862DNVb52nZg1UZ", "Saber", nullptr, {false, false, false, false, 10}},  // SaberAmm::from_keyed_account
    {"DecZY86MU5Gj7kppfUCEmd4LbXXuyZH1yHaP2NTqdiZB", "Saber (Decimals)", nullptr, {false, false, false, false, 8}},  // SaberDecimalsAmm::from_keyed_account
    {"MERLuDFBMmsHnsBPZw2sDQZHvXFMwp8EdjudcU2HKky", "Mercurial", nullptr, {false, true, false, false, std::nullopt}},  // MercurialAmm::from_keyed_account; swap_accounts_len: 7 + a count of the pool state
    {"MarBmsSgKXdrN1egZf5sqe1TMai9K1rChYNDJgjq7aD", "Marinade", nullptr, {false, false, false, true, 17}},  // marinade_from_keyed_account
    {"AMM55ShdkoGRB5jVYPjWziwk8m5MpwyDgsMWHaMSQWH6", "Aldrin", nullptr, {false, false, false, false, 13}},  // decode_aldrin_pool
    {"CURVGoZn8zycx6FXwwevgBTB2gVvdbGTEpvMJDbgs2t4", "Aldrin V2", nullptr, {false, false, false, false, 12}},  // AldrinV2Amm::from_keyed_account
    {"CAMMCzo5YL8w4VFF8KVHrK22GGUsp5VTaW7grrKgrWqK", "Raydium CLMM", nullptr, {true, false, std::nullopt, false, std::nullopt}},  // raydium_clmm_from_keyed_account; swap_accounts_len: 15 or 19, state-dependent
    {"EewxydAPCCVuNEyrVN68PuSYdQ7wKn27V9Gjeoi8dy3S", "Lifinity V1", nullptr, {false, false, false, false, 14}},  // lifinity_v1_from_keyed_account
    {"2wT8Yq49kHgDzXuPxZSaeLaH1qbmGXtEyPy64bL7aD3c", "Lifinity V2", nullptr, {true, false, false, false, 14}},  // lifinity_v2_from_keyed_account
    {"9tKE7Mbmj4mxDjWatikzGAtkoWosiiZX9y6J4Hfm2R8H", "Oasis", &TokenSwapForkAmm::from_keyed_account, {false, false, false, false, 18}},  // TokenSwapForkAmm::from_keyed_account
    {"BSwp6bEBihVLdqJRKGgzjcGLHkcTuzmSo1TQkHepzH8p", "Bonkswap", &TokenSwapForkAmm::from_keyed_account, {false, false, false, false, 18}},  // TokenSwapForkAmm::from_keyed_account
    {"Gswppe6ERWKpUTXvRPfXdzHhiCyJvLadVvXGfdpBqcE1", "Guacswap", &TokenSwapForkAmm::from_keyed_account, {false, false, false, false, 18}},  // TokenSwapForkAmm::from_keyed_account
    {"CLMM9tUoggJu2wagPkkqs9eFG4BWhVBZWkP1qv3Sp7tR", "Crema", nullptr, {true, false, false, false, 18}},  // crema_from_keyed_account
    {"PhoeNiXZ8ByJGLkxNfZRnkUfjvmuYqLR89jjFHGqdXY", "Phoenix", nullptr, {false, false, false, false, 9}},  // phoenix_from_keyed_account
    {"HyaB3W9q6XdA5xwpU4XnSZV94htfmbmqJXZcEbRaJutt", "Invariant", nullptr, {true, false, false, false, 17}},  // invariant_from_keyed_account
    {"Eo7WjKq67rjJQSZxS6z3YkapzY3eMj6Xy8X5EQVn5UaB", "Meteora", nullptr, {false, false, false, false, 18}},  // MeteoraAmm::from_keyed_account
    {"D3BBjqUdCYuP18fNvvMbPAZ8DpcRi4io2EsYHQawJDag", "Balansol", nullptr, {false, false, false, false, 16}},  // balansol_from_keyed_account
    {"treaf4wWBBty3fHdyBpo35Mz84M8k3heKXmjmi9vFt5", "Helium Network", nullptr, {false, false, false, true, 11}},  // HeliumTreasuryManagementAmm::from_keyed_account
    {"FLUXubRmkEi2q6K3Y9kBPg9248ggaZVsoSFhtJHSrm1X", "FluxBeam", &SplTokenSwapV2Amm::from_keyed_account, {false, false, false, false, 15}},  // SplTokenSwapV2Amm::from_keyed_account
    {"DSwpgjMvXhtGn6BsbqmacdBZyfLj6jSWf3HJpdJtmg6N", "DexLab", &SplTokenSwapV2Amm::from_keyed_account, {false, false, false, false, 15}},  // SplTokenSwapV2Amm::from_keyed_account
    {"PERPHjGBqRHArX4DySjwM6UJHiR3sWAatqfdBS2qQJu", "Perps", nullptr, {true, true, false, false, std::nullopt}},  // perps_from_keyed_account; swap_accounts_len: 14 + 2 x (n - 1), n a count of the pool state, n - 1 not below 0
    {"LBUZKhRxPF3XUpBCjp4YzTKgLccjZhTSDM9YuVaPwxo", "Meteora DLMM", nullptr, {true, false, false, false, 20}},  // meteora_dlmm_from_keyed_account
    {"5ocnV1qiCgaQR8Jb8xWnVbApfaygJ8tNoZfgPwsgx9kx", "Sanctum Infinity", nullptr, {true, true, false, false, 32}},  // sanctum_s_from_keyed_account
    {"CPMMoo8L3F4NbTegBCKVNunggL7H1ZpdTHKxQB5qKP1C", "Raydium CP", &RaydiumCpAmm::from_keyed_account, {false, false, false, false, 14}},  // RaydiumCpAmm::from_keyed_account
    {"DEXYosS6oEGvk8uCDayvwEZz4qEyDJRf9nFgYCaqPMTm", "1DEX", nullptr, {false, false, false, false, 12}},  // OneDexAmm::from_keyed_account
    {"6EF8rrecthR5Dkzon8Nwu78hRvfCKubJ14M5uBEwF6P", "Pump.fun", nullptr, {false, false, false, false, 16}},  // PumpBondingCurveAmm::from_keyed_account
    {"MoonCVVNZFSYkqNXP6bxHLPL6QQJiMagDL3qcqUQTrG", "Moonit", nullptr, {false, false, false, false, 15}},  // MoonitAmm::from_keyed_account
    {"obriQD1zbpyLz95G5n7nJe6a4DPjpFwa5XYPoNm113y", "Obric V2", nullptr, {true, false, false, false, 12}},  // obric_v2_from_keyed_account
    {"swapNyd8XiQwJ6ianp9snpu4brUqFxadzvHebnAXjJZ", "Stabble Stable Swap", nullptr, {false, false, false, false, 32}},  // StabbleStableSwapAmm::from_keyed_account; is_trading_enabled: a flag of the pool state
    {"swapFpHZwjELNnjvThjajtiVmkz3yPQEHjLtka2fwHW", "Stabble Weighted Swap", nullptr, {false, false, false, false, 32}},  // StabbleWeightedSwapAmm::from_keyed_account; is_trading_enabled: a flag of the pool state
    {"SoLFiHG9TfgtdUXUjWAxi3LtvYuFyDLVhBWxdMZxyCe", "SolFi", nullptr, {false, false, false, false, 9}},  // solfi_from_keyed_account
    {"endoLNCKTqDn8gSVnN2hDdpgACUPWHZTwoYnnMybpAT", "Solayer", nullptr, {false, false, false, false, 9}},  // solayer_from_keyed_account
    {"JoeaRXgtME3jAoz5WuFXGEndfv4NPH9nBxsLq44hk9J", "Token Mill", nullptr, {false, false, false, false, 16}},  // TokenMillAmm::from_keyed_account
    {"ZERor4xhbUycZ6gb9ntrhqscUcZmAbQDjEAtCf4hbZY", "ZeroFi", nullptr, {false, false, false, false, 11}},  // zerofi_from_keyed_account; is_trading_enabled: a flag of the pool state
    {"5U3EU2ubXtK84QcRjWVmYt9RaDyA8gKxdUrPFXmZyaki", "Virtuals", nullptr, {false, false, false, false, 10}},  // VirtualsAmm::from_keyed_account
    {"NUMERUNsFCP3kuNmWZuXtm1AaQCPj9uw6Guv2Ekoi5P", "Perena", nullptr, {false, false, false, false, 11}},  // PerenaAmm::from_keyed_account
    {"pAMMBay6oceH9fJKBRHGP5D4bD4sWpmSwMn52FMfXEA", "Pump.fun Amm", &PumpAmm::from_keyed_account, {false, false, false, false, 19}},  // PumpAmm::from_keyed_account
    {"GAMMA7meSFWaBXF25oSUgmGRwaW6sCMFLmBNiMSdbHVT", "GooseFX GAMMA", nullptr, {false, false, false, false, 14}},  // GammaAmm::from_keyed_account
    {"WooFif76YGRNjk1pA8wCsN67aQsD9f9iLsz4NcJ1AVb", "Woofi", nullptr, {false, false, false, false, 17}},  // woofi_from_keyed_account
    {"cpamdpZCGKUy5JxQXB4dcpGPiikHawvSWAd6mEn1sGG", "Meteora DAMM v2", nullptr, {false, false, false, false, 14}},  // MeteoraDammV2Amm::from_keyed_account
    {"dbcij3LWUppWqq96dh6gJWwBifmcGfLSB5D4DuSMaqN", "Dynamic Bonding Curve", nullptr, {false, true, false, false, 16}},  // MeteoraDynamicBondingCurveAmm::from_keyed_account
    {"LanMV9sAd7wArD4vJFi2qDdfnVhFxYSUg6eADduJ3uj", "Raydium Launchlab", nullptr, {false, false, false, false, 16}},  // RaydiumLaunchlabAmm::from_keyed_account
    {"boop8hVGQGqehUK2iVEMEnMrL5RbjywRzHKBmBE7ry4", "Boop.fun", nullptr, {false, false, false, false, 15}},  // BoopFunAmm::from_keyed_account
    {"srAMMzfVHVAtgSJc8iH6CfKzuWuUTzLHVCE81QU1rgi", "Gavel", nullptr, {false, false, false, false, 9}},  // GavelAmm::from_keyed_account
    {"9H6tua7jkLhdm3w8BvgpTn5LZNU7g4ZynDmCiNN3q6Rp", "HumidiFi", nullptr, {false, false, false, false, 9}},  // humidifi_from_keyed_account
    {"goonERTdGsjnkZqWuVjs73BZ3Pb9qoCUdBUL17BnS5j", "GoonFi", nullptr, {false, false, false, false, 9}},  // goonfi_from_keyed_account; is_trading_enabled: a flag of the pool state
  };
  return rows;
}

}  // namespace

const std::unordered_map<Pubkey, AmmRegistryEntry>& amm_registry() {
  // A function-local static: concurrent first callers wait until the one build is done.
  static const std::unordered_map<Pubkey, AmmRegistryEntry> registry = [] {
    std::unordered_map<Pubkey, AmmRegistryEntry> map;
    for (const auto& row : registry_rows()) {
      map.insert_or_assign(Pubkey::from_str_unchecked(row.program_id),
                           AmmRegistryEntry{row.label, row.constructor, row.answers});
    }
    return map;
  }();
  return registry;
}

std::optional<std::string_view> label_of_program(const Pubkey& program_id) {
  const auto& registry = amm_registry();
  auto it = registry.find(program_id);
  if (it == registry.end()) return std::nullopt;
  return it->second.label;
}

const AmmRegistryEntry* registry_entry_for_label(std::string_view label) {
  static const std::unordered_map<std::string_view, const AmmRegistryEntry*> by_label = [] {
    std::unordered_map<std::string_view, const AmmRegistryEntry*> map;
    for (const auto& [key, entry] : amm_registry()) map.emplace(entry.label, &entry);
    return map;
  }();
  auto it = by_label.find(label);
  return it == by_label.end() ? nullptr : it->second;
}

Result<AmmPtr> amm_from_keyed_account(const KeyedAccount& keyed_account, const AmmContext& context) {
  const auto& registry = amm_registry();
  auto it = registry.find(keyed_account.account.owner);
  if (it == registry.end() || it->second.constructor == nullptr) return AmmPtr{};
  return it->second.constructor(keyed_account, context);
}

}  // namespace kestrom::core
