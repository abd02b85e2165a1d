/*
 * Builds account byte images for several launchpad curve programs. Each struct holds editable
 * fields whose defaults describe one pool, and its accounts() packs them into a PoolAccounts: the
 * pool's keyed account plus the dependent accounts its update reads, keyed by address. built_pool
 * hands the pool account to the registry, and updated_pool then feeds the result every account. A
 * test can therefore change a field, rebuild the images and get a pool in that state. Most layouts
 * are written field by field with BorshWriter; MoonitCurve's configuration is assembled as raw
 * bytes, and DbcCurve uses the pool library's own serializers.
 */
#pragma once
// On-chain byte images of launchpad bonding curves with the accounts their updates read, for
// pool and end-to-end tests. Header-only; used by tests only.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/amms/boop_fun_amm.h"
#include "core/amms/moonit_amm.h"
#include "core/amms/pump_fun_amm.h"
#include "core/amms/registry.h"
#include "core/amms/virtuals_amm.h"
#include "core/testing/real_pools.h"
#include "json/parse.h"
#include "pools/dynamic_bonding_curve/state.h"
#include "program-interfaces/account_readers.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/associated_token.h"
#include "solana/borsh.h"

namespace kestrom::testing {

// The pool the registry builds from `accounts` (a test failure and nullptr when it cannot).
inline amm::AmmPtr built_pool(const PoolAccounts& accounts) {
  // Success needs both an ok Result and a non-null pointer. An ok Result holding null is reported
  // as "no constructor".
  auto amm = core::amm_from_keyed_account(accounts.pool, {});
  EXPECT_TRUE(amm && *amm) << (amm ? "no constructor" : amm.error().message());
  // When the Result is ok but holds null, moving it out still returns nullptr.
  return amm ? std::move(*amm) : nullptr;
}

// The same pool after an update from every account.
inline amm::AmmPtr updated_pool(const PoolAccounts& accounts) {
  auto amm = built_pool(accounts);
  if (!amm) return nullptr;
  // A failed update is reported as a test failure, but the pool is still returned, so the caller
  // can inspect it in whatever state the update left.
  const auto r = amm->update(accounts.all());
  EXPECT_TRUE(r) << r.error().message();
  return amm;
}

// A Pump.fun curve of `mint` with the global settings account.
struct PumpFunCurve {
  solana::Pubkey curve = solana::Pubkey::from_seed_text("kestrom-test:pump-fun:curve");
  solana::Pubkey mint = solana::Pubkey::from_seed_text("kestrom-test:pump-fun:mint");
  // Launch values after some buys.
  std::uint64_t virtual_token_reserves = 1'000'000'000'000'000;
  std::uint64_t virtual_sol_reserves = 32'190'000'000;
  std::uint64_t real_token_reserves = 720'100'000'000'000;
  std::uint64_t real_sol_reserves = 2'190'000'000;
  bool complete = false;
  // nullopt writes the 49-byte body without a creator (81 bytes in all with it).
  std::optional<solana::Pubkey> creator =
      solana::Pubkey::from_str_unchecked("9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM");
  std::uint64_t fee_basis_points = 95;
  std::uint64_t creator_fee_basis_points = 5;

  static solana::Pubkey recipient(std::size_t i) {
    return solana::Pubkey::from_seed_text("kestrom-test:pump-fun:recipient-" + std::to_string(i));
  }

  // Writes the discriminator, the four reserve fields, a constant fifth u64 that no field
  // controls, and the complete flag as 1 or 0. The creator key is appended only when it is set,
  // which selects between the two lengths noted above.
  std::vector<std::uint8_t> curve_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::pump_fun::BondingCurve::DISCRIMINATOR);
    w.u64(virtual_token_reserves).u64(virtual_sol_reserves).u64(real_token_reserves);
    w.u64(real_sol_reserves).u64(1'000'000'000'000'000).u8(complete ? 1 : 0);
    if (creator) w.pubkey(*creator);
    return std::move(w).take();
  }

  // Only fee_basis_points and creator_fee_basis_points come from the struct; everything else in
  // this image is fixed.
  std::vector<std::uint8_t> global_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::pump_fun::Global::DISCRIMINATOR);
    w.u8(1).pubkey(solana::Pubkey::from_seed_text("kestrom-test:pump-fun:authority"));
    w.pubkey(recipient(0));
    w.u64(1'073'000'000'000'000).u64(30'000'000'000).u64(793'100'000'000'000);
    w.u64(1'000'000'000'000'000).u64(fee_basis_points);
    w.pubkey(solana::Pubkey::from_seed_text("kestrom-test:pump-fun:withdraw"));
    w.u8(1).u64(15'000'001).u64(creator_fee_basis_points);
    // Together with recipient(0) written earlier, this gives eight recipient keys: 0, then 1
    // through 7 after the fee fields.
    for (std::size_t i = 1; i < 8; ++i) w.pubkey(recipient(i));
    w.pubkey(solana::Pubkey::from_seed_text("kestrom-test:pump-fun:set-creator"));
    return std::move(w).take();
  }

  PoolAccounts accounts() const {
    PoolAccounts out;
    // The pool account carries parameters as JSON of the form {"mint":"<base58>"}; value() assumes
    // that this literal parses.
    out.pool = {curve, program_account(curve_data(), program_interfaces::PUMP_PROGRAM_ID),
                json::parse(R"({"mint":")" + mint.to_base58() + R"("})").value()};
    // The global settings are keyed by core::PUMP_GLOBAL rather than by a struct field, so every
    // curve built here shares that address.
    out.dependents[core::PUMP_GLOBAL] =
        program_account(global_data(), program_interfaces::PUMP_PROGRAM_ID);
    return out;
  }
};

// A Raydium Launchlab pool of `base_mint` against wrapped SOL with its global and platform
// configurations.
struct LaunchlabPool {
  solana::Pubkey pool = solana::Pubkey::from_seed_text("kestrom-test:launchlab:pool");
  solana::Pubkey base_mint = solana::Pubkey::from_seed_text("kestrom-test:launchlab:base");
  solana::Pubkey quote_mint = solana::WSOL_MINT;
  solana::Pubkey global_config = solana::Pubkey::from_seed_text("kestrom-test:launchlab:global");
  solana::Pubkey platform_config =
      solana::Pubkey::from_seed_text("kestrom-test:launchlab:platform");
  solana::Pubkey base_vault = solana::Pubkey::from_seed_text("kestrom-test:launchlab:base-vault");
  solana::Pubkey quote_vault = solana::Pubkey::from_seed_text("kestrom-test:launchlab:quote-vault");
  std::uint8_t status = 0;
  std::uint64_t total_base_sell = 793'100'000'000'000;
  std::uint64_t virtual_base = 1'073'025'605'596'382;
  std::uint64_t virtual_quote = 30'000'852'951;
  std::uint64_t real_base = 100'000'000'000'000;
  std::uint64_t real_quote = 3'225'000'000;
  std::uint8_t curve_type = 0;
  std::uint64_t trade_fee_rate = 2'500;
  std::uint64_t platform_fee_rate = 10'000;

  // status, total_base_sell and the four reserve fields come from the struct; the bytes around
  // them are fixed.
  std::vector<std::uint8_t> pool_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::raydium_launchlab::PoolState::DISCRIMINATOR);
    w.u64(0).u8(255).u8(status).u8(6).u8(9).u8(0);
    w.u64(1'000'000'000'000'000).u64(total_base_sell).u64(virtual_base).u64(virtual_quote);
    w.u64(real_base).u64(real_quote).u64(85'000'000'000);
    for (int i = 0; i < 3 + 5; ++i) w.u64(0);  // fees and the vesting schedule
    // The pool image names the same global_config and platform_config keys that accounts() uses
    // for the dependents, so changing either field keeps the image and the account map in step.
    for (const auto& k : {global_config, platform_config, base_mint, quote_mint, base_vault,
                          quote_vault, solana::Pubkey::from_seed_text("creator")})
      w.pubkey(k);
    for (int i = 0; i < 8; ++i) w.u64(0);
    return std::move(w).take();
  }

  std::vector<std::uint8_t> global_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::raydium_launchlab::GlobalConfig::DISCRIMINATOR);
    // curve_type and trade_fee_rate are the only struct values in this image; the rest is zeros.
    w.u64(0).u8(curve_type).u16(0).u64(0).u64(trade_fee_rate);
    for (int i = 0; i < 6; ++i) w.u64(0);
    for (int i = 0; i < 5; ++i) w.pubkey(solana::Pubkey());
    for (int i = 0; i < 16; ++i) w.u64(0);
    return std::move(w).take();
  }

  std::vector<std::uint8_t> platform_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::raydium_launchlab::PlatformConfig::DISCRIMINATOR);
    w.u64(0).pubkey(solana::Pubkey()).pubkey(solana::Pubkey());
    // platform_fee_rate is the fourth u64 after the two zero keys. A zero block of 64 + 256 + 256
    // + 256 = 832 bytes closes the image.
    w.u64(0).u64(0).u64(0).u64(platform_fee_rate);
    w.bytes(std::vector<std::uint8_t>(64 + 256 + 256 + 256, 0));
    return std::move(w).take();
  }

  PoolAccounts accounts() const {
    const auto program = program_interfaces::RAYDIUM_LAUNCHLAB_PROGRAM_ID;
    PoolAccounts out;
    // This pool account has no JSON parameters, unlike PumpFunCurve's.
    out.pool = {pool, program_account(pool_data(), program), std::nullopt};
    out.dependents[global_config] = program_account(global_data(), program);
    out.dependents[platform_config] = program_account(platform_data(), program);
    return out;
  }
};

// A Virtuals pool of `mint` with both vaults.
struct VirtualsPool {
  solana::Pubkey pool = solana::Pubkey::from_seed_text("kestrom-test:virtuals:pool");
  solana::Pubkey mint = solana::Pubkey::from_seed_text("kestrom-test:virtuals:mint");
  std::uint64_t virtual_quote_reserve = 5'000'000'000;
  std::uint8_t status = 1;
  std::uint64_t token_balance = 800'000'000'000'000;
  std::uint64_t quote_balance = 1'000'000'000;

  // Both vaults are associated token addresses of the pool for a mint, so changing pool or mint
  // moves the addresses at which accounts() stores the balances.
  solana::Pubkey token_vault() const { return solana::get_associated_token_address(pool, mint); }
  solana::Pubkey quote_vault() const {
    return solana::get_associated_token_address(pool, core::VIRTUALS_QUOTE_MINT);
  }

  std::vector<std::uint8_t> pool_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::virtuals::VirtualsPool::DISCRIMINATOR);
    w.pubkey(solana::Pubkey::from_seed_text("creator")).pubkey(mint);
    // Only virtual_quote_reserve and status come from the struct; the other values are fixed.
    w.u64(virtual_quote_reserve).u64(42'000'000'000).u8(status).u8(254);
    return std::move(w).take();
  }

  PoolAccounts accounts() const {
    PoolAccounts out;
    out.pool = {pool, program_account(pool_data(), program_interfaces::VIRTUALS_PROGRAM_ID),
                std::nullopt};
    // Each vault is a token account image for its mint and balance, owned by the token program.
    out.dependents[token_vault()] =
        program_account(token_account_data(mint, token_balance), solana::TOKEN_PROGRAM_ID);
    out.dependents[quote_vault()] = program_account(
        token_account_data(core::VIRTUALS_QUOTE_MINT, quote_balance), solana::TOKEN_PROGRAM_ID);
    return out;
  }
};

// A Boop.fun curve of `mint` with the program's configuration.
struct BoopCurve {
  solana::Pubkey curve = solana::Pubkey::from_seed_text("kestrom-test:boop:curve");
  solana::Pubkey mint = solana::Pubkey::from_seed_text("kestrom-test:boop:mint");
  std::uint64_t virtual_sol_reserves = 30'000'000'000;
  std::uint64_t virtual_token_reserves = 1'073'000'000'000'000'000;
  std::uint64_t sol_reserves_limit = 85'000'000'000;
  std::uint64_t real_sol_reserves = 1'000'000'000;
  std::uint64_t real_token_reserves = 800'000'000'000'000'000;
  std::uint8_t curve_kind = 30;
  std::uint8_t swap_fee_basis_points = 100;
  std::uint8_t status = 0;
  bool paused = false;

  std::vector<std::uint8_t> curve_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::boop_fun::BondingCurve::DISCRIMINATOR);
    w.pubkey(solana::Pubkey::from_seed_text("creator")).pubkey(mint);
    w.u64(virtual_sol_reserves).u64(virtual_token_reserves).u64(sol_reserves_limit);
    w.u64(0).u64(real_sol_reserves).u64(real_token_reserves);
    // curve_kind, swap_fee_basis_points and status come from the struct, with a zero u16 between
    // the fee and the status.
    w.u8(curve_kind).u8(swap_fee_basis_points).u16(0).u8(status);
    return std::move(w).take();
  }

  std::vector<std::uint8_t> config_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::boop_fun::Config::DISCRIMINATOR);
    // paused becomes the first byte after the discriminator, 1 or 0; the rest of this image is
    // fixed.
    w.u8(paused ? 1 : 0).pubkey(solana::Pubkey()).pubkey(solana::Pubkey()).u32(0);
    w.pubkey(solana::Pubkey()).pubkey(solana::Pubkey());
    w.u64(0).u64(0).u64(0).u64(0).u8(30).u16(0).u8(100).u64(0).u16(0).u16(0);
    return std::move(w).take();
  }

  PoolAccounts accounts() const {
    const auto program = program_interfaces::BOOP_PROGRAM_ID;
    PoolAccounts out;
    out.pool = {curve, program_account(curve_data(), program), std::nullopt};
    // Like the pump global, this configuration sits at a fixed core address that all curves share.
    out.dependents[core::BOOP_CONFIG] = program_account(config_data(), program);
    return out;
  }
};

// A Moonit curve of `mint` with the program's configuration. The default is a constant-product
// curve with T = 10^18 tokens left (S = 32.19 SOL, 32.19 lamports per whole token at 9
// decimals), a market cap of 2,349,870,000 lamports and a 1 % fee.
struct MoonitCurve {
  solana::Pubkey curve = solana::Pubkey::from_seed_text("kestrom-test:moonit:curve");
  solana::Pubkey mint = solana::Pubkey::from_seed_text("kestrom-test:moonit:mint");
  solana::Pubkey fee_account_one = solana::Pubkey::from_seed_text("kestrom-test:moonit:fee-1");
  solana::Pubkey fee_account_two = solana::Pubkey::from_seed_text("kestrom-test:moonit:fee-2");
  std::uint64_t total_supply = 1'000'000'000'000'000'000;
  std::uint64_t curve_amount = 927'000'000'000'000'000;  // sold: 73 * 10^15
  std::uint8_t decimals = 9;
  std::uint8_t curve_type = 1;
  std::uint64_t marketcap_threshold = 345'000'000'000;
  std::uint16_t trade_fee_bps = 100;
  std::size_t config_len = 200;

  std::vector<std::uint8_t> curve_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::moonit::CurveAccount::DISCRIMINATOR);
    // total_supply, curve_amount, mint, decimals, curve_type and marketcap_threshold come from the
    // struct; the bytes between and after them are fixed.
    w.u64(total_supply).u64(curve_amount).pubkey(mint).u8(decimals).u8(0).u8(curve_type);
    w.u64(marketcap_threshold).u8(0).u64(0).u32(0).u8(255).u8(0).u16(0);
    return std::move(w).take();
  }

  // The layout is: eight given bytes, 7s up to byte 104, the two fee account keys (32 bytes each,
  // up to 168), trade_fee_bps as two bytes (up to 170), then 9s up to config_len. A config_len
  // below 170 truncates the image, cutting off the fee bytes first and then the keys.
  std::vector<std::uint8_t> config_data() const {
    std::vector<std::uint8_t> data = {0xbd, 0xff, 0x61, 0x46, 0xba, 0xbd, 0x18, 0x66};
    data.resize(104, 7);
    data.insert(data.end(), fee_account_one.bytes().begin(), fee_account_one.bytes().end());
    data.insert(data.end(), fee_account_two.bytes().begin(), fee_account_two.bytes().end());
    // The low byte goes first, so the default 100 is written as 0x64 then 0x00.
    data.push_back(static_cast<std::uint8_t>(trade_fee_bps));
    data.push_back(static_cast<std::uint8_t>(trade_fee_bps >> 8));
    data.resize(config_len, 9);
    return data;
  }

  PoolAccounts accounts() const {
    const auto program = program_interfaces::MOONIT_PROGRAM_ID;
    PoolAccounts out;
    out.pool = {curve, program_account(curve_data(), program), std::nullopt};
    out.dependents[core::MOONIT_CONFIG] = program_account(config_data(), program);
    return out;
  }
};

// A Dynamic Bonding Curve pool at price 1 (square root 2^64) on one segment up to price 4
// holding 10^9 units of each side per unit of price root, with a zero fee and the migration
// threshold far away.
struct DbcCurve {
  using u128 = unsigned __int128;
  solana::Pubkey pool_key = solana::Pubkey::from_seed_text("kestrom-test:dbc:pool");
  // Both are the library's own structs, so a test can change any of their fields before calling
  // accounts().
  pools::dynamic_bonding_curve::VirtualPool pool = default_pool();
  pools::dynamic_bonding_curve::PoolConfig config = default_config();

  static pools::dynamic_bonding_curve::VirtualPool default_pool() {
    pools::dynamic_bonding_curve::VirtualPool p;
    p.config = solana::Pubkey::from_seed_text("kestrom-test:dbc:config");
    p.base_mint = solana::Pubkey::from_seed_text("kestrom-test:dbc:base-mint");
    p.base_vault = solana::Pubkey::from_seed_text("kestrom-test:dbc:base-vault");
    p.quote_vault = solana::Pubkey::from_seed_text("kestrom-test:dbc:quote-vault");
    p.sqrt_price = u128{1} << 64;
    return p;
  }
  static pools::dynamic_bonding_curve::PoolConfig default_config() {
    pools::dynamic_bonding_curve::PoolConfig c;
    c.quote_mint = solana::Pubkey::from_seed_text("kestrom-test:dbc:quote-mint");
    c.migration_quote_threshold = 1'000'000'000'000;
    // Only curve[0] is set here, so the pool runs on a single segment.
    c.curve[0] = {u128{1} << 65, u128{1'000'000'000} << 64};
    return c;
  }

  PoolAccounts accounts() const {
    const auto program = program_interfaces::DYNAMIC_BONDING_CURVE_PROGRAM_ID;
    // The library serializers produce these images, so the layout follows the VirtualPool and
    // PoolConfig structs rather than offsets written here. The iterator range copies each image
    // into the byte vector that program_account takes.
    const auto pool_data = pools::dynamic_bonding_curve::virtual_pool_bytes(pool);
    const auto config_data = pools::dynamic_bonding_curve::pool_config_bytes(config);
    PoolAccounts out;
    out.pool = {pool_key,
                program_account({pool_data.begin(), pool_data.end()}, program),
                std::nullopt};
    // The configuration is keyed by pool.config, so changing that field in pool also moves the
    // configuration account.
    out.dependents[pool.config] =
        program_account({config_data.begin(), config_data.end()}, program);
    return out;
  }
};

}  // namespace kestrom::testing
