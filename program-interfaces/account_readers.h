/*
 * Plain value records mirroring the stored account layouts of several launchpads and pools,
 * grouped by program namespace, with one reader declaration per record. Every record carries
 * ACCOUNT_NAME and DISCRIMINATOR, which its reader passes to the discriminator check. Most also
 * carry LEN, the full account size including the 8 discriminator bytes; the two records with
 * variable-length fields have none. Members are declared in the order their bytes are stored, and
 * defaulted equality compares every member, padding included.
 */
#pragma once
// Records and readers of launchpad and pool accounts. Each reader checks the account's
// 8-byte discriminator and decodes the Borsh body that follows into a record that owns all
// its fields. Failures are framework errors 3001 (no discriminator), 3002 (another type's
// discriminator) and 3003 (body does not decode); bytes after the record are ignored.
//
// Types of different exchanges can share a name and a discriminator (`GlobalConfig`,
// `BondingCurve`) while their layouts differ: the caller picks the reader by the program
// that owns the account.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::program_interfaces {

using solana::Discriminator;
using solana::Pubkey;

namespace raydium_launchlab {

// LEN is the discriminator plus the body, 8 + 363. It is not handed to the reader, so it documents
// the size rather than bounding the decode.
struct GlobalConfig {
  static constexpr std::string_view ACCOUNT_NAME = "GlobalConfig";
  static constexpr Discriminator DISCRIMINATOR = {0x95, 0x08, 0x9c, 0xca, 0xa0, 0xfc, 0xb0, 0xd9};
  static constexpr std::size_t LEN = 371;

  std::uint64_t epoch = 0;
  std::uint8_t curve_type = 0;
  std::uint16_t index = 0;
  std::uint64_t migrate_fee = 0;
  std::uint64_t trade_fee_rate = 0;  // parts per million
  std::uint64_t max_share_fee_rate = 0;
  std::uint64_t min_base_supply = 0;
  std::uint64_t max_lock_rate = 0;
  std::uint64_t min_base_sell_rate = 0;
  std::uint64_t min_base_migrate_rate = 0;
  std::uint64_t min_quote_fund_raising = 0;
  Pubkey quote_mint;
  Pubkey protocol_fee_owner;
  Pubkey migrate_fee_owner;
  Pubkey migrate_to_amm_wallet;
  Pubkey migrate_to_cpswap_wallet;
  // Read and compared like the other members, so two configs that differ only in padding are not
  // equal.
  std::array<std::uint64_t, 16> padding{};

  friend bool operator==(const GlobalConfig&, const GlobalConfig&) = default;
};

struct PlatformConfig {
  static constexpr std::string_view ACCOUNT_NAME = "PlatformConfig";
  static constexpr Discriminator DISCRIMINATOR = {0xa0, 0x4e, 0x80, 0x00, 0xf8, 0x53, 0xe6, 0xa0};
  // 944 = 8 + 8 + 2 x 32 + 4 x 8 + 64 + 3 x 256.
  static constexpr std::size_t LEN = 944;

  std::uint64_t epoch = 0;
  Pubkey platform_fee_wallet;
  Pubkey platform_nft_wallet;
  std::uint64_t platform_scale = 0;
  std::uint64_t creator_scale = 0;
  std::uint64_t burn_scale = 0;
  std::uint64_t fee_rate = 0;  // parts per million
  // These are fixed byte arrays, not strings. There is no length prefix and no terminator
  // handling, so each keeps whatever fills its full width.
  std::array<std::uint8_t, 64> name{};
  std::array<std::uint8_t, 256> web{};
  std::array<std::uint8_t, 256> img{};
  std::array<std::uint8_t, 256> padding{};

  friend bool operator==(const PlatformConfig&, const PlatformConfig&) = default;
};

struct VestingSchedule {
  std::uint64_t total_locked_amount = 0;
  std::uint64_t cliff_period = 0;
  std::uint64_t unlock_period = 0;
  std::uint64_t start_time = 0;
  std::uint64_t allocated_share_amount = 0;

  friend bool operator==(const VestingSchedule&, const VestingSchedule&) = default;
};

struct PoolState {
  static constexpr std::string_view ACCOUNT_NAME = "PoolState";
  static constexpr Discriminator DISCRIMINATOR = {0xf7, 0xed, 0xe3, 0xf5, 0xd7, 0xc3, 0xde, 0x46};
  // 429 = 8 + 8 + 5 x 1 + 10 x 8 + 5 x 8 for the vesting schedule + 7 x 32 + 8 x 8.
  static constexpr std::size_t LEN = 429;

  std::uint64_t epoch = 0;
  std::uint8_t auth_bump = 0;
  std::uint8_t status = 0;  // not 0: the pool has migrated
  std::uint8_t base_decimals = 0;
  std::uint8_t quote_decimals = 0;
  std::uint8_t migrate_type = 0;
  std::uint64_t supply = 0;
  std::uint64_t total_base_sell = 0;
  std::uint64_t virtual_base = 0;
  std::uint64_t virtual_quote = 0;
  std::uint64_t real_base = 0;
  std::uint64_t real_quote = 0;
  std::uint64_t total_quote_fund_raising = 0;
  std::uint64_t quote_protocol_fee = 0;
  std::uint64_t platform_fee = 0;
  std::uint64_t migrate_fee = 0;
  // Stored inline as five consecutive u64 values between migrate_fee and global_config.
  VestingSchedule vesting_schedule;
  Pubkey global_config;
  Pubkey platform_config;
  Pubkey base_mint;
  Pubkey quote_mint;
  Pubkey base_vault;
  Pubkey quote_vault;
  Pubkey creator;
  std::array<std::uint64_t, 8> padding{};

  friend bool operator==(const PoolState&, const PoolState&) = default;
};

}  // namespace raydium_launchlab

namespace boop_fun {

struct BondingCurve {
  static constexpr std::string_view ACCOUNT_NAME = "BondingCurve";
  static constexpr Discriminator DISCRIMINATOR = {0x17, 0xb7, 0xf8, 0x37, 0x60, 0xd8, 0xac, 0x60};
  // 125 = 8 + 2 x 32 + 6 x 8 + 1 + 1 + 2 + 1. The pump_fun curve shares this discriminator with a
  // 49-byte layout.
  static constexpr std::size_t LEN = 125;
  // The variant count passed to the status read, bounding the stored byte to 0 through 4.
  static constexpr std::uint8_t STATUS_VARIANTS = 5;

  Pubkey creator;
  Pubkey mint;
  std::uint64_t virtual_sol_reserves = 0;
  std::uint64_t virtual_token_reserves = 0;
  std::uint64_t sol_reserves_limit = 0;
  std::uint64_t graduation_fee = 0;
  std::uint64_t real_sol_reserves = 0;
  std::uint64_t real_token_reserves = 0;
  std::uint8_t curve_kind = 0;  // 30 or 31 select the curve formula
  std::uint8_t swap_fee_basis_points = 0;
  std::uint16_t token_for_stakers_basis_points = 0;
  std::uint8_t status = 0;  // variant index below STATUS_VARIANTS; 0 = trading

  friend bool operator==(const BondingCurve&, const BondingCurve&) = default;
};

// No LEN: operators is count-prefixed, so the account size grows by 32 bytes per operator.
struct Config {
  static constexpr std::string_view ACCOUNT_NAME = "Config";
  static constexpr Discriminator DISCRIMINATOR = {0x9b, 0x0c, 0xaa, 0xe0, 0x1e, 0xfa, 0xcc, 0x82};

  bool paused = false;
  Pubkey authority;
  Pubkey pending_authority;
  std::vector<Pubkey> operators;
  Pubkey protocol_fee_recipient;
  Pubkey token_distributor;
  std::uint64_t virtual_sol_reserves = 0;
  std::uint64_t virtual_token_reserves = 0;
  std::uint64_t sol_reserves_limit = 0;
  std::uint64_t graduation_fee = 0;
  std::uint8_t curve_kind = 0;
  // Declared in byte order, which puts the stakers share before the swap fee, the reverse of
  // BondingCurve.
  std::uint16_t token_for_stakers_basis_points = 0;
  std::uint8_t swap_fee_basis_points = 0;
  std::uint64_t token_amount_for_raydium_liquidity = 0;
  std::uint16_t max_graduation_price_deviation_basis_points = 0;
  std::uint16_t max_swap_amount_for_pool_price_correction_basis_points = 0;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace boop_fun

namespace solayer {

// No LEN: name and url are length-prefixed strings, so the size depends on their contents.
struct EndoAVS {
  static constexpr std::string_view ACCOUNT_NAME = "EndoAVS";
  static constexpr Discriminator DISCRIMINATOR = {0x42, 0xa8, 0x29, 0xb1, 0xbb, 0x0b, 0xad, 0x7b};

  std::uint8_t bump = 0;
  Pubkey authority;
  Pubkey avs_token_mint;
  Pubkey delegated_token_mint;
  Pubkey delegated_token_vault;
  std::string name;
  std::string url;

  friend bool operator==(const EndoAVS&, const EndoAVS&) = default;
};

}  // namespace solayer

namespace moonit {

struct CurveAccount {
  static constexpr std::string_view ACCOUNT_NAME = "CurveAccount";
  static constexpr Discriminator DISCRIMINATOR = {0x08, 0x5b, 0x53, 0x1c, 0x84, 0xd8, 0xf8, 0x16};
  // 84 = 8 + 2 x 8 + 32 + 3 x 1 + 8 + 1 + 8 + 4 + 1 + 1 + 2.
  static constexpr std::size_t LEN = 84;

  std::uint64_t total_supply = 0;
  std::uint64_t curve_amount = 0;
  Pubkey mint;
  std::uint8_t decimals = 0;
  std::uint8_t collateral_currency = 0;   // one variant: 0
  std::uint8_t curve_type = 0;            // 0..3: 1 constant product, 3 flat
  std::uint64_t marketcap_threshold = 0;  // lamports
  std::uint8_t marketcap_currency = 0;    // one variant: 0
  std::uint64_t migration_fee = 0;
  std::uint32_t coef_b = 0;
  std::uint8_t bump = 0;
  std::uint8_t migration_target = 0;  // 0 or 1
  std::uint16_t price_increase = 0;

  friend bool operator==(const CurveAccount&, const CurveAccount&) = default;
};

}  // namespace moonit

namespace pump_amm {

struct GlobalConfig {
  static constexpr std::string_view ACCOUNT_NAME = "GlobalConfig";
  static constexpr Discriminator DISCRIMINATOR = {0x95, 0x08, 0x9c, 0xca, 0xa0, 0xfc, 0xb0, 0xd9};
  // 321 = 8 + 32 + 2 x 8 + 1 + 8 x 32 + 8. A 371-byte LaunchLab GlobalConfig with the same
  // discriminator is long enough to decode as this record.
  static constexpr std::size_t LEN = 321;

  Pubkey admin;
  std::uint64_t lp_fee_basis_points = 0;
  std::uint64_t protocol_fee_basis_points = 0;
  std::uint8_t disable_flags = 0;
  // Exactly eight keys stored back to back, with no count prefix.
  std::array<Pubkey, 8> protocol_fee_recipients{};
  std::uint64_t coin_creator_fee_basis_points = 0;

  friend bool operator==(const GlobalConfig&, const GlobalConfig&) = default;
};

struct Pool {
  static constexpr std::string_view ACCOUNT_NAME = "Pool";
  static constexpr Discriminator DISCRIMINATOR = {0xf1, 0x9a, 0x6d, 0x04, 0x11, 0xb1, 0x6d, 0xbc};
  // 211 = 8 + 1 + 2 + 6 x 32 + 8.
  static constexpr std::size_t LEN = 211;

  std::uint8_t pool_bump = 0;
  std::uint16_t index = 0;
  Pubkey creator;
  Pubkey base_mint;
  Pubkey quote_mint;
  Pubkey lp_mint;
  Pubkey pool_base_token_account;
  Pubkey pool_quote_token_account;
  std::uint64_t lp_supply = 0;

  friend bool operator==(const Pool&, const Pool&) = default;
};

}  // namespace pump_amm

namespace pump_fun {

struct BondingCurve {
  static constexpr std::string_view ACCOUNT_NAME = "BondingCurve";
  static constexpr Discriminator DISCRIMINATOR = {0x17, 0xb7, 0xf8, 0x37, 0x60, 0xd8, 0xac, 0x60};
  // 49 = 8 + 5 x 8 + 1.
  static constexpr std::size_t LEN = 49;

  std::uint64_t virtual_token_reserves = 0;
  std::uint64_t virtual_sol_reserves = 0;
  std::uint64_t real_token_reserves = 0;
  std::uint64_t real_sol_reserves = 0;
  std::uint64_t token_total_supply = 0;
  bool complete = false;

  friend bool operator==(const BondingCurve&, const BondingCurve&) = default;
};

struct Global {
  static constexpr std::string_view ACCOUNT_NAME = "Global";
  static constexpr Discriminator DISCRIMINATOR = {0xa7, 0xe8, 0xe8, 0xb1, 0xc8, 0x6c, 0x72, 0x7f};
  // 418 = 8 + 1 + 2 x 32 + 5 x 8 + 32 + 1 + 2 x 8 + 7 x 32 + 32.
  static constexpr std::size_t LEN = 418;

  bool initialized = false;
  Pubkey authority;
  Pubkey fee_recipient;
  std::uint64_t initial_virtual_token_reserves = 0;
  std::uint64_t initial_virtual_sol_reserves = 0;
  std::uint64_t initial_real_token_reserves = 0;
  std::uint64_t token_total_supply = 0;
  std::uint64_t fee_basis_points = 0;
  Pubkey withdraw_authority;
  bool enable_migrate = false;
  std::uint64_t pool_migration_fee = 0;
  std::uint64_t creator_fee_basis_points = 0;
  std::array<Pubkey, 7> fee_recipients{};
  Pubkey set_creator_authority;

  friend bool operator==(const Global&, const Global&) = default;
};

}  // namespace pump_fun

namespace virtuals {

struct VirtualsPool {
  static constexpr std::string_view ACCOUNT_NAME = "VirtualsPool";
  static constexpr Discriminator DISCRIMINATOR = {0x47, 0x76, 0x05, 0xcb, 0x05, 0x62, 0x87, 0x74};
  // 90 = 8 + 2 x 32 + 2 x 8 + 1 + 1.
  static constexpr std::size_t LEN = 90;

  Pubkey creator;
  Pubkey mint;
  std::uint64_t virtual_quote_reserve = 0;
  std::uint64_t graduation_threshold = 0;
  std::uint8_t status = 0;  // 0..3; 1 = tradable
  std::uint8_t bump = 0;

  friend bool operator==(const VirtualsPool&, const VirtualsPool&) = default;
};

}  // namespace virtuals

using AccountData = std::span<const std::uint8_t>;

// The span covers the whole account, discriminator first. The records hold no pointers into it, so
// the bytes may be released once a reader returns.
Result<raydium_launchlab::GlobalConfig> read_launchlab_global_config(AccountData data);
Result<raydium_launchlab::PlatformConfig> read_launchlab_platform_config(AccountData data);
Result<raydium_launchlab::PoolState> read_launchlab_pool_state(AccountData data);
Result<boop_fun::BondingCurve> read_boop_bonding_curve(AccountData data);
Result<boop_fun::Config> read_boop_config(AccountData data);
Result<solayer::EndoAVS> read_solayer_endo_avs(AccountData data);
Result<moonit::CurveAccount> read_moonit_curve_account(AccountData data);
Result<pump_amm::GlobalConfig> read_pump_amm_global_config(AccountData data);
Result<pump_amm::Pool> read_pump_amm_pool(AccountData data);
Result<pump_fun::BondingCurve> read_pump_bonding_curve(AccountData data);
Result<pump_fun::Global> read_pump_global(AccountData data);
Result<virtuals::VirtualsPool> read_virtuals_pool(AccountData data);

}  // namespace kestrom::program_interfaces
