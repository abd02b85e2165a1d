#pragma once
// On-chain byte images of real pool kinds, one builder per kind, with every account their updates
// read: for tests that route through real pool arithmetic end to end.
// Header-only; used by tests only.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "core/testing/token_accounts.h"
#include "json/parse.h"
#include "pools/cp_amm/test_fixtures.h"
#include "pools/crema/test_fixtures.h"
#include "pools/gamma/test_fixtures.h"
#include "pools/invariant/test_fixtures.h"
#include "pools/lifinity/lifinity_builder.h"
#include "pools/meteora/test_fixtures.h"
#include "pools/meteora_dlmm/state.h"
#include "pools/meteora_dlmm/test_fixtures.h"
#include "pools/meteora_vault/test_fixtures.h"
#include "pools/numeraire/test_fixtures.h"
#include "pools/obric_v2/test_fixtures.h"
#include "pools/openbook_v2/openbook_builder.h"
#include "pools/perps/perps_builder.h"
#include "pools/phoenix/phoenix_market_builder.h"
#include "pools/pyth/test_fixtures.h"
#include "pools/raydium_clmm/test_fixtures.h"
#include "pools/raydium_cp/test_fixtures.h"
#include "pools/saber/test_fixtures.h"
#include "pools/sanctum_infinity/controller.h"
#include "pools/sanctum_infinity/infinity_testing.h"
#include "pools/solfi/test_fixtures.h"
#include "pools/spl_stake_pool/stake_pool_testing.h"
#include "pools/stabble/test_fixtures.h"
#include "pools/whirlpool/test_fixtures.h"
#include "pools/whirlpool/tick_math.h"
#include "pools/woofi/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/base64.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::testing {

// The keyed pool account and the accounts its update reads (vaults and mints).
struct PoolAccounts {
  amm::KeyedAccount pool;
  amm::AccountMap dependents;

  // Every account, the pool's own included.
  amm::AccountMap all() const {
    amm::AccountMap map = dependents;
    map[pool.key] = pool.account;
    return map;
  }
};

inline solana::Pubkey real_pool_key(std::string_view pool, std::string_view role) {
  return solana::Pubkey::from_seed_text("kestrom-test:real-pool:" + std::string(pool) + ":" +
                                        std::string(role));
}

// A Raydium CP pool between `mint_0` and `mint_1` with the given vault amounts and a 0.25 % fee.
inline PoolAccounts raydium_cp_pool(std::string_view name, const solana::Pubkey& mint_0,
                                    const solana::Pubkey& mint_1, std::uint64_t vault_0,
                                    std::uint64_t vault_1) {
  using pools::raydium_cp::AmmConfig;
  using pools::raydium_cp::PoolState;
  const solana::Pubkey program = program_interfaces::RAYDIUM_CP_PROGRAM_ID;
  PoolState state;
  state.amm_config = real_pool_key(name, "config");
  state.token_0_vault = real_pool_key(name, "vault-0");
  state.token_1_vault = real_pool_key(name, "vault-1");
  state.token_0_mint = mint_0;
  state.token_1_mint = mint_1;
  state.token_0_program = solana::TOKEN_PROGRAM_ID;
  state.token_1_program = solana::TOKEN_PROGRAM_ID;
  state.observation_key = real_pool_key(name, "observation");
  state.auth_bump = 253;
  state.mint_0_decimals = 6;
  state.mint_1_decimals = 6;
  AmmConfig config;
  config.trade_fee_rate = 2500;

  PoolAccounts out;
  out.pool = {real_pool_key(name, "pool"),
              program_account(pools::raydium_cp::testing::pool_account_data(state), program),
              std::nullopt};
  out.dependents[state.amm_config] =
      program_account(pools::raydium_cp::testing::amm_config_data(config), program);
  out.dependents[state.token_0_vault] =
      program_account(token_account_data(mint_0, vault_0), solana::TOKEN_PROGRAM_ID);
  out.dependents[state.token_1_vault] =
      program_account(token_account_data(mint_1, vault_1), solana::TOKEN_PROGRAM_ID);
  out.dependents[mint_0] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  out.dependents[mint_1] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  return out;
}

// A token-swap constant-product pool (the 324-byte state) between `mint_a` and `mint_b` with a
// 0.25 % trade fee and a 0.05 % owner fee.
inline PoolAccounts token_swap_pool(std::string_view name, const solana::Pubkey& mint_a,
                                    const solana::Pubkey& mint_b, std::uint64_t reserve_a,
                                    std::uint64_t reserve_b) {
  const solana::Pubkey reserve_a_key = real_pool_key(name, "reserve-a");
  const solana::Pubkey reserve_b_key = real_pool_key(name, "reserve-b");
  solana::BorshWriter w;
  w.u8(1).u8(1).u8(254);  // version, initialised, bump
  for (const solana::Pubkey& k :
       {solana::TOKEN_PROGRAM_ID, reserve_a_key, reserve_b_key, real_pool_key(name, "lp-mint"),
        mint_a, mint_b, real_pool_key(name, "fee-account")}) {
    w.pubkey(k);
  }
  for (const std::uint64_t v : {25, 10'000, 5, 10'000, 0, 0, 0, 0}) w.u64(v);
  w.u8(0).u64(0).bytes(std::vector<std::uint8_t>(24, 0));  // constant product

  PoolAccounts out;
  out.pool = {real_pool_key(name, "pool"),
              program_account(std::move(w).take(), program_interfaces::TOKEN_SWAP_PROGRAM_ID),
              std::nullopt};
  out.dependents[reserve_a_key] =
      program_account(token_account_data(mint_a, reserve_a), solana::TOKEN_PROGRAM_ID);
  out.dependents[reserve_b_key] =
      program_account(token_account_data(mint_b, reserve_b), solana::TOKEN_PROGRAM_ID);
  out.dependents[mint_a] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  out.dependents[mint_b] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  return out;
}

// A Meteora DAMM v2 pool between `mint_a` and `mint_b` over the program's whole price range at
// sqrt price `sqrt_price` (Q64.64), with a 0.25 % fee taken in both tokens.
inline PoolAccounts meteora_damm_v2_pool(std::string_view name, const solana::Pubkey& mint_a,
                                         const solana::Pubkey& mint_b, unsigned __int128 liquidity,
                                         unsigned __int128 sqrt_price) {
  pools::cp_amm::CpAmmPool pool = pools::cp_amm::testing::balanced_pool();
  pool.mint_a = mint_a;
  pool.mint_b = mint_b;
  pool.vault_a = real_pool_key(name, "vault-a");
  pool.vault_b = real_pool_key(name, "vault-b");
  pool.liquidity = liquidity;
  pool.sqrt_price = sqrt_price;
  PoolAccounts out;
  out.pool = {real_pool_key(name, "pool"),
              program_account(pools::cp_amm::testing::pool_account_data(pool),
                              program_interfaces::METEORA_DAMM_V2_PROGRAM_ID),
              std::nullopt};
  out.dependents[mint_a] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  out.dependents[mint_b] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  return out;
}

// A GooseFX GAMMA pool between `mint_0` and `mint_1` with the given reserves, a 0.25 % trade
// fee and an empty observation ring (so the fee stays at the trade fee).
inline PoolAccounts gamma_pool(std::string_view name, const solana::Pubkey& mint_0,
                               const solana::Pubkey& mint_1, std::uint64_t reserve_0,
                               std::uint64_t reserve_1) {
  const solana::Pubkey program = program_interfaces::GAMMA_PROGRAM_ID;
  pools::gamma::GammaPoolState state;
  state.amm_config = real_pool_key(name, "config");
  state.token_0_vault = real_pool_key(name, "vault-0");
  state.token_1_vault = real_pool_key(name, "vault-1");
  state.token_0_mint = mint_0;
  state.token_1_mint = mint_1;
  state.observation_key = real_pool_key(name, "observation");
  state.auth_bump = 255;
  state.token_0_reserve = reserve_0;
  state.token_1_reserve = reserve_1;
  pools::gamma::AmmConfig config;
  config.trade_fee_rate = 2'500;

  PoolAccounts out;
  out.pool = {real_pool_key(name, "pool"),
              program_account(pools::gamma::testing::pool_state_data(state), program),
              std::nullopt};
  out.dependents[state.amm_config] =
      program_account(pools::gamma::testing::amm_config_data(config), program);
  out.dependents[state.observation_key] =
      program_account(pools::gamma::testing::observation_data({}), program);
  out.dependents[state.token_0_vault] =
      program_account(token_account_data(mint_0, reserve_0), solana::TOKEN_PROGRAM_ID);
  out.dependents[state.token_1_vault] =
      program_account(token_account_data(mint_1, reserve_1), solana::TOKEN_PROGRAM_ID);
  out.dependents[mint_0] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  out.dependents[mint_1] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  return out;
}

// A Saber pool between `mint_a` and `mint_b` at amplification `amp` (no ramp) with a 0.04 %
// trade fee, half of it the admin's.
inline PoolAccounts saber_pool(std::string_view name, const solana::Pubkey& mint_a,
                               const solana::Pubkey& mint_b, std::uint64_t reserve_a,
                               std::uint64_t reserve_b, std::uint64_t amp) {
  pools::saber::SaberSwapInfo info;
  info.initialized = true;
  info.nonce = 255;
  info.amp_initial = amp;
  info.amp_target = amp;
  info.reserve_a = real_pool_key(name, "reserve-a");
  info.reserve_b = real_pool_key(name, "reserve-b");
  info.lp_mint = real_pool_key(name, "lp-mint");
  info.mint_a = mint_a;
  info.mint_b = mint_b;
  info.admin_fee_account_a = real_pool_key(name, "admin-fee-a");
  info.admin_fee_account_b = real_pool_key(name, "admin-fee-b");
  info.fees = {.admin_trade_fee_numerator = 50,
               .admin_trade_fee_denominator = 100,
               .trade_fee_numerator = 4,
               .trade_fee_denominator = 10'000};

  PoolAccounts out;
  out.pool = {real_pool_key(name, "pool"),
              program_account(pools::saber::testing::swap_info_data(info),
                              program_interfaces::SABER_PROGRAM_ID),
              std::nullopt};
  out.dependents[info.reserve_a] =
      program_account(token_account_data(mint_a, reserve_a), solana::TOKEN_PROGRAM_ID);
  out.dependents[info.reserve_b] =
      program_account(token_account_data(mint_b, reserve_b), solana::TOKEN_PROGRAM_ID);
  return out;
}

// The JSON-RPC form of an account, its data in base64.
inline amm::KeyedUiAccount keyed_ui_account(const solana::Pubkey& key,
                                            const solana::Account& account) {
  amm::KeyedUiAccount ui;
  ui.pubkey = key.to_base58();
  ui.account.lamports = account.lamports;
  ui.account.data = {.form = amm::UiAccountData::Form::Binary,
                     .text = solana::base64_encode(account.data),
                     .encoding = "base64"};
  ui.account.owner = account.owner.to_base58();
  return ui;
}

// A Whirlpool pool between `mint_a` and `mint_b` at price 1 (tick 0), spacing 64, a 0.3 % fee,
// with `liquidity` from tick −2,048 to 2,048 and half as much again from −4,096 to 4,096, and
// the five tick arrays a swap either way can walk; the one below the price (from −5,632) in the
// dynamic account layout, the others in the fixed one.
inline PoolAccounts whirlpool_pool(std::string_view name, const solana::Pubkey& mint_a,
                                   const solana::Pubkey& mint_b, unsigned __int128 liquidity) {
  namespace wp = pools::whirlpool;
  const solana::Pubkey program = program_interfaces::WHIRLPOOL_PROGRAM_ID;
  const solana::Pubkey key = real_pool_key(name, "pool");
  const auto inner = static_cast<__int128>(liquidity);
  const auto outer = inner / 2;
  wp::WhirlpoolState state;
  state.tick_spacing = 64;
  state.fee_tier_number = 64;
  state.fee_rate = 3000;
  state.protocol_fee_rate = 1300;
  state.liquidity = liquidity + static_cast<unsigned __int128>(outer);
  state.sqrt_price = wp::u128{1} << 64;
  state.token_mint_a = mint_a;
  state.token_mint_b = mint_b;
  state.token_vault_a = real_pool_key(name, "vault-a");
  state.token_vault_b = real_pool_key(name, "vault-b");

  PoolAccounts out;
  out.pool = {key, program_account(wp::testing::pool_account_data(state), program), std::nullopt};
  // Offsets of ticks ±2,048 and ±4,096 in the arrays from −5,632 and 0.
  const std::vector<wp::WhirlpoolTickArray> arrays = {
      wp::testing::tick_array(-11264, {}, key),
      wp::testing::tick_array(-5632, {{24, outer}, {56, inner}}, key),
      wp::testing::tick_array(0, {{32, -inner}, {64, -outer}}, key),
      wp::testing::tick_array(5632, {}, key),
      wp::testing::tick_array(11264, {}, key),
  };
  for (const auto& array : arrays) {
    out.dependents[wp::tick_array_address(program, key, array.start_tick_index).first] =
        program_account(array.start_tick_index == -5632
                            ? wp::testing::dynamic_tick_array_data(array)
                            : wp::testing::tick_array_data(array),
                        program);
  }
  out.dependents[mint_a] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  out.dependents[mint_b] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  return out;
}

// The vault and classic mints of a Stabble pool, around its pool account `data`.
inline PoolAccounts stabble_pool_accounts(std::string_view name, std::vector<std::uint8_t> data,
                                          const solana::Pubkey& program,
                                          std::initializer_list<solana::Pubkey> mints) {
  namespace st = pools::stabble;
  st::Vault vault;
  vault.beneficiary = real_pool_key(name, "beneficiary");
  PoolAccounts out;
  out.pool = {real_pool_key(name, "pool"), program_account(std::move(data), program), std::nullopt};
  out.dependents[real_pool_key(name, "vault")] =
      program_account(st::testing::vault_data(vault), st::VAULT_PROGRAM_ID);
  for (const solana::Pubkey& mint : mints)
    out.dependents[mint] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  return out;
}

// A Stabble stable-swap pool between `mint_a` and `mint_b` at amplification `amp` (no ramp) with
// a 0.03 % fee.
inline PoolAccounts stabble_stable_pool(std::string_view name, const solana::Pubkey& mint_a,
                                        const solana::Pubkey& mint_b, std::uint64_t balance_a,
                                        std::uint64_t balance_b, std::uint16_t amp) {
  pools::stabble::StablePool pool;
  pool.vault = real_pool_key(name, "vault");
  pool.is_active = true;
  pool.initial_amp = amp;
  pool.target_amp = amp;
  pool.swap_fee = 300'000;
  pool.tokens = {pools::stabble::testing::token(mint_a, balance_a),
                 pools::stabble::testing::token(mint_b, balance_b)};
  return stabble_pool_accounts(name, pools::stabble::testing::stable_pool_data(pool),
                               program_interfaces::STABBLE_STABLE_SWAP_PROGRAM_ID,
                               {mint_a, mint_b});
}

// A Stabble weighted pool between `mint_a` and `mint_b` with weights in billionths and a 0.25 %
// fee.
inline PoolAccounts stabble_weighted_pool(std::string_view name, const solana::Pubkey& mint_a,
                                          const solana::Pubkey& mint_b, std::uint64_t balance_a,
                                          std::uint64_t balance_b, std::uint64_t weight_a,
                                          std::uint64_t weight_b) {
  pools::stabble::WeightedPool pool;
  pool.vault = real_pool_key(name, "vault");
  pool.is_active = true;
  pool.quote_gate = 1;
  pool.swap_fee = 2'500'000;
  pool.tokens = {pools::stabble::testing::weighted_token(mint_a, balance_a, weight_a),
                 pools::stabble::testing::weighted_token(mint_b, balance_b, weight_b)};
  return stabble_pool_accounts(name, pools::stabble::testing::weighted_pool_data(pool),
                               program_interfaces::STABBLE_WEIGHTED_SWAP_PROGRAM_ID,
                               {mint_a, mint_b});
}

// An initialised mint of `supply` with 6 decimals.
inline std::vector<std::uint8_t> mint_data_with_supply(std::uint64_t supply) {
  std::vector<std::uint8_t> data = mint_data();
  std::memcpy(data.data() + 36, &supply, sizeof supply);
  return data;
}

// A Meteora dynamic pool between `mint_a` and `mint_b` (a 0.25 % trade fee, a fifth of it to the
// protocol), stable with `amp` when it is given, else constant product. Each vault holds twice the
// pool's reserve, half of its LP supply belonging to the pool; vault A also holds locked profit.
// The keyed account carries the pool's params.
inline PoolAccounts meteora_pool(std::string_view name, const solana::Pubkey& mint_a,
                                 const solana::Pubkey& mint_b, std::uint64_t reserve_a,
                                 std::uint64_t reserve_b, std::optional<std::uint64_t> amp) {
  namespace meteora = pools::meteora;
  meteora::MeteoraPoolState pool;
  pool.lp_mint = real_pool_key(name, "lp-mint");
  pool.mint_a = mint_a;
  pool.mint_b = mint_b;
  pool.vault_a = real_pool_key(name, "vault-a");
  pool.vault_b = real_pool_key(name, "vault-b");
  pool.a_vault_lp = real_pool_key(name, "a-vault-lp");
  pool.b_vault_lp = real_pool_key(name, "b-vault-lp");
  pool.enabled = true;
  pool.protocol_fee_account_a = real_pool_key(name, "protocol-fee-a");
  pool.protocol_fee_account_b = real_pool_key(name, "protocol-fee-b");
  pool.fees = {25, 10'000, 20, 100};
  pool.pool_kind = 1;
  if (amp) {
    pool.stable = meteora::MeteoraStableCurve{
        .amp = *amp, .multiplier_a = 1, .multiplier_b = 1, .precision_factor = 6};
  }
  const solana::Pubkey lp_mint_a = real_pool_key(name, "vault-lp-mint-a");
  const solana::Pubkey lp_mint_b = real_pool_key(name, "vault-lp-mint-b");
  const solana::Pubkey token_a = real_pool_key(name, "vault-token-a");
  const solana::Pubkey token_b = real_pool_key(name, "vault-token-b");

  PoolAccounts out;
  out.pool = {real_pool_key(name, "pool"),
              program_account(meteora::testing::pool_account_data(pool),
                              program_interfaces::METEORA_PROGRAM_ID),
              json::parse(fmt::format(R"({{"vaultLpMint":{{"a":"{}","b":"{}"}},)"
                                      R"("vaultToken":{{"a":"{}","b":"{}"}}}})",
                                      lp_mint_a, lp_mint_b, token_a, token_b))
                  .value()};
  const auto vault = [&](const solana::Pubkey& key, std::uint64_t reserve, std::uint64_t locked) {
    const pools::meteora_vault::LendingVaultState state{.total_amount = 2 * reserve + locked,
                                                        .locked_profit_base = locked,
                                                        .report_time = 0,
                                                        .profit_release_rate = 0};
    out.dependents[key] = program_account(pools::meteora_vault::testing::vault_account_data(state),
                                          pools::meteora_vault::VAULT_PROGRAM_ID);
  };
  vault(pool.vault_a, reserve_a, reserve_a / 100);
  vault(pool.vault_b, reserve_b, 0);
  const auto token = [&](const solana::Pubkey& key, const solana::Pubkey& mint,
                         std::uint64_t amount) {
    out.dependents[key] =
        program_account(token_account_data(mint, amount), solana::TOKEN_PROGRAM_ID);
  };
  // LP supplies equal to the unlocked totals: a share is worth one token.
  token(pool.a_vault_lp, lp_mint_a, reserve_a);
  token(pool.b_vault_lp, lp_mint_b, reserve_b);
  token(token_a, mint_a, 2 * reserve_a + reserve_a / 100);
  token(token_b, mint_b, 2 * reserve_b);
  out.dependents[lp_mint_a] =
      program_account(mint_data_with_supply(2 * reserve_a), solana::TOKEN_PROGRAM_ID);
  out.dependents[lp_mint_b] =
      program_account(mint_data_with_supply(2 * reserve_b), solana::TOKEN_PROGRAM_ID);
  out.dependents[pool.lp_mint] =
      program_account(mint_data_with_supply(1'000'000), solana::TOKEN_PROGRAM_ID);
  return out;
}

// A Raydium CLMM pool between `mint_0` and `mint_1` at price 1 (tick 0), spacing 10, a 0.25 %
// fee (12 % of it to the protocol), with `liquidity` from tick −1,200 to 1,200 and half as much
// again from −2,400 to 2,400: four tick arrays, two each way, and the bitmap extension.
inline PoolAccounts raydium_clmm_pool(std::string_view name, const solana::Pubkey& mint_0,
                                      const solana::Pubkey& mint_1, unsigned __int128 liquidity) {
  namespace clmm = pools::raydium_clmm;
  const solana::Pubkey program = program_interfaces::RAYDIUM_CLMM_PROGRAM_ID;
  const solana::Pubkey key = real_pool_key(name, "pool");
  const auto inner = static_cast<__int128>(liquidity);
  const auto outer = inner / 2;
  const auto gross = [](__int128 l) { return static_cast<unsigned __int128>(l); };
  clmm::testing::PoolFixture fx(10, 0, clmm::Q64, liquidity + gross(outer),
                                {{-2400, outer, gross(outer)},
                                 {-1200, inner, gross(inner)},
                                 {1200, -inner, gross(inner)},
                                 {2400, -outer, gross(outer)}});
  auto& state = fx.pool;
  state.config_key = real_pool_key(name, "config");
  state.mint_0 = mint_0;
  state.mint_1 = mint_1;
  state.vault_0 = real_pool_key(name, "vault-0");
  state.vault_1 = real_pool_key(name, "vault-1");
  state.observation_account = real_pool_key(name, "observation");
  state.decimals_0 = 6;
  state.decimals_1 = 6;
  clmm::AmmConfig config;
  config.trade_fee_rate = 2500;
  config.protocol_fee_rate = 120'000;

  PoolAccounts out;
  out.pool = {key, program_account(clmm::testing::pool_account_data(state), program), std::nullopt};
  out.dependents[state.config_key] =
      program_account(clmm::testing::amm_config_data(config), program);
  out.dependents[clmm::clmm_bitmap_extension_address(key)] =
      program_account(clmm::testing::extension_data(fx.extension), program);
  for (const auto& [start, array] : fx.arrays) {
    out.dependents[clmm::clmm_tick_array_address(key, start)] =
        program_account(clmm::testing::tick_array_data(array), program);
  }
  out.dependents[mint_0] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  out.dependents[mint_1] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  return out;
}

// A Perena (numeraire) pool of balanced tokens with `unit_scale` virtual units each (6 decimals,
// curvature 0.3, offsets 0.1, a 0.04 % fee), its config account without rates and its LP mint
// (supply 1,000,000,000).
inline PoolAccounts perena_pool(std::string_view name, const std::vector<solana::Pubkey>& mints,
                                std::uint64_t unit_scale) {
  const solana::Pubkey key = real_pool_key(name, "pool");
  const solana::Pubkey program = program_interfaces::PERENA_PROGRAM_ID;
  pools::numeraire::NumerairePool pool =
      pools::numeraire::testing::balanced_pool(key, mints, unit_scale);
  pool.lp_mint = real_pool_key(name, "lp-mint");
  PoolAccounts out;
  out.pool = {key, program_account(pools::numeraire::testing::pool_account_data(pool), program),
              std::nullopt};
  out.dependents[pools::numeraire::config_address()] =
      program_account(pools::numeraire::testing::config_account_data({}), program);
  out.dependents[pool.lp_mint] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  return out;
}

// A Phoenix market selling `base` for `quote`: lots of 1,000 base atoms, 1,000 lots a unit,
// ticks of 1,000 quote atoms a unit (a lot at price p costs p quote atoms), a 5 bps taker fee,
// and the given bid and ask levels (price in ticks, base lots), one order each.
inline PoolAccounts phoenix_market(
    std::string_view name, const solana::Pubkey& base, const solana::Pubkey& quote,
    std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> bids,
    std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> asks) {
  pools::phoenix::testing::MarketFixture f;
  f.base_mint = base;
  f.quote_mint = quote;
  f.base_lot_size = 1'000;
  f.quote_lot_size = 1;
  f.tick_size_in_quote_atoms_per_base_unit = 1'000;
  f.base_lots_per_base_unit = 1'000;
  f.taker_fee_bps = 5;
  f.bids_size = f.asks_size = std::max<std::size_t>({bids.size(), asks.size(), 1});
  std::uint64_t sequence = 1;
  for (const auto& [price, lots] : bids)
    f.bids.orders.push_back(
        {.price_in_ticks = price,
         .order_sequence_number = pools::phoenix::testing::bid_sequence(sequence++),
         .num_base_lots = lots});
  for (const auto& [price, lots] : asks)
    f.asks.orders.push_back(
        {.price_in_ticks = price, .order_sequence_number = sequence++, .num_base_lots = lots});
  PoolAccounts out;
  out.pool = {real_pool_key(name, "market"),
              program_account(f.bytes(), program_interfaces::PHOENIX_PROGRAM_ID), std::nullopt};
  return out;
}

// An OpenBook V2 market of `base` against `quote`: lots of 1,000 base atoms and 1 quote atom (a
// lot at price p costs p quote atoms), no fees, no oracle, and the given bid and ask levels
// (price and quantity in lots), one order each.
inline PoolAccounts openbook_v2_market(
    std::string_view name, const solana::Pubkey& base, const solana::Pubkey& quote,
    std::initializer_list<std::pair<std::int64_t, std::int64_t>> bids,
    std::initializer_list<std::pair<std::int64_t, std::int64_t>> asks) {
  namespace ob = pools::openbook_v2;
  const solana::Pubkey program = program_interfaces::OPENBOOK_V2_PROGRAM_ID;
  ob::testing::MarketFields f;
  f.market_authority = real_pool_key(name, "authority");
  f.bids = real_pool_key(name, "bids");
  f.asks = real_pool_key(name, "asks");
  f.event_heap = real_pool_key(name, "event-heap");
  f.base_mint = base;
  f.quote_mint = quote;
  f.base_vault = real_pool_key(name, "base-vault");
  f.quote_vault = real_pool_key(name, "quote-vault");
  f.base_lot_size = 1'000;
  f.quote_lot_size = 1;
  ob::testing::SideBookBuilder bid_side(ob::OrderTreeKind::Bids);
  ob::testing::SideBookBuilder ask_side(ob::OrderTreeKind::Asks);
  std::uint64_t seq = 1;
  for (const auto& [price, lots] : bids)
    bid_side.fixed(
        {.price = price, .quantity = lots, .owner = real_pool_key(name, "maker"), .seq = seq++});
  for (const auto& [price, lots] : asks)
    ask_side.fixed(
        {.price = price, .quantity = lots, .owner = real_pool_key(name, "maker"), .seq = seq++});
  PoolAccounts out;
  out.pool = {real_pool_key(name, "market"),
              program_account(ob::testing::market_account(f), program), std::nullopt};
  out.dependents[f.bids] = program_account(bid_side.account(), program);
  out.dependents[f.asks] = program_account(ask_side.account(), program);
  out.dependents[f.event_heap] = program_account(ob::testing::event_heap_account(), program);
  return out;
}

// A Meteora DLMM pair of `mint_x` and `mint_y` (bin step 25, 0.25 % base fee, active bin 0) with
// bin arrays −1, 0 and 1 loaded: every bin holds `per_bin` of X above the active bin, of Y below
// it, and both in the active bin.
inline PoolAccounts meteora_dlmm_pool(std::string_view name, const solana::Pubkey& mint_x,
                                      const solana::Pubkey& mint_y, std::uint64_t per_bin) {
  namespace dlmm = pools::meteora_dlmm;
  const solana::Pubkey program = program_interfaces::METEORA_DLMM_PROGRAM_ID;
  dlmm::LbPair pair = dlmm::testing::make_pair(0);
  pair.mint_x = mint_x;
  pair.mint_y = mint_y;
  pair.vault_x = real_pool_key(name, "vault-x");
  pair.vault_y = real_pool_key(name, "vault-y");
  pair.reference_updated_at = 0;
  const solana::Pubkey key = real_pool_key(name, "pair");
  PoolAccounts out;
  for (const std::int32_t index : {-1, 0, 1}) {
    dlmm::BinArray array = dlmm::testing::make_array(index);
    for (std::size_t i = 0; i < array.bins.size(); ++i) {
      const auto bin_id =
          index * static_cast<std::int32_t>(dlmm::BINS_PER_ARRAY) + static_cast<std::int32_t>(i);
      array.bins[i] = dlmm::Bin{bin_id >= 0 ? per_bin : 0, bin_id <= 0 ? per_bin : 0, 0};
    }
    dlmm::testing::set_pair_bit(pair, index);
    out.dependents[dlmm::dlmm_bin_array_address(key, index)] =
        program_account(dlmm::testing::bin_array_data(array), program);
  }
  out.pool = {key, program_account(dlmm::testing::pair_account_data(pair), program), std::nullopt};
  out.dependents[mint_x] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  out.dependents[mint_y] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  return out;
}

// An Invariant pool between `mint_x` and `mint_y` at price 1 (tick 0), spacing 10, a 0.3 % fee,
// with `liquidity` whole units from tick −1,000 to 1,000 and half as much again from −2,000 to
// 2,000, its tickmap and its four tick accounts. Its ticks are read from the second update on.
inline PoolAccounts invariant_pool(std::string_view name, const solana::Pubkey& mint_x,
                                   const solana::Pubkey& mint_y, std::uint64_t liquidity) {
  namespace inv = pools::invariant;
  const solana::Pubkey program = program_interfaces::INVARIANT_PROGRAM_ID;
  const inv::u128 l = inv::u128{liquidity} * inv::LIQUIDITY_ONE;
  const auto f =
      inv::testing::make_pool(real_pool_key(name, "pool"), mint_x, mint_y, 0, 10, 3'000'000'000,
                              {{-1'000, 1'000, l}, {-2'000, 2'000, l / 2}});
  PoolAccounts out;
  out.pool = {f.key, program_account(f.pool_data(), program), std::nullopt};
  out.dependents[f.pool.tickmap] = program_account(f.tickmap_data(), program);
  for (const auto& [index, tick] : f.ticks)
    out.dependents[inv::invariant_tick_address(f.key, index, program)] =
        program_account(f.tick_data(index), program);
  return out;
}

// A Crema pool between `mint_a` and `mint_b` at price 1 (tick 0), spacing 8, a 0.3 % fee, with
// `liquidity` from tick −2,048 to 2,048 and half as much again from −4,096 to 4,096: four tick
// arrays and the tick-array map. Its arrays are read from the second update on.
inline PoolAccounts crema_pool(std::string_view name, const solana::Pubkey& mint_a,
                               const solana::Pubkey& mint_b, std::uint64_t liquidity) {
  namespace cr = pools::crema;
  const solana::Pubkey program = program_interfaces::CREMA_PROGRAM_ID;
  const auto f =
      cr::testing::make_pair(real_pool_key(name, "pool"), mint_a, mint_b, 0, 8, 3'000,
                             {{-2'048, 2'048, liquidity}, {-4'096, 4'096, liquidity / 2}});
  PoolAccounts out;
  out.pool = {f.key, program_account(f.pool_data(), program), *json::parse("{}")};
  out.dependents[cr::tick_array_map_address(f.key, program)] =
      program_account(f.map_data(), program);
  for (const auto& [index, array] : f.arrays)
    out.dependents[cr::tick_array_address(f.key, index, program)] =
        program_account(f.array_data(index), program);
  return out;
}

// A SolFi market selling `base` for `quote` at `price` x 10^`exponent` quote units a base unit
// with a 1 bp spread and no skew, valid until slot 1,000, with the given vault balances; the
// market lies at its derived address.
inline PoolAccounts solfi_market(std::string_view name, const solana::Pubkey& base,
                                 const solana::Pubkey& quote, std::uint64_t price,
                                 std::int64_t exponent, std::uint64_t base_vault,
                                 std::uint64_t quote_vault) {
  namespace solfi = pools::solfi;
  solfi::SolfiMarket m = solfi::testing::enabled_market(base, quote, price, exponent);
  m.base_vault = real_pool_key(name, "base-vault");
  m.quote_vault = real_pool_key(name, "quote-vault");
  PoolAccounts out;
  out.pool = {*solfi::solfi_market_address(m),
              program_account(solfi::testing::market_data(m), program_interfaces::SOLFI_PROGRAM_ID),
              std::nullopt};
  out.dependents[m.base_vault] =
      program_account(token_account_data(base, base_vault), solana::TOKEN_PROGRAM_ID);
  out.dependents[m.quote_vault] =
      program_account(token_account_data(quote, quote_vault), solana::TOKEN_PROGRAM_ID);
  return out;
}

// A Lifinity V2 pool on the standard curve: token A priced at `price` (at 10^6) by one Pyth
// account that serves as main, sub and pc oracle, published at time 0 and good for 60 s; the
// target is the A vault, so trades from A up to the target pay the oracle price less the 0.25 %
// trade fee.
inline PoolAccounts lifinity_v2_pool(std::string_view name, const solana::Pubkey& mint_a,
                                     const solana::Pubkey& mint_b, std::uint64_t vault_a,
                                     std::uint64_t vault_b, std::int64_t price) {
  namespace lf = pools::lifinity;
  lf::LifinityV2Pool p;
  p.head.initialized = true;
  p.head.price_scale_decimals = 6;
  p.token_a_vault = real_pool_key(name, "vault-a");
  p.token_b_vault = real_pool_key(name, "vault-b");
  p.pool_mint = real_pool_key(name, "lp-mint");
  p.token_a_mint = mint_a;
  p.token_b_mint = mint_b;
  p.fee_account = real_pool_key(name, "fee");
  p.oracle_main = p.oracle_sub = p.oracle_pc = real_pool_key(name, "oracle");
  p.fees = {25, 10'000, 0, 10'000, {}};
  p.curve = {1, 0};
  p.config[1] = static_cast<std::uint64_t>(price);  // reference price
  p.config[2] = 10'000;                             // config denominator
  p.config[7] = vault_a;                            // target amount
  p.config[10] = 60;                                // main max age
  p.config[20] = 10'000;                            // rebalance threshold
  PoolAccounts out;
  out.pool = {
      real_pool_key(name, "pool"),
      program_account(lf::testing::v2_pool_account(p), program_interfaces::LIFINITY_V2_PROGRAM_ID),
      std::nullopt};
  out.dependents[p.token_a_vault] =
      program_account(token_account_data(mint_a, vault_a), solana::TOKEN_PROGRAM_ID);
  out.dependents[p.token_b_vault] =
      program_account(token_account_data(mint_b, vault_b), solana::TOKEN_PROGRAM_ID);
  out.dependents[p.oracle_main] = program_account(
      lf::testing::pyth_account({.exponent = -6, .price = price}), solana::SYSTEM_PROGRAM_ID);
  return out;
}

// A Perps pool of two 6-decimal custodies: `stable` at 1 USD owning 2,000,000 of it and `token`
// at `price` (e-8 USD) owning 1,000,000 of it, priced at time 0 and good for 60 s; a stored pool
// value of 4,000,000 USD, half of it each custody's target, swaps at 10 bps, deposits and
// withdrawals at 50 bps, no tax.
inline PoolAccounts perps_pool(std::string_view name, const solana::Pubkey& stable,
                               const solana::Pubkey& token, std::uint64_t price) {
  namespace pb = pools::perps::testing;
  const solana::Pubkey program = program_interfaces::PERPS_PROGRAM_ID;
  const solana::Pubkey pool_key = real_pool_key(name, "pool");
  pb::PoolFields pool;
  pool.custodies = {real_pool_key(name, "stable-custody"), real_pool_key(name, "token-custody")};
  pool.aum_usd = 4'000'000'000'000;
  pool.token_weightage_buffer_bps = 10'000;
  pool.swap_base_fee_bps = 10;
  pool.liquidity_base_fee_bps = 50;  // a deposit and withdrawal cost more than a swap
  pb::CustodyFields stable_custody{.mint = stable,
                                   .token_account = real_pool_key(name, "stable-vault"),
                                   .price_account = real_pool_key(name, "stable-price"),
                                   .is_stable = true,
                                   .target_ratio_bps = 5'000,
                                   .owned = 2'000'000'000'000};
  pb::CustodyFields token_custody{.mint = token,
                                  .token_account = real_pool_key(name, "token-vault"),
                                  .price_account = real_pool_key(name, "token-price"),
                                  .target_ratio_bps = 5'000,
                                  .owned = 1'000'000'000'000};
  PoolAccounts out;
  out.pool = {pool_key, program_account(pb::pool_account(pool), program), std::nullopt};
  const auto perpetuals =
      solana::Pubkey::find_program_address({solana::seed_bytes("perpetuals")}, program).first;
  const auto lp_mint = solana::Pubkey::find_program_address(
                           {solana::seed_bytes("lp_token_mint"), pool_key.as_span()}, program)
                           .first;
  out.dependents[perpetuals] = program_account(pb::perpetuals_account(), program);
  out.dependents[lp_mint] = program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
  out.dependents[pool.custodies[0]] = program_account(pb::custody_account(stable_custody), program);
  out.dependents[pool.custodies[1]] = program_account(pb::custody_account(token_custody), program);
  out.dependents[stable_custody.price_account] =
      program_account(pb::wrenlo_account(100'000'000, -8, 0), solana::SYSTEM_PROGRAM_ID);
  out.dependents[token_custody.price_account] =
      program_account(pb::wrenlo_account(price, -8, 0), solana::SYSTEM_PROGRAM_ID);
  return out;
}

// A Woofi pair of `mint_a` and `mint_b` traded through `quote_mint` (one of the two, or a third
// token). Every token has 6 decimals and a Pyth price at exponent -8 published at time 0; each
// oracle's price is its token's Pyth price over the quote token's, with 8 decimals, updated at
// time 0 and fresh for 60 seconds. Pools and vaults follow the fields below; when the quote token
// is token A or B, that side's fields (price, fee rate, vault) are the quote token's.
struct WoofiPairFixture {
  std::string name = "woofi";
  solana::Pubkey mint_a, mint_b, quote_mint;
  std::int64_t pyth_a = 2'00000000, pyth_b = 1'00000000, pyth_quote = 1'00000000;
  std::uint16_t fee_rate_a = 25, fee_rate_b = 25, fee_rate_quote = 25;
  std::uint64_t spread = 0, coeff = 0;
  solana::u128 min_amount = 0, balance_cap = solana::u128{1} << 100;
  solana::u128 unclaimed_fee = 0;  // of the quote token's pool
  std::uint64_t vault_a = 1'000'000'000'000, vault_b = 1'000'000'000'000,
                vault_quote = 1'000'000'000'000;
  solana::AccountState vault_b_state = solana::AccountState::Initialized;
  bool paused = false;

  solana::Pubkey key(std::string_view role, const solana::Pubkey& mint) const {
    // The quote token's accounts are one side's own when it is token A or B.
    const char* side = mint == mint_a ? "a" : mint == mint_b ? "b" : "quote";
    return real_pool_key(name, std::string(role) + "-" + side);
  }

  pools::woofi::WooAmmPool pair() const {
    pools::woofi::WooAmmPool p;
    p.wooconfig = real_pool_key(name, "config");
    p.wooracle_a = key("wooracle", mint_a);
    p.woopool_a = key("woopool", mint_a);
    p.price_update_a = key("price-update", mint_a);
    p.token_mint_a = mint_a;
    p.token_vault_a = key("vault", mint_a);
    p.wooracle_b = key("wooracle", mint_b);
    p.woopool_b = key("woopool", mint_b);
    p.price_update_b = key("price-update", mint_b);
    p.token_mint_b = mint_b;
    p.token_vault_b = key("vault", mint_b);
    p.quote_mint = quote_mint;
    p.quote_price_update = key("price-update", quote_mint);
    p.quote_woopool = key("woopool", quote_mint);
    p.quote_token_vault = key("vault", quote_mint);
    return p;
  }

  PoolAccounts accounts() const {
    namespace woofi = pools::woofi;
    const solana::Pubkey program = program_interfaces::WOOFI_PROGRAM_ID;
    const auto feed = [](const solana::Pubkey& mint) {
      pools::pyth::FeedId id;
      std::memcpy(id.data(), mint.data(), id.size());
      return id;
    };
    PoolAccounts out;
    out.pool = {real_pool_key(name, "pair"),
                program_account(woofi::testing::wooammpool_image(pair()), program), std::nullopt};
    out.dependents[real_pool_key(name, "config")] =
        program_account(woofi::testing::wooconfig_image(paused), program);
    struct Token {
      const solana::Pubkey& mint;
      std::int64_t pyth;
      std::uint16_t fee_rate;
      std::uint64_t vault;
    };
    for (const Token& t :
         {Token{quote_mint, pyth_quote, fee_rate_quote, vault_quote},
          Token{mint_a, pyth_a, fee_rate_a, vault_a}, Token{mint_b, pyth_b, fee_rate_b, vault_b}}) {
      woofi::Wooracle o;
      o.base_feed_id = feed(t.mint);
      o.quote_feed_id = feed(quote_mint);
      o.pyth_max_age = 60;
      o.price_decimals = 8;
      o.quote_decimals = 6;
      o.base_decimals = 6;
      o.stale_seconds = 60;
      o.bound = 10'000'000'000'000'000;  // 1%
      o.price = static_cast<solana::u128>(t.pyth) * 100'000'000 / pyth_quote;
      o.coeff = coeff;
      o.spread = spread;
      o.range_min = 1;
      o.range_max = solana::u128{1} << 100;
      woofi::WooPool p;
      p.fee_rate = t.fee_rate;
      p.max_gamma = 1'000'000'000'000'000'000;
      p.max_notional_value = solana::u128{1} << 100;
      p.balance_cap = balance_cap;
      p.min_amount = min_amount;
      p.unclaimed_fee = t.mint == quote_mint ? unclaimed_fee : 0;
      p.token_mint = t.mint;
      p.quote_mint = quote_mint;
      out.dependents[key("wooracle", t.mint)] =
          program_account(woofi::testing::wooracle_image(o), program);
      out.dependents[key("woopool", t.mint)] =
          program_account(woofi::testing::woopool_image(p), program);
      out.dependents[key("price-update", t.mint)] = program_account(
          pools::pyth::testing::price_update_image(feed(t.mint), t.pyth, -8, 0), program);
      const auto state = t.mint == mint_b ? vault_b_state : solana::AccountState::Initialized;
      out.dependents[key("vault", t.mint)] =
          program_account(token_account_data(t.mint, t.vault, state), solana::TOKEN_PROGRAM_ID);
    }
    return out;
  }
};

// An Obric V2 pair of `mint_x` and `mint_y`, both of 6 decimals, priced 1.0 each and published at
// time 0, fresh for 60 seconds. The curve constant K = target^2 centres the curve on the target,
// so the virtual X balance is the real one. The prices come by the pair's mode: mode 0 from two
// Pyth price accounts at exponent -8, mode 1 from a reference pool whose A and B balances are
// equal, mode 2 from the pair itself, mode 3 from a raw price account.
struct ObricV2PairFixture {
  std::string name = "obric";
  solana::Pubkey mint_x, mint_y;
  pools::obric_v2::OracleMode mode = pools::obric_v2::OracleMode::TwoPriceAccounts;
  std::uint64_t reserve_x = 1'000'000'000'000, reserve_y = 1'000'000'000'000;
  std::uint64_t target_x = 1'000'000'000'000;
  std::uint64_t fee_ppm = 3'000;
  std::int64_t price_time = 0;
  std::uint8_t max_age = 60;
  bool rebalance_only = false;

  pools::obric_v2::SSTradingPair pair() const {
    pools::obric_v2::SSTradingPair p;
    p.price_account_x = real_pool_key(name, "price-x");
    p.price_account_y = real_pool_key(name, "price-y");
    p.vault_x = real_pool_key(name, "vault-x");
    p.vault_y = real_pool_key(name, "vault-y");
    p.reference_account = real_pool_key(name, "reference");
    p.reference_vault_a = real_pool_key(name, "reference-a");
    p.reference_vault_b = real_pool_key(name, "reference-b");
    p.mint_x = mint_x;
    p.mint_y = mint_y;
    p.concentration = static_cast<solana::u128>(target_x) * target_x;
    p.target_x = target_x;
    p.fee_ppm = fee_ppm;
    p.max_age_x = p.max_age_y = max_age;
    p.oracle_decimals = 8;
    p.oracle_mode = mode;
    p.decimals_x = p.decimals_y = 6;
    p.rebalance_only = rebalance_only;
    p.deviation_steps = {1, 2, 3, 4};
    p.surcharge_steps = {5, 10, 20, 40};
    // Mode 2 reads these; modes 1 and 3 read offsets of the raw records.
    const bool fixed = mode == pools::obric_v2::OracleMode::FixedPrices;
    p.price_x = p.price_y = fixed ? 100'000'000 : 0;
    p.oracle_ref_x = fixed ? static_cast<std::uint64_t>(price_time) : 0;
    p.oracle_ref_y = fixed ? static_cast<std::uint64_t>(price_time) : 8;
    p.reference_multiplier = 100'000'000;  // x = A x px x multiplier / B / 10^8 = px
    return p;
  }

  PoolAccounts accounts() const {
    namespace obric = pools::obric_v2;
    const auto p = pair();
    PoolAccounts out;
    out.pool = {
        real_pool_key(name, "pair"),
        program_account(obric::testing::pair_image(p), program_interfaces::OBRIC_V2_PROGRAM_ID),
        std::nullopt};
    out.dependents[p.vault_x] =
        program_account(token_account_data(mint_x, reserve_x), solana::TOKEN_PROGRAM_ID);
    out.dependents[p.vault_y] =
        program_account(token_account_data(mint_y, reserve_y), solana::TOKEN_PROGRAM_ID);
    const auto pyth_owner = real_pool_key(name, "pyth-oracle");
    const auto time = static_cast<std::uint32_t>(price_time);
    switch (mode) {
      case obric::OracleMode::TwoPriceAccounts:
        for (const auto& key : {p.price_account_x, p.price_account_y})
          out.dependents[key] = program_account(
              obric::testing::pyth_price_image(-8, 100'000'000, price_time), pyth_owner);
        break;
      case obric::OracleMode::ReferencePool:
        out.dependents[p.reference_account] =
            program_account(obric::testing::reference_image(0, 0), pyth_owner);
        for (const auto& key : {p.reference_vault_a, p.reference_vault_b})
          out.dependents[key] =
              program_account(token_account_data(mint_x, 5'000'000'000), solana::TOKEN_PROGRAM_ID);
        [[fallthrough]];
      case obric::OracleMode::RawPriceAccount:
        out.dependents[p.price_account_x] = program_account(
            obric::testing::raw_price_image(16, 0, 100'000'000, time, 8, 100'000'000, time),
            pyth_owner);
        break;
      case obric::OracleMode::FixedPrices:
        break;
    }
    return out;
  }
};

// The Infinity pool (the controller's one LST state list, Gb7m...) holding wrapped SOL and bSOL
// as the embedded liquid-staking token list names them (bSOL: an SPL stake pool). bSOL's stake
// pool is worth `bsol_lamports` for `bsol_supply` tokens, updated at epoch 0, with no withdrawal
// fee. The
// pool's records hold the reserves' SOL values, so syncing changes nothing; the flat-fee program
// charges each LST's input and output fee and `lp_withdrawal_fee_bps` on LP redemptions.
struct SanctumInfinityFixture {
  static constexpr solana::Pubkey BSOL =
      solana::Pubkey::from_str_unchecked("bSo13r4TkiE4KumL71LsHTPpL2euBYLFx6h9HP3piy1");
  static constexpr solana::Pubkey BSOL_STAKE_POOL =
      solana::Pubkey::from_str_unchecked("stk9ApL5HeVAwPLr3TLhDXdZS8ptVu7zp6ov8HFDuMi");
  static constexpr solana::Pubkey INF_MINT =
      solana::Pubkey::from_str_unchecked("5oVNBeEEQvYi1cX3ir8Dx5n1P7pdxydbGF2X4TxVusJm");

  struct Lst {
    solana::Pubkey mint;
    solana::Pubkey calculator;
    std::uint64_t reserves = 0;
    std::int16_t input_fee_bps = 0;
    std::int16_t output_fee_bps = 0;
    std::uint8_t input_disabled = 0;
  };
  std::vector<Lst> lsts = {
      {pools::sanctum_infinity::WSOL_MINT, pools::sanctum_infinity::WSOL_CALCULATOR_PROGRAM_ID,
       5'000'000'000'000, 1, 2},
      {BSOL, pools::sanctum_infinity::SPL_CALCULATOR_PROGRAM_ID, 4'000'000'000'000, 3, 4}};
  std::uint64_t bsol_lamports = 1'100'000'000'000'000, bsol_supply = 1'000'000'000'000'000;
  std::uint16_t trading_protocol_fee_bps = 1'000, lp_protocol_fee_bps = 1'000;
  std::uint16_t lp_withdrawal_fee_bps = 10;
  std::uint64_t lp_supply = 9'000'000'000'000;

  pools::sanctum_infinity::ControllerAddresses addresses() const {
    return pools::sanctum_infinity::controller_addresses(program_interfaces::INF_PROGRAM_ID);
  }
  // An associated token account of `owner` for `mint` and its bump.
  static std::pair<solana::Pubkey, std::uint8_t> token_account(const solana::Pubkey& owner,
                                                               const solana::Pubkey& mint) {
    return solana::Pubkey::find_program_address(
        {owner.as_span(), solana::TOKEN_PROGRAM_ID.as_span(), mint.as_span()},
        solana::ASSOCIATED_TOKEN_PROGRAM_ID);
  }
  std::uint64_t sol_value(const Lst& lst) const {
    if (lst.mint != BSOL) return lst.reserves;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(lst.reserves) * bsol_lamports /
                                      bsol_supply);
  }

  std::vector<pools::sanctum_infinity::LstState> records() const {
    std::vector<pools::sanctum_infinity::LstState> out;
    for (const Lst& lst : lsts) {
      out.push_back({.is_input_disabled = lst.input_disabled,
                     .pool_reserves_bump = token_account(addresses().pool_state, lst.mint).second,
                     .protocol_fee_accumulator_bump =
                         token_account(addresses().protocol_fee, lst.mint).second,
                     .sol_value = sol_value(lst),
                     .mint = lst.mint,
                     .sol_value_calculator = lst.calculator});
    }
    return out;
  }

  PoolAccounts accounts() const {
    namespace inf = pools::sanctum_infinity;
    const solana::Pubkey program = program_interfaces::INF_PROGRAM_ID;
    PoolAccounts out;
    out.pool = {addresses().lst_state_list,
                program_account(inf::fixtures::encode_lst_state_list(records()), program),
                std::nullopt};
    std::uint64_t total = 0;
    for (const Lst& lst : lsts) total += sol_value(lst);
    out.dependents[addresses().pool_state] = program_account(
        inf::fixtures::encode_pool_state({.total_sol_value = total,
                                          .trading_protocol_fee_bps = trading_protocol_fee_bps,
                                          .lp_protocol_fee_bps = lp_protocol_fee_bps,
                                          .pricing_program = inf::FLAT_FEE_PRICING_PROGRAM_ID,
                                          .lp_token_mint = INF_MINT}),
        program);
    out.dependents[INF_MINT] =
        program_account(mint_data_with_supply(lp_supply), solana::TOKEN_PROGRAM_ID);
    std::vector<std::uint8_t> state(inf::ProgramState::kSize, 0);
    std::memcpy(state.data() + 32, &lp_withdrawal_fee_bps, 2);
    out.dependents[inf::flat_fee_state_address()] =
        program_account(std::move(state), inf::FLAT_FEE_PRICING_PROGRAM_ID);
    for (const Lst& lst : lsts) {
      out.dependents[token_account(addresses().pool_state, lst.mint).first] =
          program_account(token_account_data(lst.mint, lst.reserves), solana::TOKEN_PROGRAM_ID);
      const auto [fee_key, fee_bump] = solana::Pubkey::find_program_address(
          {solana::seed_bytes("fee"), lst.mint.as_span()}, inf::FLAT_FEE_PRICING_PROGRAM_ID);
      std::vector<std::uint8_t> fee = {fee_bump, 0, 0, 0, 0, 0};
      std::memcpy(fee.data() + 2, &lst.input_fee_bps, 2);
      std::memcpy(fee.data() + 4, &lst.output_fee_bps, 2);
      out.dependents[fee_key] = program_account(std::move(fee), inf::FLAT_FEE_PRICING_PROGRAM_ID);
    }
    pools::spl_stake_pool::StakePoolAccount stake_pool;
    stake_pool.account_type = 1;
    stake_pool.pool_mint = BSOL;
    stake_pool.total_lamports = bsol_lamports;
    stake_pool.pool_token_supply = bsol_supply;
    out.dependents[BSOL_STAKE_POOL] = program_account(
        pools::spl_stake_pool::fixtures::encode(stake_pool),
        solana::Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy"));
    return out;
  }
};

}  // namespace kestrom::testing
