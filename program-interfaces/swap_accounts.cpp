/*
 * Turns each exchange instruction's account record into an ordered AccountMeta list. Every builder
 * hands a braced list of keys and a letter string to place, which pairs them by position and sets
 * the writable field where the letter is 'w'. Each record's to_account_metas only forwards to its
 * free builder, which gives the record the member SwapAccountList asks for. A key's place in its
 * braced list becomes its place in the result, and the letter at that same place decides its flag,
 * so moving a key without moving its letter changes which account is writable.
 */
#include "program-interfaces/swap_accounts.h"

#include <cstddef>

namespace kestrom::program_interfaces {
namespace {

// Places the keys in order, writable where the flag is 'w', never as signer. The flag string
// holds one letter per account, checked against the key count at compile time.
template <std::size_t N, std::size_t M>
std::vector<AccountMeta> place(const char (&flags)[N], const Pubkey (&keys)[M]) {
  // A string literal carries a trailing NUL, so N is one more than the letter count. For example,
  // "rrwwwwrwwr" gives N = 11 against M = 10 keys. A dropped or extra letter or key fails to
  // compile.
  static_assert(N == M + 1, "one flag per account");
  std::vector<AccountMeta> metas;
  // M is deduced from the braced list, so the vector is sized exactly once.
  metas.reserve(M);
  for (std::size_t i = 0; i < M; ++i) {
    // Any letter other than 'w' yields false, so 'r' is only a convention. The second field is
    // false for every account, whatever the letter.
    metas.push_back(AccountMeta{keys[i], false, flags[i] == 'w'});
  }
  return metas;
}

}  // namespace

// Ten accounts. Only pool_mint, both vaults, fee_pool_token_account and both user accounts are
// writable. pool, pool_signer, token_transfer_authority and token_program stay read-only.
std::vector<AccountMeta> aldrin_swap_account_metas(const AldrinSwapAccounts& a) {
  return place("rrwwwwrwwr",
               {a.pool, a.pool_signer, a.pool_mint, a.base_token_vault, a.quote_token_vault,
                a.fee_pool_token_account, a.token_transfer_authority, a.user_base_token_account,
                a.user_quote_token_account, a.token_program});
}
// Forwarding here lets dex_swap_account_metas accept this record through SwapAccountList. Every
// record below does the same with its own builder.
std::vector<AccountMeta> AldrinSwapAccounts::to_account_metas() const {
  return aldrin_swap_account_metas(*this);
}

// Same keys and letters as the builder above, with curve inserted read-only just before
// token_program, making eleven accounts.
std::vector<AccountMeta> aldrin_v2_swap_account_metas(const AldrinV2SwapAccounts& a) {
  return place("rrwwwwrwwrr",
               {a.pool, a.pool_signer, a.pool_mint, a.base_token_vault, a.quote_token_vault,
                a.fee_pool_token_account, a.token_transfer_authority, a.user_base_token_account,
                a.user_quote_token_account, a.curve, a.token_program});
}
std::vector<AccountMeta> AldrinV2SwapAccounts::to_account_metas() const {
  return aldrin_v2_swap_account_metas(*this);
}

// Fifteen accounts. token_transfer_authority, pool and tax_recipient lead as writable, while both
// mints and treasurer stay read-only. The last four program and sysvar keys are read-only.
std::vector<AccountMeta> balansol_swap_account_metas(const BalansolSwapAccounts& a) {
  return place("wwwrrwwrwwwrrrr",
               {a.token_transfer_authority, a.pool, a.tax_recipient, a.source_mint, a.treasurer,
                a.source_treasury, a.source_token_account, a.destination_mint,
                a.destination_treasury, a.destination_token_account, a.tax_token_account,
                a.system_program, a.token_program, a.associated_token_program, a.rent_sysvar});
}
std::vector<AccountMeta> BalansolSwapAccounts::to_account_metas() const {
  return balansol_swap_account_metas(*this);
}

// Fifteen accounts. mint, config, fixed_account, wsol_mint and the three programs are read-only.
// The curve's vaults, both user accounts, token_transfer_authority and temporary_wsol_account are
// writable.
std::vector<AccountMeta> boop_buy_account_metas(const BoopBuyAccounts& a) {
  return place("rwwwwwwrrrrrrww",
               {a.mint, a.bonding_curve, a.trading_fees_vault, a.bonding_curve_vault,
                a.bonding_curve_sol_vault, a.destination_token_account, a.token_transfer_authority,
                a.config, a.fixed_account, a.wsol_mint, a.system_program, a.token_program,
                a.associated_token_program, a.source_token_account, a.temporary_wsol_account});
}
std::vector<AccountMeta> BoopBuyAccounts::to_account_metas() const {
  return boop_buy_account_metas(*this);
}

// Thirteen accounts, two fewer than the buy list, with no wsol_mint or temporary account. The two
// authority keys sit at record indices 6 and 7, which become 7 and 8 once the program is
// prepended.
std::vector<AccountMeta> boop_sell_account_metas(const BoopSellAccounts& a) {
  return place("rwwwwwwwrrrrw",
               {a.mint, a.bonding_curve, a.trading_fees_vault, a.bonding_curve_vault,
                a.bonding_curve_sol_vault, a.source_token_account, a.token_transfer_authority_7,
                a.token_transfer_authority_8, a.config, a.system_program, a.token_program,
                a.associated_token_program, a.destination_token_account});
}
std::vector<AccountMeta> BoopSellAccounts::to_account_metas() const {
  return boop_sell_account_metas(*this);
}

// Fourteen accounts. config, both mints, token_transfer_authority, fixed_owner and token_program
// are read-only. pool, every vault and user account, tick_array_map and both fixed-owner token
// accounts are writable.
std::vector<AccountMeta> crema_swap_account_metas(const CremaSwapAccounts& a) {
  return place("rwrrwwwwwrrwwr",
               {a.config, a.pool, a.token_a, a.token_b, a.user_token_account_a,
                a.user_token_account_b, a.token_a_vault, a.token_b_vault, a.tick_array_map,
                a.token_transfer_authority, a.fixed_owner, a.fixed_owner_token_account_a,
                a.fixed_owner_token_account_b, a.token_program});
}
std::vector<AccountMeta> CremaSwapAccounts::to_account_metas() const {
  return crema_swap_account_metas(*this);
}

// Fifteen accounts, with only pool, the two user accounts and the two vaults writable. The
// record's own program field closes the list, separate from the key the step wrapper prepends.
std::vector<AccountMeta> dynamic_bonding_curve_swap_account_metas(
    const DynamicBondingCurveSwapAccounts& a) {
  return place("rrwwwwwrrrrrrrr",
               {a.pool_authority, a.config, a.pool, a.source_token_account,
                a.destination_token_account, a.base_vault, a.quote_vault, a.base_mint, a.quote_mint,
                a.token_transfer_authority, a.base_token_program, a.quote_token_program,
                a.referral_token_account, a.event_authority, a.program});
}
std::vector<AccountMeta> DynamicBondingCurveSwapAccounts::to_account_metas() const {
  return dynamic_bonding_curve_swap_account_metas(*this);
}

// Thirteen accounts. pool, the two user accounts, both vaults and observation are writable, while
// the authorities, config, token programs and mints are read-only.
std::vector<AccountMeta> gamma_swap_account_metas(const GammaSwapAccounts& a) {
  return place("rrrwwwwwrrrrw", {a.token_transfer_authority, a.authority, a.amm_config, a.pool,
                                 a.source_token_account, a.destination_token_account, a.input_vault,
                                 a.output_vault, a.input_token_program, a.output_token_program,
                                 a.input_mint, a.output_mint, a.observation});
}
std::vector<AccountMeta> GammaSwapAccounts::to_account_metas() const {
  return gamma_swap_account_metas(*this);
}

// Nine accounts, with the record's program field first among them. The letters "rrwrwwwwr" are the
// same string the phoenix builder uses, writing pool, both user accounts and both vaults.
std::vector<AccountMeta> gavel_swap_account_metas(const GavelSwapAccounts& a) {
  return place("rrwrwwwwr", {a.program, a.fixed_account, a.pool, a.token_transfer_authority,
                             a.user_base_token_account, a.user_quote_token_account, a.base_vault,
                             a.quote_vault, a.token_program});
}
std::vector<AccountMeta> GavelSwapAccounts::to_account_metas() const {
  return gavel_swap_account_metas(*this);
}

// Nine accounts. The first six, from token_transfer_authority to quote_vault, are writable.
// blacklist, the instructions sysvar and token_program are read-only.
std::vector<AccountMeta> goonfi_swap_account_metas(const GoonfiSwapAccounts& a) {
  return place("wwwwwwrrr", {a.token_transfer_authority, a.pool, a.user_base_token_account,
                             a.user_quote_token_account, a.base_vault, a.quote_vault, a.blacklist,
                             a.instructions_sysvar, a.token_program});
}
std::vector<AccountMeta> GoonfiSwapAccounts::to_account_metas() const {
  return goonfi_swap_account_metas(*this);
}

// Ten accounts. supply_mint, treasury, circuit_breaker and both user token accounts are writable,
// while treasury_management and reserve_mint are read-only.
std::vector<AccountMeta> helium_treasury_swap_account_metas(const HeliumTreasurySwapAccounts& a) {
  return place("rrwwwwwrrr",
               {a.treasury_management, a.reserve_mint, a.supply_mint, a.treasury, a.circuit_breaker,
                a.source_token_account, a.destination_token_account, a.token_transfer_authority,
                a.circuit_breaker_program, a.token_program});
}
std::vector<AccountMeta> HeliumTreasurySwapAccounts::to_account_metas() const {
  return helium_treasury_swap_account_metas(*this);
}

// Nine accounts, with pool, both vaults and both user accounts writable. The header lists this
// kind among those that put the program first themselves rather than through
// dex_swap_account_metas.
std::vector<AccountMeta> humidifi_swap_account_metas(const HumidifiSwapAccounts& a) {
  return place("rwwwwwrrr",
               {a.token_transfer_authority, a.pool, a.vault_0, a.vault_1, a.user_token_account_0,
                a.user_token_account_1, a.clock_sysvar, a.token_program, a.instructions_sysvar});
}
std::vector<AccountMeta> HumidifiSwapAccounts::to_account_metas() const {
  return humidifi_swap_account_metas(*this);
}

// Ten accounts. state, token_transfer_authority, program_authority and token_program are
// read-only. pool, tickmap, both user accounts and both vaults are writable.
std::vector<AccountMeta> invariant_swap_account_metas(const InvariantSwapAccounts& a) {
  return place("rwwwwwwrrr", {a.state, a.pool, a.tickmap, a.user_token_account_x,
                              a.user_token_account_y, a.vault_x, a.vault_y,
                              a.token_transfer_authority, a.program_authority, a.token_program});
}
std::vector<AccountMeta> InvariantSwapAccounts::to_account_metas() const {
  return invariant_swap_account_metas(*this);
}

// Thirteen accounts. amm is read-only and the trailing config_account is writable, the reverse of
// the V2 builder's choices for amm and its last slot.
std::vector<AccountMeta> lifinity_v1_swap_account_metas(const LifinityV1SwapAccounts& a) {
  return place("rrrwwwwwwrrrw",
               {a.authority, a.amm, a.token_transfer_authority, a.source_token_account,
                a.destination_token_account, a.source_vault, a.destination_vault, a.pool_mint,
                a.fee_account, a.token_program, a.oracle_main, a.oracle_pc, a.config_account});
}
std::vector<AccountMeta> LifinityV1SwapAccounts::to_account_metas() const {
  return lifinity_v1_swap_account_metas(*this);
}

// Thirteen accounts. amm and the six slots from source_token_account to fee_account are writable.
// Three read-only oracle keys close the list, with oracle_sub in the slot where V1 puts oracle_pc.
std::vector<AccountMeta> lifinity_v2_swap_account_metas(const LifinityV2SwapAccounts& a) {
  return place("rwrwwwwwwrrrr",
               {a.authority, a.amm, a.token_transfer_authority, a.source_token_account,
                a.destination_token_account, a.source_vault, a.destination_vault, a.pool_mint,
                a.fee_account, a.token_program, a.oracle_main, a.oracle_sub, a.oracle_pc});
}
std::vector<AccountMeta> LifinityV2SwapAccounts::to_account_metas() const {
  return lifinity_v2_swap_account_metas(*this);
}

// Eleven accounts. Every key except token_transfer_authority and the system and token programs is
// writable, including state, both pool legs and temporary_sol_account.
std::vector<AccountMeta> marinade_swap_account_metas(const MarinadeSwapAccounts& a) {
  return place("wwwwwwrwrrw", {a.state, a.msol_mint, a.liq_pool_sol_leg, a.liq_pool_msol_leg,
                               a.treasury_msol_account, a.source_token_account,
                               a.token_transfer_authority, a.temporary_sol_account,
                               a.system_program, a.token_program, a.destination_token_account});
}
std::vector<AccountMeta> MarinadeSwapAccounts::to_account_metas() const {
  return marinade_swap_account_metas(*this);
}

// Six accounts, the shortest list here. Only the two user token accounts are writable; pool and
// swap_authority stay read-only.
std::vector<AccountMeta> mercurial_swap_account_metas(const MercurialSwapAccounts& a) {
  return place("rrrrww", {a.pool, a.token_program, a.swap_authority, a.token_transfer_authority,
                          a.source_token_account, a.destination_token_account});
}
std::vector<AccountMeta> MercurialSwapAccounts::to_account_metas() const {
  return mercurial_swap_account_metas(*this);
}

// Fifteen accounts, with the first twelve writable, from pool through protocol_fee_account and
// including both LP mints. Only token_transfer_authority and the two programs are read-only.
std::vector<AccountMeta> meteora_swap_account_metas(const MeteoraSwapAccounts& a) {
  return place("wwwwwwwwwwwwrrr",
               {a.pool, a.source_token_account, a.destination_token_account, a.a_vault, a.b_vault,
                a.a_token_vault, a.b_token_vault, a.a_vault_lp_mint, a.b_vault_lp_mint,
                a.a_vault_lp, a.b_vault_lp, a.protocol_fee_account, a.token_transfer_authority,
                a.vault_program, a.token_program});
}
std::vector<AccountMeta> MeteoraSwapAccounts::to_account_metas() const {
  return meteora_swap_account_metas(*this);
}

// Fourteen accounts. pool, both user accounts and both vaults are writable, and the other nine are
// read-only, with the record's program field last.
std::vector<AccountMeta> meteora_damm_v2_swap_account_metas(const MeteoraDammV2SwapAccounts& a) {
  return place("rwwwwwrrrrrrrr",
               {a.pool_authority, a.pool, a.source_token_account, a.destination_token_account,
                a.token_a_vault, a.token_b_vault, a.token_a_mint, a.token_b_mint,
                a.token_transfer_authority, a.token_a_program, a.token_b_program,
                a.referral_token_account, a.event_authority, a.program});
}
std::vector<AccountMeta> MeteoraDammV2SwapAccounts::to_account_metas() const {
  return meteora_damm_v2_swap_account_metas(*this);
}

// Fifteen accounts. lb_pair, both reserves, both user accounts and oracle are writable, while
// bin_array_bitmap_extension and host_fee_in are read-only.
std::vector<AccountMeta> meteora_dlmm_swap_account_metas(const MeteoraDlmmSwapAccounts& a) {
  return place("wrwwwwrrwrrrrrr",
               {a.lb_pair, a.bin_array_bitmap_extension, a.reserve_x, a.reserve_y,
                a.source_token_account, a.destination_token_account, a.token_x_mint, a.token_y_mint,
                a.oracle, a.host_fee_in, a.token_transfer_authority, a.token_x_program,
                a.token_y_program, a.event_authority, a.program});
}
std::vector<AccountMeta> MeteoraDlmmSwapAccounts::to_account_metas() const {
  return meteora_dlmm_swap_account_metas(*this);
}

// Sixteen accounts: the same letters as the builder above, with memo_program inserted read-only
// before event_authority, so each later key moves one place.
std::vector<AccountMeta> meteora_dlmm_swap2_account_metas(const MeteoraDlmmSwap2Accounts& a) {
  return place("wrwwwwrrwrrrrrrr",
               {a.lb_pair, a.bin_array_bitmap_extension, a.reserve_x, a.reserve_y,
                a.source_token_account, a.destination_token_account, a.token_x_mint, a.token_y_mint,
                a.oracle, a.host_fee_in, a.token_transfer_authority, a.token_x_program,
                a.token_y_program, a.memo_program, a.event_authority, a.program});
}
std::vector<AccountMeta> MeteoraDlmmSwap2Accounts::to_account_metas() const {
  return meteora_dlmm_swap2_account_metas(*this);
}

// Fourteen accounts. The first six, source_token_account and temporary_wsol_account are writable.
// mint, config, wsol_mint and the three programs are read-only.
std::vector<AccountMeta> moonit_buy_account_metas(const MoonitBuyAccounts& a) {
  return place("wwwwwwrrrrrwwr",
               {a.token_transfer_authority, a.destination_token_account, a.curve_account,
                a.curve_token_account, a.fee_account_two, a.fee_account_one, a.mint, a.config,
                a.token_program, a.associated_token_program, a.system_program,
                a.source_token_account, a.temporary_wsol_account, a.wsol_mint});
}
std::vector<AccountMeta> MoonitBuyAccounts::to_account_metas() const {
  return moonit_buy_account_metas(*this);
}

// Twelve accounts. Its first eleven letters match the buy list, with source and destination
// trading slots, and it ends at destination_token_account with no wrapped-token pair.
std::vector<AccountMeta> moonit_sell_account_metas(const MoonitSellAccounts& a) {
  return place("wwwwwwrrrrrw", {a.token_transfer_authority, a.source_token_account, a.curve_account,
                                a.curve_token_account, a.fee_account_two, a.fee_account_one, a.mint,
                                a.config, a.token_program, a.associated_token_program,
                                a.system_program, a.destination_token_account});
}
std::vector<AccountMeta> MoonitSellAccounts::to_account_metas() const {
  return moonit_sell_account_metas(*this);
}

// Twelve accounts. trading_pair, both vaults, both user accounts and reference_account are
// writable, while both reference vaults and both price accounts are read-only.
std::vector<AccountMeta> obric_v2_swap_account_metas(const ObricV2SwapAccounts& a) {
  return place("wrrwwwwwrrrr",
               {a.trading_pair, a.reference_vault_a, a.reference_vault_b, a.vault_x, a.vault_y,
                a.user_token_account_x, a.user_token_account_y, a.reference_account,
                a.price_account_x, a.price_account_y, a.token_transfer_authority, a.token_program});
}
std::vector<AccountMeta> ObricV2SwapAccounts::to_account_metas() const {
  return obric_v2_swap_account_metas(*this);
}

// Eleven accounts. fixed_account, pool_first_key and token_program are read-only, and the other
// eight, the referral account included, are writable.
std::vector<AccountMeta> onedex_swap_account_metas(const OnedexSwapAccounts& a) {
  return place("rwrwwwwwwwr",
               {a.fixed_account, a.pool, a.pool_first_key, a.input_vault, a.output_vault,
                a.token_transfer_authority, a.source_token_account, a.destination_token_account,
                a.fee_owner_token_account, a.referral_token_account, a.token_program});
}
std::vector<AccountMeta> OnedexSwapAccounts::to_account_metas() const {
  return onedex_swap_account_metas(*this);
}

// Sixteen accounts, with both transfer-authority keys writable. market_authority and the last
// five, oracle_a through open_orders_admin, are read-only.
std::vector<AccountMeta> openbook_v2_swap_account_metas(const OpenbookV2SwapAccounts& a) {
  return place("wwwrwwwwwwwrrrrr",
               {a.token_transfer_authority_1, a.token_transfer_authority_2, a.market,
                a.market_authority, a.bids, a.asks, a.market_base_vault, a.market_quote_vault,
                a.event_heap, a.user_base_account, a.user_quote_account, a.oracle_a, a.oracle_b,
                a.token_program, a.system_program, a.open_orders_admin});
}
std::vector<AccountMeta> OpenbookV2SwapAccounts::to_account_metas() const {
  return openbook_v2_swap_account_metas(*this);
}

// Eleven accounts. The first seven, both mints included, are writable, while config,
// token_transfer_authority and the two token programs are read-only.
std::vector<AccountMeta> perena_swap_account_metas(const PerenaSwapAccounts& a) {
  return place("wwwwwwwrrrr",
               {a.pool, a.source_mint, a.destination_mint, a.source_token_account,
                a.destination_token_account, a.source_vault, a.destination_vault, a.config,
                a.token_transfer_authority, a.token_program, a.token_2022_program});
}
std::vector<AccountMeta> PerenaSwapAccounts::to_account_metas() const {
  return perena_swap_account_metas(*this);
}

// Seventeen accounts, seven of them writable. Once the program is prepended, the keys suffixed _8,
// _9, _12 and _13 land at step indices 8, 9, 12 and 13, since their record indices 7, 8, 11 and 12
// each move up one.
std::vector<AccountMeta> perps_swap_account_metas(const PerpsSwapAccounts& a) {
  return place(
      "rwwrrwwrrwwrrwrrr",
      {a.token_transfer_authority, a.source_token_account, a.destination_token_account,
       a.transfer_authority, a.perpetuals, a.pool, a.source_custody,
       a.source_custody_price_account_8, a.source_custody_price_account_9,
       a.source_custody_token_account, a.destination_custody,
       a.destination_custody_price_account_12, a.destination_custody_price_account_13,
       a.destination_custody_token_account, a.token_program, a.event_authority, a.program});
}
std::vector<AccountMeta> PerpsSwapAccounts::to_account_metas() const {
  return perps_swap_account_metas(*this);
}

// Fourteen accounts. The custody price keys at record indices 7 and 8 sit at 8 and 9 in the step
// list, and lp_token_mint is writable alongside pool and custody.
std::vector<AccountMeta> perps_add_liquidity_account_metas(const PerpsAddLiquidityAccounts& a) {
  return place(
      "rwwrrwwrrwwrrr",
      {a.token_transfer_authority, a.source_token_account, a.lp_token_account, a.transfer_authority,
       a.perpetuals, a.pool, a.custody, a.custody_price_account_8, a.custody_price_account_9,
       a.custody_token_account, a.lp_token_mint, a.token_program, a.event_authority, a.program});
}
std::vector<AccountMeta> PerpsAddLiquidityAccounts::to_account_metas() const {
  return perps_add_liquidity_account_metas(*this);
}

// Same letters and slots as the add-liquidity builder, with destination_token_account in the slot
// that source_token_account holds there.
std::vector<AccountMeta> perps_remove_liquidity_account_metas(
    const PerpsRemoveLiquidityAccounts& a) {
  return place("rwwrrwwrrwwrrr",
               {a.token_transfer_authority, a.destination_token_account, a.lp_token_account,
                a.transfer_authority, a.perpetuals, a.pool, a.custody, a.custody_price_account_8,
                a.custody_price_account_9, a.custody_token_account, a.lp_token_mint,
                a.token_program, a.event_authority, a.program});
}
std::vector<AccountMeta> PerpsRemoveLiquidityAccounts::to_account_metas() const {
  return perps_remove_liquidity_account_metas(*this);
}

// Nine accounts, with the record's program field first and log_authority read-only. market, both
// user accounts and both vaults are writable.
std::vector<AccountMeta> phoenix_swap_account_metas(const PhoenixSwapAccounts& a) {
  return place("rrwrwwwwr",
               {a.program, a.log_authority, a.market, a.token_transfer_authority, a.base_account,
                a.quote_account, a.base_vault, a.quote_vault, a.token_program});
}
std::vector<AccountMeta> PhoenixSwapAccounts::to_account_metas() const {
  return phoenix_swap_account_metas(*this);
}

// Nineteen accounts, the longest list here. Nine are writable: pool, token_transfer_authority, the
// four user and pool token accounts, the fee recipient's token account and both coin_creator_vault
// keys.
std::vector<AccountMeta> pump_amm_swap_account_metas(const PumpAmmSwapAccounts& a) {
  return place("wwrrrwwwwrwrrrrrrww",
               {a.pool, a.token_transfer_authority, a.global_config, a.base_mint, a.quote_mint,
                a.user_base_token_account, a.user_quote_token_account, a.pool_base_token_account,
                a.pool_quote_token_account, a.protocol_fee_recipient,
                a.protocol_fee_recipient_token_account, a.base_token_program, a.quote_token_program,
                a.system_program, a.associated_token_program, a.event_authority, a.program,
                a.coin_creator_vault_token_account, a.coin_creator_vault_authority});
}
std::vector<AccountMeta> PumpAmmSwapAccounts::to_account_metas() const {
  return pump_amm_swap_account_metas(*this);
}

// Fifteen accounts. token_program comes before creator_vault here, while the sell builder puts
// creator_vault first, so the two letter strings differ at those slots.
std::vector<AccountMeta> pump_buy_account_metas(const PumpBuyAccounts& a) {
  return place("rwrwwwwrrwrrwwr",
               {a.global, a.fee_recipient, a.mint, a.bonding_curve, a.associated_bonding_curve,
                a.destination_token_account, a.token_transfer_authority, a.system_program,
                a.token_program, a.creator_vault, a.event_authority, a.program,
                a.source_token_account, a.temporary_wsol_account, a.wsol_mint});
}
std::vector<AccountMeta> PumpBuyAccounts::to_account_metas() const {
  return pump_buy_account_metas(*this);
}

// Thirteen accounts. Compared with buy, destination_token_account moves to the end,
// source_token_account takes its slot, and there is no wrapped-token pair.
std::vector<AccountMeta> pump_sell_account_metas(const PumpSellAccounts& a) {
  return place(
      "rwrwwwwrwrrrw",
      {a.global, a.fee_recipient, a.mint, a.bonding_curve, a.associated_bonding_curve,
       a.source_token_account, a.token_transfer_authority, a.system_program, a.creator_vault,
       a.token_program, a.event_authority, a.program, a.destination_token_account});
}
std::vector<AccountMeta> PumpSellAccounts::to_account_metas() const {
  return pump_sell_account_metas(*this);
}

// Seventeen accounts opening with token_program. Writable: amm, amm_open_orders, both pool token
// accounts, the market with its bids, asks, event queue and two vaults, and both user accounts.
std::vector<AccountMeta> raydium_swap_account_metas(const RaydiumSwapAccounts& a) {
  return place(
      "rwrwwwrwwwwwwrwwr",
      {a.token_program, a.amm, a.amm_authority, a.amm_open_orders, a.pool_coin_token_account,
       a.pool_pc_token_account, a.serum_program, a.serum_market, a.serum_bids, a.serum_asks,
       a.serum_event_queue, a.serum_coin_vault, a.serum_pc_vault, a.serum_vault_signer,
       a.source_token_account, a.destination_token_account, a.token_transfer_authority});
}
std::vector<AccountMeta> RaydiumSwapAccounts::to_account_metas() const {
  return raydium_swap_account_metas(*this);
}

// Ten accounts ending in a single writable tick_array. observation_state, pool_state, both user
// accounts and both vaults are writable too.
std::vector<AccountMeta> raydium_clmm_swap_account_metas(const RaydiumClmmSwapAccounts& a) {
  return place("rrwwwwwwrw", {a.token_transfer_authority, a.amm_config, a.pool_state,
                              a.source_token_account, a.destination_token_account, a.input_vault,
                              a.output_vault, a.observation_state, a.token_program, a.tick_array});
}
std::vector<AccountMeta> RaydiumClmmSwapAccounts::to_account_metas() const {
  return raydium_clmm_swap_account_metas(*this);
}

// Thirteen accounts. It keeps the first nine slots of the builder above but has no tick_array. It
// adds token_2022_program, memo_program and both vault mints, all read-only.
std::vector<AccountMeta> raydium_clmm_swap_v2_account_metas(const RaydiumClmmSwapV2Accounts& a) {
  return place("rrwwwwwwrrrrr",
               {a.token_transfer_authority, a.amm_config, a.pool_state, a.source_token_account,
                a.destination_token_account, a.input_vault, a.output_vault, a.observation_state,
                a.token_program, a.token_2022_program, a.memo_program, a.input_vault_mint,
                a.output_vault_mint});
}
std::vector<AccountMeta> RaydiumClmmSwapV2Accounts::to_account_metas() const {
  return raydium_clmm_swap_v2_account_metas(*this);
}

// Thirteen accounts, with the same letters and slot roles as the gamma builder. pool_state, the
// user accounts, both vaults and observation_state are writable.
std::vector<AccountMeta> raydium_cp_swap_account_metas(const RaydiumCpSwapAccounts& a) {
  return place(
      "rrrwwwwwrrrrw",
      {a.token_transfer_authority, a.authority, a.amm_config, a.pool_state, a.source_token_account,
       a.destination_token_account, a.input_vault, a.output_vault, a.input_token_program,
       a.output_token_program, a.input_token_mint, a.output_token_mint, a.observation_state});
}
std::vector<AccountMeta> RaydiumCpSwapAccounts::to_account_metas() const {
  return raydium_cp_swap_account_metas(*this);
}

// Fifteen accounts. The first four are read-only; pool_state, both user accounts and both vaults
// are writable; the last six are read-only.
std::vector<AccountMeta> raydium_launchlab_swap_account_metas(
    const RaydiumLaunchlabSwapAccounts& a) {
  return place("rrrrwwwwwrrrrrr",
               {a.token_transfer_authority, a.authority, a.global_config, a.platform_config,
                a.pool_state, a.user_base_token_account, a.user_quote_token_account, a.base_vault,
                a.quote_vault, a.base_token_mint, a.quote_token_mint, a.base_token_program,
                a.quote_token_program, a.event_authority, a.program});
}
std::vector<AccountMeta> RaydiumLaunchlabSwapAccounts::to_account_metas() const {
  return raydium_launchlab_swap_account_metas(*this);
}

// Nine accounts. The four leading keys through token_transfer_authority are read-only, and every
// key after them, reserves and admin_fee_account included, is writable.
std::vector<AccountMeta> saber_swap_account_metas(const SaberSwapAccounts& a) {
  return place("rrrrwwwww", {a.token_program, a.swap, a.swap_authority, a.token_transfer_authority,
                             a.source_token_account, a.input_reserve, a.destination_token_account,
                             a.output_reserve, a.admin_fee_account});
}
std::vector<AccountMeta> SaberSwapAccounts::to_account_metas() const {
  return saber_swap_account_metas(*this);
}

// Seven accounts. wrapped_mint and the three token accounts are writable, while wrapper,
// token_transfer_authority and token_program are read-only.
std::vector<AccountMeta> saber_decimals_swap_account_metas(const SaberDecimalsSwapAccounts& a) {
  return place("rwwrwwr",
               {a.wrapper, a.wrapped_mint, a.wrapper_underlying_tokens, a.token_transfer_authority,
                a.user_underlying_tokens, a.user_wrapped_tokens, a.token_program});
}
std::vector<AccountMeta> SaberDecimalsSwapAccounts::to_account_metas() const {
  return saber_decimals_swap_account_metas(*this);
}

// Eight accounts. pool and deposit_mint stay read-only, while pool_token_mint, vault and both user
// accounts are writable.
std::vector<AccountMeta> solayer_swap_account_metas(const SolayerSwapAccounts& a) {
  return place("rrwwrwwr",
               {a.token_transfer_authority, a.pool, a.pool_token_mint, a.vault, a.deposit_mint,
                a.user_deposit_token_account, a.user_pool_token_account, a.token_program});
}
std::vector<AccountMeta> SolayerSwapAccounts::to_account_metas() const {
  return solayer_swap_account_metas(*this);
}

// Eight accounts. market, both vaults and both user accounts are writable, while token_program and
// the instructions sysvar are read-only.
std::vector<AccountMeta> solfi_swap_account_metas(const SolfiSwapAccounts& a) {
  return place("rwwwwwrr", {a.token_transfer_authority, a.market, a.base_vault, a.quote_vault,
                            a.user_base_token_account, a.user_quote_token_account, a.token_program,
                            a.instructions_sysvar});
}
std::vector<AccountMeta> SolfiSwapAccounts::to_account_metas() const {
  return solfi_swap_account_metas(*this);
}

// Twelve accounts. The six after token_transfer_authority, through pool, are writable, and the
// vault-side authorities and programs are read-only.
std::vector<AccountMeta> stabble_swap_account_metas(const StabbleSwapAccounts& a) {
  return place(
      "rwwwwwwrrrrr",
      {a.token_transfer_authority, a.source_token_account, a.destination_token_account,
       a.vault_token_account_in, a.vault_token_account_out, a.beneficiary_token_account, a.pool,
       a.withdraw_authority, a.vault, a.vault_authority, a.vault_program, a.token_program});
}
std::vector<AccountMeta> StabbleSwapAccounts::to_account_metas() const {
  return stabble_swap_account_metas(*this);
}

// Fifteen accounts. Both mints are inserted read-only after token_transfer_authority and
// token_2022_program is appended, so the step list has the sixteen entries the test asserts.
std::vector<AccountMeta> stabble_swap_v2_account_metas(const StabbleSwapV2Accounts& a) {
  return place(
      "rrrwwwwwwrrrrrr",
      {a.token_transfer_authority, a.source_mint, a.destination_mint, a.source_token_account,
       a.destination_token_account, a.vault_token_account_in, a.vault_token_account_out,
       a.beneficiary_token_account, a.pool, a.withdraw_authority, a.vault, a.vault_authority,
       a.vault_program, a.token_program, a.token_2022_program});
}
std::vector<AccountMeta> StabbleSwapV2Accounts::to_account_metas() const {
  return stabble_swap_v2_account_metas(*this);
}

// Fifteen accounts. market and the six token accounts from market_base_token_account to
// referral_token_account are writable. config, both mints and the last five are read-only.
std::vector<AccountMeta> token_mill_swap_account_metas(const TokenMillSwapAccounts& a) {
  return place(
      "rwrrwwwwwwrrrrr",
      {a.config, a.market, a.base_token_mint, a.quote_token_mint, a.market_base_token_account,
       a.market_quote_token_account, a.user_base_token_account, a.user_quote_token_account,
       a.protocol_quote_token_account, a.referral_token_account, a.token_transfer_authority,
       a.base_token_program, a.quote_token_program, a.event_authority, a.program});
}
std::vector<AccountMeta> TokenMillSwapAccounts::to_account_metas() const {
  return token_mill_swap_account_metas(*this);
}

// Ten accounts. token_program, swap, swap_authority and token_transfer_authority are read-only,
// then six are writable from source_token_account through pool_fee_account.
std::vector<AccountMeta> token_swap_account_metas(const TokenSwapAccounts& a) {
  return place("rrrrwwwwww", {a.token_program, a.swap, a.swap_authority, a.token_transfer_authority,
                              a.source_token_account, a.source_reserve, a.destination_reserve,
                              a.destination_token_account, a.pool_mint, a.pool_fee_account});
}
std::vector<AccountMeta> TokenSwapAccounts::to_account_metas() const {
  return token_swap_account_metas(*this);
}

// Seventeen accounts. pool and the eight keys from pool_account_1 through fee_wallet are writable.
// fork_state, both mints, fork_extra_account and the four program or sysvar keys are read-only.
std::vector<AccountMeta> token_swap_fork_account_metas(const TokenSwapForkAccounts& a) {
  return place("rwrrwwwwwwwwrrrrr",
               {a.fork_state, a.pool, a.mint_a, a.mint_b, a.pool_account_1, a.pool_account_2,
                a.user_token_account_a, a.user_token_account_b, a.token_transfer_authority,
                a.fee_wallet_token_account_a, a.fee_wallet_token_account_b, a.fee_wallet,
                a.fork_extra_account, a.system_program, a.token_program, a.associated_token_program,
                a.rent_sysvar});
}
std::vector<AccountMeta> TokenSwapForkAccounts::to_account_metas() const {
  return token_swap_fork_account_metas(*this);
}

// Fourteen accounts. It drops the first token-swap builder's leading token_program and appends
// both mints and three token programs, all read-only.
std::vector<AccountMeta> token_swap_v2_account_metas(const TokenSwapV2Accounts& a) {
  return place("rrrwwwwwwrrrrr",
               {a.swap, a.swap_authority, a.token_transfer_authority, a.source_token_account,
                a.source_reserve, a.destination_reserve, a.destination_token_account, a.pool_mint,
                a.pool_fee_account, a.source_mint, a.destination_mint, a.source_token_program,
                a.destination_token_program, a.pool_token_program});
}
std::vector<AccountMeta> TokenSwapV2Accounts::to_account_metas() const {
  return token_swap_v2_account_metas(*this);
}

// Ten accounts. mint, token_transfer_authority and token_program are read-only, and the other
// seven, from pool to quote_vault, are writable.
std::vector<AccountMeta> virtuals_swap_account_metas(const VirtualsSwapAccounts& a) {
  return place("rwrwwwwwwr", {a.token_transfer_authority, a.pool, a.mint,
                              a.user_quote_token_account, a.user_token_account, a.token_vault,
                              a.fee_account, a.fee_token_account, a.quote_vault, a.token_program});
}
std::vector<AccountMeta> VirtualsSwapAccounts::to_account_metas() const {
  return virtuals_swap_account_metas(*this);
}

// Eleven accounts. whirlpool, both owner accounts, both vaults and the three tick arrays are
// writable, while oracle stays read-only in this version.
std::vector<AccountMeta> whirlpool_swap_account_metas(const WhirlpoolSwapAccounts& a) {
  return place("rrwwwwwwwwr",
               {a.token_program, a.token_transfer_authority, a.whirlpool, a.token_owner_account_a,
                a.token_vault_a, a.token_owner_account_b, a.token_vault_b, a.tick_array_0,
                a.tick_array_1, a.tick_array_2, a.oracle});
}
std::vector<AccountMeta> WhirlpoolSwapAccounts::to_account_metas() const {
  return whirlpool_swap_account_metas(*this);
}

// Fifteen accounts. It adds two token programs, memo_program and both mints, all read-only, and
// oracle becomes writable, unlike the builder above.
std::vector<AccountMeta> whirlpool_swap_v2_account_metas(const WhirlpoolSwapV2Accounts& a) {
  return place("rrrrwrrwwwwwwww",
               {a.token_program_a, a.token_program_b, a.memo_program, a.token_transfer_authority,
                a.whirlpool, a.token_mint_a, a.token_mint_b, a.token_owner_account_a,
                a.token_vault_a, a.token_owner_account_b, a.token_vault_b, a.tick_array_0,
                a.tick_array_1, a.tick_array_2, a.oracle});
}
std::vector<AccountMeta> WhirlpoolSwapV2Accounts::to_account_metas() const {
  return whirlpool_swap_v2_account_metas(*this);
}

// Seventeen accounts. The three leading keys and the trailing fixed_account are read-only. The
// thirteen in between, covering both sides' oracles, pools, vaults and price updates, are
// writable.
std::vector<AccountMeta> woofi_swap_account_metas(const WoofiSwapAccounts& a) {
  return place(
      "rrrwwwwwwwwwwwwwr",
      {a.wooconfig, a.token_program, a.token_transfer_authority, a.wooracle_from, a.woopool_from,
       a.source_token_account, a.token_vault_from, a.price_update_from, a.wooracle_to, a.woopool_to,
       a.destination_token_account, a.token_vault_to, a.price_update_to, a.quote_woopool,
       a.quote_price_update, a.quote_token_vault, a.fixed_account});
}
std::vector<AccountMeta> WoofiSwapAccounts::to_account_metas() const {
  return woofi_swap_account_metas(*this);
}

// Ten accounts. market, both vault-info and vault keys and both user accounts are writable, then
// token_transfer_authority, token_program and the instructions sysvar are read-only.
std::vector<AccountMeta> zerofi_swap_account_metas(const ZerofiSwapAccounts& a) {
  return place("wwwwwwwrrr",
               {a.market, a.source_vault_info, a.source_vault, a.destination_vault_info,
                a.destination_vault, a.source_token_account, a.destination_token_account,
                a.token_transfer_authority, a.token_program, a.instructions_sysvar});
}
std::vector<AccountMeta> ZerofiSwapAccounts::to_account_metas() const {
  return zerofi_swap_account_metas(*this);
}

}  // namespace kestrom::program_interfaces
