#pragma once
// Account lists of the exchanges' swap instructions.
//
// One record per exchange instruction, holding one key per account of that instruction in the
// instruction's order (fields are declared in list order). Each builder places the keys with the
// instruction's fixed writable flags; no account is a signer, because the user signs once,
// through the aggregator instruction that calls the exchange. The builders validate nothing,
// merge no duplicate and skip no position: a caller that has no key for an optional account
// passes the placeholder the exchange expects there (usually the exchange program's own id).
//
// Words used below: "authority" is the leg's token transfer authority; the user's token
// accounts are `source_token_account` / `destination_token_account` when the position follows
// the swap direction, or named after the pool's token (a/b, x/y, base/quote) when it does not.

#include <vector>

#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::program_interfaces {

using solana::AccountMeta;
using solana::Pubkey;

// "Aldrin" swap (10 accounts).
struct AldrinSwapAccounts {
  Pubkey pool;
  Pubkey pool_signer;
  Pubkey pool_mint;
  Pubkey base_token_vault;
  Pubkey quote_token_vault;
  Pubkey fee_pool_token_account;
  Pubkey token_transfer_authority;
  Pubkey user_base_token_account;
  Pubkey user_quote_token_account;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> aldrin_swap_account_metas(const AldrinSwapAccounts& accounts);

// "Aldrin V2" swap (11 accounts): the Aldrin list with the pool's curve before the token program.
struct AldrinV2SwapAccounts {
  Pubkey pool;
  Pubkey pool_signer;
  Pubkey pool_mint;
  Pubkey base_token_vault;
  Pubkey quote_token_vault;
  Pubkey fee_pool_token_account;
  Pubkey token_transfer_authority;
  Pubkey user_base_token_account;
  Pubkey user_quote_token_account;
  Pubkey curve;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> aldrin_v2_swap_account_metas(const AldrinV2SwapAccounts& accounts);

// "Balansol" swap (15 accounts). `treasurer` is derived from "treasurer" and the pool;
// `tax_token_account` is the tax recipient's associated account for the destination mint.
struct BalansolSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey pool;
  Pubkey tax_recipient;
  Pubkey source_mint;
  Pubkey treasurer;
  Pubkey source_treasury;
  Pubkey source_token_account;
  Pubkey destination_mint;
  Pubkey destination_treasury;
  Pubkey destination_token_account;
  Pubkey tax_token_account;
  Pubkey system_program;
  Pubkey token_program;
  Pubkey associated_token_program;
  Pubkey rent_sysvar;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> balansol_swap_account_metas(const BalansolSwapAccounts& accounts);

// "Boop.fun" buy (15 accounts): wrapped SOL in, curve token out. The three vaults are derived
// from their seed and the mint; `temporary_wsol_account` is the aggregator's temporary wrapped
// SOL account of the authority.
struct BoopBuyAccounts {
  Pubkey mint;
  Pubkey bonding_curve;
  Pubkey trading_fees_vault;
  Pubkey bonding_curve_vault;
  Pubkey bonding_curve_sol_vault;
  Pubkey destination_token_account;
  Pubkey token_transfer_authority;
  Pubkey config;
  Pubkey fixed_account;
  Pubkey wsol_mint;
  Pubkey system_program;
  Pubkey token_program;
  Pubkey associated_token_program;
  Pubkey source_token_account;
  Pubkey temporary_wsol_account;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> boop_buy_account_metas(const BoopBuyAccounts& accounts);

// "Boop.fun" sell (13 accounts): curve token in, wrapped SOL out. The authority fills
// positions 7 and 8.
struct BoopSellAccounts {
  Pubkey mint;
  Pubkey bonding_curve;
  Pubkey trading_fees_vault;
  Pubkey bonding_curve_vault;
  Pubkey bonding_curve_sol_vault;
  Pubkey source_token_account;
  Pubkey token_transfer_authority_7;
  Pubkey token_transfer_authority_8;
  Pubkey config;
  Pubkey system_program;
  Pubkey token_program;
  Pubkey associated_token_program;
  Pubkey destination_token_account;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> boop_sell_account_metas(const BoopSellAccounts& accounts);

// "Crema" swap (14 accounts).
struct CremaSwapAccounts {
  Pubkey config;
  Pubkey pool;
  Pubkey token_a;
  Pubkey token_b;
  Pubkey user_token_account_a;
  Pubkey user_token_account_b;
  Pubkey token_a_vault;
  Pubkey token_b_vault;
  Pubkey tick_array_map;
  Pubkey token_transfer_authority;
  Pubkey fixed_owner;
  Pubkey fixed_owner_token_account_a;
  Pubkey fixed_owner_token_account_b;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> crema_swap_account_metas(const CremaSwapAccounts& accounts);

// "Dynamic Bonding Curve" swap (15 accounts). `pool_authority` is derived from
// "pool_authority"; the exchange program stands in for the absent referral account.
struct DynamicBondingCurveSwapAccounts {
  Pubkey pool_authority;
  Pubkey config;
  Pubkey pool;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey base_vault;
  Pubkey quote_vault;
  Pubkey base_mint;
  Pubkey quote_mint;
  Pubkey token_transfer_authority;
  Pubkey base_token_program;
  Pubkey quote_token_program;
  Pubkey referral_token_account;
  Pubkey event_authority;
  Pubkey program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> dynamic_bonding_curve_swap_account_metas(
    const DynamicBondingCurveSwapAccounts& accounts);

// "GooseFX GAMMA" swap (13 accounts). `authority` is created from "vault_and_lp_mint_auth_seed"
// and the pool's stored bump.
struct GammaSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey authority;
  Pubkey amm_config;
  Pubkey pool;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey input_vault;
  Pubkey output_vault;
  Pubkey input_token_program;
  Pubkey output_token_program;
  Pubkey input_mint;
  Pubkey output_mint;
  Pubkey observation;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> gamma_swap_account_metas(const GammaSwapAccounts& accounts);

// "Gavel" swap (9 accounts); the list starts with the exchange program itself.
struct GavelSwapAccounts {
  Pubkey program;
  Pubkey fixed_account;
  Pubkey pool;
  Pubkey token_transfer_authority;
  Pubkey user_base_token_account;
  Pubkey user_quote_token_account;
  Pubkey base_vault;
  Pubkey quote_vault;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> gavel_swap_account_metas(const GavelSwapAccounts& accounts);

// "GoonFi" swap (9 accounts). `blacklist` is derived from "blacklist" and the authority.
struct GoonfiSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey pool;
  Pubkey user_base_token_account;
  Pubkey user_quote_token_account;
  Pubkey base_vault;
  Pubkey quote_vault;
  Pubkey blacklist;
  Pubkey instructions_sysvar;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> goonfi_swap_account_metas(const GoonfiSwapAccounts& accounts);

// "Helium Network" treasury redemption (10 accounts): supply token in, reserve token out.
// `circuit_breaker` is derived from "account_windowed_breaker" and the treasury under the
// circuit-breaker program.
struct HeliumTreasurySwapAccounts {
  Pubkey treasury_management;
  Pubkey reserve_mint;
  Pubkey supply_mint;
  Pubkey treasury;
  Pubkey circuit_breaker;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey token_transfer_authority;
  Pubkey circuit_breaker_program;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> helium_treasury_swap_account_metas(
    const HeliumTreasurySwapAccounts& accounts);

// "HumidiFi" swap (9 accounts).
struct HumidifiSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey pool;
  Pubkey vault_0;
  Pubkey vault_1;
  Pubkey user_token_account_0;
  Pubkey user_token_account_1;
  Pubkey clock_sysvar;
  Pubkey token_program;
  Pubkey instructions_sysvar;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> humidifi_swap_account_metas(const HumidifiSwapAccounts& accounts);

// "Invariant" swap (10 accounts).
struct InvariantSwapAccounts {
  Pubkey state;
  Pubkey pool;
  Pubkey tickmap;
  Pubkey user_token_account_x;
  Pubkey user_token_account_y;
  Pubkey vault_x;
  Pubkey vault_y;
  Pubkey token_transfer_authority;
  Pubkey program_authority;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> invariant_swap_account_metas(const InvariantSwapAccounts& accounts);

// "Lifinity V1" swap (13 accounts). `authority` is derived from the pool's key.
struct LifinityV1SwapAccounts {
  Pubkey authority;
  Pubkey amm;
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey source_vault;
  Pubkey destination_vault;
  Pubkey pool_mint;
  Pubkey fee_account;
  Pubkey token_program;
  Pubkey oracle_main;
  Pubkey oracle_pc;
  Pubkey config_account;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> lifinity_v1_swap_account_metas(const LifinityV1SwapAccounts& accounts);

// "Lifinity V2" swap (13 accounts). `authority` is derived from the pool's key.
struct LifinityV2SwapAccounts {
  Pubkey authority;
  Pubkey amm;
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey source_vault;
  Pubkey destination_vault;
  Pubkey pool_mint;
  Pubkey fee_account;
  Pubkey token_program;
  Pubkey oracle_main;
  Pubkey oracle_sub;
  Pubkey oracle_pc;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> lifinity_v2_swap_account_metas(const LifinityV2SwapAccounts& accounts);

// "Marinade" liquid unstake (11 accounts): mSOL in, SOL out. `temporary_sol_account` is the
// aggregator's temporary SOL account of the authority.
struct MarinadeSwapAccounts {
  Pubkey state;
  Pubkey msol_mint;
  Pubkey liq_pool_sol_leg;
  Pubkey liq_pool_msol_leg;
  Pubkey treasury_msol_account;
  Pubkey source_token_account;
  Pubkey token_transfer_authority;
  Pubkey temporary_sol_account;
  Pubkey system_program;
  Pubkey token_program;
  Pubkey destination_token_account;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> marinade_swap_account_metas(const MarinadeSwapAccounts& accounts);

// "Mercurial" swap (6 accounts); the caller appends the pool's token accounts, writable.
// `swap_authority` is created from the pool's authority key and its stored nonce.
struct MercurialSwapAccounts {
  Pubkey pool;
  Pubkey token_program;
  Pubkey swap_authority;
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey destination_token_account;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> mercurial_swap_account_metas(const MercurialSwapAccounts& accounts);

// "Meteora" dynamic-pool swap (15 accounts). `protocol_fee_account` is the input token's.
struct MeteoraSwapAccounts {
  Pubkey pool;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey a_vault;
  Pubkey b_vault;
  Pubkey a_token_vault;
  Pubkey b_token_vault;
  Pubkey a_vault_lp_mint;
  Pubkey b_vault_lp_mint;
  Pubkey a_vault_lp;
  Pubkey b_vault_lp;
  Pubkey protocol_fee_account;
  Pubkey token_transfer_authority;
  Pubkey vault_program;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> meteora_swap_account_metas(const MeteoraSwapAccounts& accounts);

// "Meteora DAMM v2" swap (14 accounts); the exchange program stands in for the absent
// referral account.
struct MeteoraDammV2SwapAccounts {
  Pubkey pool_authority;
  Pubkey pool;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey token_a_vault;
  Pubkey token_b_vault;
  Pubkey token_a_mint;
  Pubkey token_b_mint;
  Pubkey token_transfer_authority;
  Pubkey token_a_program;
  Pubkey token_b_program;
  Pubkey referral_token_account;
  Pubkey event_authority;
  Pubkey program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> meteora_damm_v2_swap_account_metas(
    const MeteoraDammV2SwapAccounts& accounts);

// "Meteora DLMM" swap, first form (15 accounts). The exchange program stands in for an absent
// bitmap extension and for the host fee account.
struct MeteoraDlmmSwapAccounts {
  Pubkey lb_pair;
  Pubkey bin_array_bitmap_extension;
  Pubkey reserve_x;
  Pubkey reserve_y;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey token_x_mint;
  Pubkey token_y_mint;
  Pubkey oracle;
  Pubkey host_fee_in;
  Pubkey token_transfer_authority;
  Pubkey token_x_program;
  Pubkey token_y_program;
  Pubkey event_authority;
  Pubkey program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> meteora_dlmm_swap_account_metas(const MeteoraDlmmSwapAccounts& accounts);

// "Meteora DLMM" swap, second form (16 accounts): the first form with the memo program after
// the token programs.
struct MeteoraDlmmSwap2Accounts {
  Pubkey lb_pair;
  Pubkey bin_array_bitmap_extension;
  Pubkey reserve_x;
  Pubkey reserve_y;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey token_x_mint;
  Pubkey token_y_mint;
  Pubkey oracle;
  Pubkey host_fee_in;
  Pubkey token_transfer_authority;
  Pubkey token_x_program;
  Pubkey token_y_program;
  Pubkey memo_program;
  Pubkey event_authority;
  Pubkey program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> meteora_dlmm_swap2_account_metas(const MeteoraDlmmSwap2Accounts& accounts);

// "Moonit" buy (14 accounts): wrapped SOL in, curve token out. `curve_token_account` is the
// curve's associated account for the mint.
struct MoonitBuyAccounts {
  Pubkey token_transfer_authority;
  Pubkey destination_token_account;
  Pubkey curve_account;
  Pubkey curve_token_account;
  Pubkey fee_account_two;
  Pubkey fee_account_one;
  Pubkey mint;
  Pubkey config;
  Pubkey token_program;
  Pubkey associated_token_program;
  Pubkey system_program;
  Pubkey source_token_account;
  Pubkey temporary_wsol_account;
  Pubkey wsol_mint;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> moonit_buy_account_metas(const MoonitBuyAccounts& accounts);

// "Moonit" sell (12 accounts): curve token in, wrapped SOL out.
struct MoonitSellAccounts {
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey curve_account;
  Pubkey curve_token_account;
  Pubkey fee_account_two;
  Pubkey fee_account_one;
  Pubkey mint;
  Pubkey config;
  Pubkey token_program;
  Pubkey associated_token_program;
  Pubkey system_program;
  Pubkey destination_token_account;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> moonit_sell_account_metas(const MoonitSellAccounts& accounts);

// "Obric V2" swap (12 accounts).
struct ObricV2SwapAccounts {
  Pubkey trading_pair;
  Pubkey reference_vault_a;
  Pubkey reference_vault_b;
  Pubkey vault_x;
  Pubkey vault_y;
  Pubkey user_token_account_x;
  Pubkey user_token_account_y;
  Pubkey reference_account;
  Pubkey price_account_x;
  Pubkey price_account_y;
  Pubkey token_transfer_authority;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> obric_v2_swap_account_metas(const ObricV2SwapAccounts& accounts);

// "1DEX" swap (11 accounts). `referral_token_account` is the leg's account for the source mint
// when it carries one, else the pool's own key.
struct OnedexSwapAccounts {
  Pubkey fixed_account;
  Pubkey pool;
  Pubkey pool_first_key;
  Pubkey input_vault;
  Pubkey output_vault;
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey fee_owner_token_account;
  Pubkey referral_token_account;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> onedex_swap_account_metas(const OnedexSwapAccounts& accounts);

// "OpenBook V2" taker order (16 accounts). The authority fills positions 1 and 2; the exchange
// program stands in for unset oracles and for the absent open-orders admin.
struct OpenbookV2SwapAccounts {
  Pubkey token_transfer_authority_1;
  Pubkey token_transfer_authority_2;
  Pubkey market;
  Pubkey market_authority;
  Pubkey bids;
  Pubkey asks;
  Pubkey market_base_vault;
  Pubkey market_quote_vault;
  Pubkey event_heap;
  Pubkey user_base_account;
  Pubkey user_quote_account;
  Pubkey oracle_a;
  Pubkey oracle_b;
  Pubkey token_program;
  Pubkey system_program;
  Pubkey open_orders_admin;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> openbook_v2_swap_account_metas(const OpenbookV2SwapAccounts& accounts);

// "Perena" swap (11 accounts). The vaults are those the pool lists for the two mints.
struct PerenaSwapAccounts {
  Pubkey pool;
  Pubkey source_mint;
  Pubkey destination_mint;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey source_vault;
  Pubkey destination_vault;
  Pubkey config;
  Pubkey token_transfer_authority;
  Pubkey token_program;
  Pubkey token_2022_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> perena_swap_account_metas(const PerenaSwapAccounts& accounts);

// "Perps" swap between two custodies (17 accounts). `transfer_authority` is derived from
// "transfer_authority"; each custody's price account is listed twice.
struct PerpsSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey transfer_authority;
  Pubkey perpetuals;
  Pubkey pool;
  Pubkey source_custody;
  Pubkey source_custody_price_account_8;
  Pubkey source_custody_price_account_9;
  Pubkey source_custody_token_account;
  Pubkey destination_custody;
  Pubkey destination_custody_price_account_12;
  Pubkey destination_custody_price_account_13;
  Pubkey destination_custody_token_account;
  Pubkey token_program;
  Pubkey event_authority;
  Pubkey program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> perps_swap_account_metas(const PerpsSwapAccounts& accounts);

// "Perps" liquidity deposit (14 accounts): a custody token in, the pool's liquidity token out.
struct PerpsAddLiquidityAccounts {
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey lp_token_account;
  Pubkey transfer_authority;
  Pubkey perpetuals;
  Pubkey pool;
  Pubkey custody;
  Pubkey custody_price_account_8;
  Pubkey custody_price_account_9;
  Pubkey custody_token_account;
  Pubkey lp_token_mint;
  Pubkey token_program;
  Pubkey event_authority;
  Pubkey program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> perps_add_liquidity_account_metas(
    const PerpsAddLiquidityAccounts& accounts);

// "Perps" liquidity withdrawal (14 accounts): the liquidity token in, a custody token out.
struct PerpsRemoveLiquidityAccounts {
  Pubkey token_transfer_authority;
  Pubkey destination_token_account;
  Pubkey lp_token_account;
  Pubkey transfer_authority;
  Pubkey perpetuals;
  Pubkey pool;
  Pubkey custody;
  Pubkey custody_price_account_8;
  Pubkey custody_price_account_9;
  Pubkey custody_token_account;
  Pubkey lp_token_mint;
  Pubkey token_program;
  Pubkey event_authority;
  Pubkey program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> perps_remove_liquidity_account_metas(
    const PerpsRemoveLiquidityAccounts& accounts);

// "Phoenix" swap (9 accounts); the list starts with the exchange program itself. The log
// authority is derived from "log", the vaults from "vault", the market and each mint.
struct PhoenixSwapAccounts {
  Pubkey program;
  Pubkey log_authority;
  Pubkey market;
  Pubkey token_transfer_authority;
  Pubkey base_account;
  Pubkey quote_account;
  Pubkey base_vault;
  Pubkey quote_vault;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> phoenix_swap_account_metas(const PhoenixSwapAccounts& accounts);

// "Pump.fun Amm" buy and sell (19 accounts). `coin_creator_vault_authority` is derived from
// "creator_vault" and the pool's coin creator.
struct PumpAmmSwapAccounts {
  Pubkey pool;
  Pubkey token_transfer_authority;
  Pubkey global_config;
  Pubkey base_mint;
  Pubkey quote_mint;
  Pubkey user_base_token_account;
  Pubkey user_quote_token_account;
  Pubkey pool_base_token_account;
  Pubkey pool_quote_token_account;
  Pubkey protocol_fee_recipient;
  Pubkey protocol_fee_recipient_token_account;
  Pubkey base_token_program;
  Pubkey quote_token_program;
  Pubkey system_program;
  Pubkey associated_token_program;
  Pubkey event_authority;
  Pubkey program;
  Pubkey coin_creator_vault_token_account;
  Pubkey coin_creator_vault_authority;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> pump_amm_swap_account_metas(const PumpAmmSwapAccounts& accounts);

// "Pump.fun" buy (15 accounts): wrapped SOL in, curve token out. `creator_vault` is derived
// from "creator-vault" and the curve's creator.
struct PumpBuyAccounts {
  Pubkey global;
  Pubkey fee_recipient;
  Pubkey mint;
  Pubkey bonding_curve;
  Pubkey associated_bonding_curve;
  Pubkey destination_token_account;
  Pubkey token_transfer_authority;
  Pubkey system_program;
  Pubkey token_program;
  Pubkey creator_vault;
  Pubkey event_authority;
  Pubkey program;
  Pubkey source_token_account;
  Pubkey temporary_wsol_account;
  Pubkey wsol_mint;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> pump_buy_account_metas(const PumpBuyAccounts& accounts);

// "Pump.fun" sell (13 accounts): curve token in, wrapped SOL out. Note the creator vault comes
// before the token program here, after it in the buy list.
struct PumpSellAccounts {
  Pubkey global;
  Pubkey fee_recipient;
  Pubkey mint;
  Pubkey bonding_curve;
  Pubkey associated_bonding_curve;
  Pubkey source_token_account;
  Pubkey token_transfer_authority;
  Pubkey system_program;
  Pubkey creator_vault;
  Pubkey token_program;
  Pubkey event_authority;
  Pubkey program;
  Pubkey destination_token_account;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> pump_sell_account_metas(const PumpSellAccounts& accounts);

// "Raydium" AMM v4 swap (17 accounts). `amm_authority` is derived from "amm authority". A pool
// without an order-book market has its own key in the open-orders and all market positions.
struct RaydiumSwapAccounts {
  Pubkey token_program;
  Pubkey amm;
  Pubkey amm_authority;
  Pubkey amm_open_orders;
  Pubkey pool_coin_token_account;
  Pubkey pool_pc_token_account;
  Pubkey serum_program;
  Pubkey serum_market;
  Pubkey serum_bids;
  Pubkey serum_asks;
  Pubkey serum_event_queue;
  Pubkey serum_coin_vault;
  Pubkey serum_pc_vault;
  Pubkey serum_vault_signer;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey token_transfer_authority;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> raydium_swap_account_metas(const RaydiumSwapAccounts& accounts);

// "Raydium CLMM" swap, first form (10 accounts); the caller appends further tick arrays.
struct RaydiumClmmSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey amm_config;
  Pubkey pool_state;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey input_vault;
  Pubkey output_vault;
  Pubkey observation_state;
  Pubkey token_program;
  Pubkey tick_array;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> raydium_clmm_swap_account_metas(const RaydiumClmmSwapAccounts& accounts);

// "Raydium CLMM" swap, second form (13 accounts); the caller appends the tick arrays.
struct RaydiumClmmSwapV2Accounts {
  Pubkey token_transfer_authority;
  Pubkey amm_config;
  Pubkey pool_state;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey input_vault;
  Pubkey output_vault;
  Pubkey observation_state;
  Pubkey token_program;
  Pubkey token_2022_program;
  Pubkey memo_program;
  Pubkey input_vault_mint;
  Pubkey output_vault_mint;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> raydium_clmm_swap_v2_account_metas(
    const RaydiumClmmSwapV2Accounts& accounts);

// "Raydium CP" swap (13 accounts). `authority` is created from "vault_and_lp_mint_auth_seed"
// and the pool's stored bump.
struct RaydiumCpSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey authority;
  Pubkey amm_config;
  Pubkey pool_state;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey input_vault;
  Pubkey output_vault;
  Pubkey input_token_program;
  Pubkey output_token_program;
  Pubkey input_token_mint;
  Pubkey output_token_mint;
  Pubkey observation_state;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> raydium_cp_swap_account_metas(const RaydiumCpSwapAccounts& accounts);

// "Raydium Launchlab" buy and sell (15 accounts).
struct RaydiumLaunchlabSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey authority;
  Pubkey global_config;
  Pubkey platform_config;
  Pubkey pool_state;
  Pubkey user_base_token_account;
  Pubkey user_quote_token_account;
  Pubkey base_vault;
  Pubkey quote_vault;
  Pubkey base_token_mint;
  Pubkey quote_token_mint;
  Pubkey base_token_program;
  Pubkey quote_token_program;
  Pubkey event_authority;
  Pubkey program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> raydium_launchlab_swap_account_metas(
    const RaydiumLaunchlabSwapAccounts& accounts);

// "Saber" swap (9 accounts). `swap_authority` is derived from the pool's key; the admin fee
// account is the output token's.
struct SaberSwapAccounts {
  Pubkey token_program;
  Pubkey swap;
  Pubkey swap_authority;
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey input_reserve;
  Pubkey destination_token_account;
  Pubkey output_reserve;
  Pubkey admin_fee_account;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> saber_swap_account_metas(const SaberSwapAccounts& accounts);

// "Saber (Decimals)" wrap and unwrap (7 accounts).
struct SaberDecimalsSwapAccounts {
  Pubkey wrapper;
  Pubkey wrapped_mint;
  Pubkey wrapper_underlying_tokens;
  Pubkey token_transfer_authority;
  Pubkey user_underlying_tokens;
  Pubkey user_wrapped_tokens;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> saber_decimals_swap_account_metas(
    const SaberDecimalsSwapAccounts& accounts);

// "Solayer" deposit and withdrawal (8 accounts). `vault` is the pool's associated account for
// the deposit mint.
struct SolayerSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey pool;
  Pubkey pool_token_mint;
  Pubkey vault;
  Pubkey deposit_mint;
  Pubkey user_deposit_token_account;
  Pubkey user_pool_token_account;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> solayer_swap_account_metas(const SolayerSwapAccounts& accounts);

// "SolFi" swap (8 accounts).
struct SolfiSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey market;
  Pubkey base_vault;
  Pubkey quote_vault;
  Pubkey user_base_token_account;
  Pubkey user_quote_token_account;
  Pubkey token_program;
  Pubkey instructions_sysvar;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> solfi_swap_account_metas(const SolfiSwapAccounts& accounts);

// "Stabble Stable Swap" and "Stabble Weighted Swap" swap, first form (12 accounts). The vault
// token accounts are the associated accounts of the vault authority (derived from
// "vault_authority" and the vault) for the two mints; the beneficiary's is for the destination.
struct StabbleSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey vault_token_account_in;
  Pubkey vault_token_account_out;
  Pubkey beneficiary_token_account;
  Pubkey pool;
  Pubkey withdraw_authority;
  Pubkey vault;
  Pubkey vault_authority;
  Pubkey vault_program;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> stabble_swap_account_metas(const StabbleSwapAccounts& accounts);

// Stabble swap, second form (15 accounts): the first form with both mints and the Token-2022
// program.
struct StabbleSwapV2Accounts {
  Pubkey token_transfer_authority;
  Pubkey source_mint;
  Pubkey destination_mint;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey vault_token_account_in;
  Pubkey vault_token_account_out;
  Pubkey beneficiary_token_account;
  Pubkey pool;
  Pubkey withdraw_authority;
  Pubkey vault;
  Pubkey vault_authority;
  Pubkey vault_program;
  Pubkey token_program;
  Pubkey token_2022_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> stabble_swap_v2_account_metas(const StabbleSwapV2Accounts& accounts);

// "Token Mill" buy and sell (15 accounts). The exchange program stands in for the absent
// referral account, writable.
struct TokenMillSwapAccounts {
  Pubkey config;
  Pubkey market;
  Pubkey base_token_mint;
  Pubkey quote_token_mint;
  Pubkey market_base_token_account;
  Pubkey market_quote_token_account;
  Pubkey user_base_token_account;
  Pubkey user_quote_token_account;
  Pubkey protocol_quote_token_account;
  Pubkey referral_token_account;
  Pubkey token_transfer_authority;
  Pubkey base_token_program;
  Pubkey quote_token_program;
  Pubkey event_authority;
  Pubkey program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> token_mill_swap_account_metas(const TokenMillSwapAccounts& accounts);

// Token-swap family swap (10 accounts): "Orca V1", "Orca V2", "StepN", "Saros", "Penguin",
// "Token Swap". `swap_authority` is derived from the pool's key.
struct TokenSwapAccounts {
  Pubkey token_program;
  Pubkey swap;
  Pubkey swap_authority;
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey source_reserve;
  Pubkey destination_reserve;
  Pubkey destination_token_account;
  Pubkey pool_mint;
  Pubkey pool_fee_account;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> token_swap_account_metas(const TokenSwapAccounts& accounts);

// Token-swap fork swap (17 accounts): "Oasis", "Bonkswap", "Guacswap". The fee wallet's token
// accounts are its associated accounts for the two mints.
struct TokenSwapForkAccounts {
  Pubkey fork_state;
  Pubkey pool;
  Pubkey mint_a;
  Pubkey mint_b;
  Pubkey pool_account_1;
  Pubkey pool_account_2;
  Pubkey user_token_account_a;
  Pubkey user_token_account_b;
  Pubkey token_transfer_authority;
  Pubkey fee_wallet_token_account_a;
  Pubkey fee_wallet_token_account_b;
  Pubkey fee_wallet;
  Pubkey fork_extra_account;
  Pubkey system_program;
  Pubkey token_program;
  Pubkey associated_token_program;
  Pubkey rent_sysvar;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> token_swap_fork_account_metas(const TokenSwapForkAccounts& accounts);

// Second token-swap version swap (14 accounts): "FluxBeam", "DexLab".
struct TokenSwapV2Accounts {
  Pubkey swap;
  Pubkey swap_authority;
  Pubkey token_transfer_authority;
  Pubkey source_token_account;
  Pubkey source_reserve;
  Pubkey destination_reserve;
  Pubkey destination_token_account;
  Pubkey pool_mint;
  Pubkey pool_fee_account;
  Pubkey source_mint;
  Pubkey destination_mint;
  Pubkey source_token_program;
  Pubkey destination_token_program;
  Pubkey pool_token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> token_swap_v2_account_metas(const TokenSwapV2Accounts& accounts);

// "Virtuals" buy and sell (10 accounts). `fee_token_account` is the fee account's associated
// account for the quote mint.
struct VirtualsSwapAccounts {
  Pubkey token_transfer_authority;
  Pubkey pool;
  Pubkey mint;
  Pubkey user_quote_token_account;
  Pubkey user_token_account;
  Pubkey token_vault;
  Pubkey fee_account;
  Pubkey fee_token_account;
  Pubkey quote_vault;
  Pubkey token_program;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> virtuals_swap_account_metas(const VirtualsSwapAccounts& accounts);

// "Whirlpool" (and "Cropper") swap, first form (11 accounts). `oracle` is derived from "oracle"
// and the pool.
struct WhirlpoolSwapAccounts {
  Pubkey token_program;
  Pubkey token_transfer_authority;
  Pubkey whirlpool;
  Pubkey token_owner_account_a;
  Pubkey token_vault_a;
  Pubkey token_owner_account_b;
  Pubkey token_vault_b;
  Pubkey tick_array_0;
  Pubkey tick_array_1;
  Pubkey tick_array_2;
  Pubkey oracle;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> whirlpool_swap_account_metas(const WhirlpoolSwapAccounts& accounts);

// "Whirlpool" (and "Cropper") swap, second form (15 accounts).
struct WhirlpoolSwapV2Accounts {
  Pubkey token_program_a;
  Pubkey token_program_b;
  Pubkey memo_program;
  Pubkey token_transfer_authority;
  Pubkey whirlpool;
  Pubkey token_mint_a;
  Pubkey token_mint_b;
  Pubkey token_owner_account_a;
  Pubkey token_vault_a;
  Pubkey token_owner_account_b;
  Pubkey token_vault_b;
  Pubkey tick_array_0;
  Pubkey tick_array_1;
  Pubkey tick_array_2;
  Pubkey oracle;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> whirlpool_swap_v2_account_metas(const WhirlpoolSwapV2Accounts& accounts);

// "Woofi" swap (17 accounts); "from" is the source token's side, "to" the destination's.
struct WoofiSwapAccounts {
  Pubkey wooconfig;
  Pubkey token_program;
  Pubkey token_transfer_authority;
  Pubkey wooracle_from;
  Pubkey woopool_from;
  Pubkey source_token_account;
  Pubkey token_vault_from;
  Pubkey price_update_from;
  Pubkey wooracle_to;
  Pubkey woopool_to;
  Pubkey destination_token_account;
  Pubkey token_vault_to;
  Pubkey price_update_to;
  Pubkey quote_woopool;
  Pubkey quote_price_update;
  Pubkey quote_token_vault;
  Pubkey fixed_account;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> woofi_swap_account_metas(const WoofiSwapAccounts& accounts);

// "ZeroFi" swap (10 accounts).
struct ZerofiSwapAccounts {
  Pubkey market;
  Pubkey source_vault_info;
  Pubkey source_vault;
  Pubkey destination_vault_info;
  Pubkey destination_vault;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey token_transfer_authority;
  Pubkey token_program;
  Pubkey instructions_sysvar;

  std::vector<AccountMeta> to_account_metas() const;
};
std::vector<AccountMeta> zerofi_swap_account_metas(const ZerofiSwapAccounts& accounts);

}  // namespace kestrom::program_interfaces
