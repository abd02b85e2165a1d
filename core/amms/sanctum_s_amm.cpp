/*
 * Adapts Sanctum Infinity's multi-LST pool, keyed by its LST state list account, to the Amm
 * interface. Construction checks the key and owner and decodes the list. For each entry it
 * resolves a SOL-value calculator from the embedded LST list at the context's epoch, storing
 * everything in an InfinityPoolModel. Updates, quotes and the accounts to update are passed to the
 * Infinity helpers on that model. Swap building has three shapes, chosen by whether the LP mint is
 * the source, the destination or neither. It then drops signer flags for off-curve authorities and
 * appends the aggregator program.
 */
#include "core/amms/sanctum_s_amm.h"

#include <limits>

#include "pools/sanctum_infinity/errors.h"
#include "pools/sanctum_infinity/infinity_update.h"
#include "pools/sanctum_lst_list/sanctum_lst_list.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::core {
namespace {

namespace inf = pools::sanctum_infinity;
using solana::AccountMeta;
using solana::Pubkey;

// Indexes held as 64-bit values must fit the 32-bit instruction argument; a larger one fails with
// IndexTooLarge.
Result<std::uint32_t> lst_index_u32(std::uint64_t index) {
  if (index > std::numeric_limits<std::uint32_t>::max())
    return fail(inf::to_error(inf::SControllerError::IndexTooLarge));
  return static_cast<std::uint32_t>(index);
}

// The 11 accounts of the add- and remove-liquidity instructions. The user's LST account comes
// third and the LP account fourth in both, as the controller's interface lays them out: for
// adding that is the leg's source then its destination, for removing the reverse.
void append_liquidity_instruction(std::vector<AccountMeta>& out, const inf::LiquidityKeys& keys) {
  out.insert(
      out.end(),
      {AccountMeta::readonly(keys.signer, true), AccountMeta::readonly(keys.lst_mint),
       AccountMeta::writable(keys.lst_account), AccountMeta::writable(keys.lp_token_account),
       AccountMeta::writable(keys.lp_token_mint),
       AccountMeta::writable(keys.protocol_fee_accumulator),
       AccountMeta::readonly(keys.lst_token_program), AccountMeta::readonly(keys.lp_token_program),
       AccountMeta::writable(keys.pool_state), AccountMeta::writable(keys.lst_state_list),
       AccountMeta::writable(keys.pool_reserves)});
}

}  // namespace

// The only list account this adapter accepts; from_keyed_account refuses any other key.
const Pubkey SanctumSAmm::INF_LST_LIST_ID =
    Pubkey::from_str_unchecked("Gb7m4daakbVbrFLR33FKMDVMHAprRZ66CSYt4bpFwUgS");

Result<amm::AmmPtr> SanctumSAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                    const amm::AmmContext& context) {
  const Pubkey& owner = keyed_account.account.owner;
  // The key and then the owner are checked before any data is read, so a wrong account fails
  // without decoding.
  if (keyed_account.key != INF_LST_LIST_ID)
    return fail(condition_failed("key == &INF_LST_LIST_ID", keyed_account.key, INF_LST_LIST_ID));
  if (owner != program_interfaces::INF_PROGRAM_ID)
    return fail(condition_failed("account.owner == INF_PROGRAM_ID", owner,
                                 program_interfaces::INF_PROGRAM_ID));
  // The embedded list is needed to find each entry's calculator; its error is passed on unchanged.
  const auto& lst_list = pools::sanctum_lst_list::embedded_sanctum_lst_list();
  if (!lst_list) return fail(lst_list.error());

  std::unique_ptr<SanctumSAmm> amm(new SanctumSAmm());
  inf::InfinityPoolModel& model = amm->model_;
  model.program_id = owner;
  model.lst_state_list_addr = inf::lst_state_list_address(owner);
  model.pool_state_addr = inf::pool_state_address(owner);
  // Every record adds exactly one slot, in list order, so the nth slot belongs to the nth record.
  // A record whose calculator cannot be resolved still gets an empty slot rather than being
  // dropped.
  for (const inf::LstState& record :
       KESTROM_TRY(inf::decode_lst_state_list(keyed_account.account.data))) {
    auto entry = inf::calculator_from_lst_entry(*lst_list, record.mint, record.sol_value_calculator,
                                                context.clock_ref.epoch);
    if (entry)
      model.lst_data_list.emplace_back(
          inf::LstData{std::nullopt, std::move(entry->calculator), entry->token_program});
    else
      model.lst_data_list.emplace_back(std::nullopt);
  }
  // The raw account is kept so that reserve mints and instruction keys can be read from its data
  // later.
  model.lst_state_list_account = keyed_account.account;
  return amm::AmmPtr(std::move(amm));
}

// The mints are the list's LST mints in order. The LP mint is added last, and only once the pool
// state has been fetched and decodes. A failed decode of either part leaves out those mints
// without an error.
std::vector<Pubkey> SanctumSAmm::get_reserve_mints() const {
  std::vector<Pubkey> mints;
  if (const auto list = inf::decode_lst_state_list(model_.lst_state_list_account.data)) {
    for (const inf::LstState& lst : *list) mints.push_back(lst.mint);
  }
  if (model_.pool_state_account) {
    if (const auto pool = inf::decode_infinity_pool_state(model_.pool_state_account->data))
      mints.push_back(pool->lp_token_mint);
  }
  return mints;
}

std::vector<Pubkey> SanctumSAmm::get_accounts_to_update() const {
  return inf::infinity_accounts_to_update(model_);
}

Result<void> SanctumSAmm::update(const amm::AccountMap& accounts) {
  return inf::infinity_update(model_, accounts);
}

Result<amm::Quote> SanctumSAmm::quote(const amm::QuoteParams& params) const {
  return inf::infinity_quote(model_, params);
}

Result<amm::SwapAndAccountMetas> SanctumSAmm::instruction_leg(const amm::SwapParams& params) const {
  if (!model_.pool_state_account) return fail("Pool state not fetched");
  const auto& pool_data = model_.pool_state_account->data;
  const inf::InfinityPoolState pool = KESTROM_TRY(inf::decode_infinity_pool_state(pool_data));
  const auto& list_data = model_.lst_state_list_account.data;
  const inf::ControllerAddresses addresses = inf::controller_addresses(model_.program_id);
  std::vector<AccountMeta> metas = {AccountMeta::readonly(model_.program_id)};

  // Removing liquidity spends the LP mint, adding liquidity receives it, and any other pair of
  // mints is an LST-to-LST swap.
  const bool remove = params.source_mint == pool.lp_token_mint;
  if (remove || params.destination_mint == pool.lp_token_mint) {
    const Pubkey& lst_mint = remove ? params.destination_mint : params.source_mint;
    // The LST side must be in the list with resolved data, and its token program shapes the
    // liquidity keys.
    const auto [lst, data] = KESTROM_TRY(inf::find_lst(model_, lst_mint));
    auto resolved = remove ? inf::remove_liquidity_keys(pool_data, list_data, addresses, params,
                                                        data->token_program)
                           : inf::add_liquidity_keys(pool_data, list_data, addresses, params,
                                                     data->token_program);
    const inf::LiquidityKeys keys = KESTROM_TRY(std::move(resolved));
    append_liquidity_instruction(metas, keys);
    // The number of calculator accounts appended goes into the instruction arguments alongside the
    // LST index.
    const std::uint8_t count =
        KESTROM_TRY(inf::append_calculator_accounts(metas, data->calculator));
    // The liquidity pricing accounts take the program from the resolved keys, yet a fetched
    // pricing program is still required here.
    if (!model_.pricing_prog) return fail("pricing program not fetched");
    const auto pricing = remove ? inf::pricing_remove_liquidity_accounts(lst_mint)
                                : inf::pricing_add_liquidity_accounts(lst_mint);
    KESTROM_TRY(inf::append_pricing_accounts(metas, keys.pricing_program, pricing));
    // The leg is variant 45 for removal and 44 for addition, each carrying the calculator account
    // count and the 32-bit LST index.
    const std::uint32_t index = KESTROM_TRY(lst_index_u32(keys.lst_index));
    return amm::SwapAndAccountMetas{
        remove ? aggregator::make_swap<45>(count, index) : aggregator::make_swap<44>(count, index),
        std::move(metas)};
  }

  // Both mints must resolve in the list; either failing ends the leg with find_lst's error.
  const auto [src_lst, src] = KESTROM_TRY(inf::find_lst(model_, params.source_mint));
  const auto [dst_lst, dst] = KESTROM_TRY(inf::find_lst(model_, params.destination_mint));
  const inf::SwapKeys keys =
      KESTROM_TRY(inf::swap_keys(list_data, addresses, params.source_mint, src->token_program,
                                 params.destination_mint, dst->token_program));
  metas.insert(
      metas.end(),
      {AccountMeta::readonly(params.token_transfer_authority, true),
       AccountMeta::readonly(params.source_mint), AccountMeta::readonly(params.destination_mint),
       AccountMeta::writable(params.source_token_account),
       AccountMeta::writable(params.destination_token_account),
       AccountMeta::writable(keys.protocol_fee_accumulator),
       AccountMeta::readonly(src->token_program), AccountMeta::readonly(dst->token_program),
       AccountMeta::writable(model_.pool_state_addr),
       AccountMeta::writable(model_.lst_state_list_addr),
       AccountMeta::writable(keys.src_pool_reserves),
       AccountMeta::writable(keys.dst_pool_reserves)});
  // Each side's calculator accounts follow the twelve fixed accounts, and their two counts tell
  // the instruction where one side ends.
  const auto [src_count, dst_count] =
      KESTROM_TRY(inf::append_swap_calculator_accounts(metas, src->calculator, dst->calculator));
  if (!model_.pricing_prog) return fail("pricing program not fetched");
  // The pricing accounts depend on both mints and on the fetched pricing program.
  const auto pricing = KESTROM_TRY(inf::pricing_swap_accounts(
      *model_.pricing_prog, params.source_mint, params.destination_mint));
  KESTROM_TRY(
      inf::append_swap_pricing_accounts(metas, model_.pricing_prog->pricing_program_id, pricing));
  const std::uint32_t src_index = KESTROM_TRY(lst_index_u32(keys.src_lst_index));
  const std::uint32_t dst_index = KESTROM_TRY(lst_index_u32(keys.dst_lst_index));
  // Variant 43 takes the two calculator counts, then the source and destination indexes, in that
  // order.
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<43>(src_count, dst_count, src_index, dst_index), std::move(metas)};
}

Result<amm::SwapAndAccountMetas> SanctumSAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  amm::SwapAndAccountMetas leg = KESTROM_TRY(instruction_leg(params));
  // A program-derived authority cannot sign; the program signs for it through the aggregator.
  if (!params.token_transfer_authority.is_on_curve()) {
    // Every signer flag is cleared, including the one set for the authority in the leg's fixed
    // accounts.
    for (AccountMeta& meta : leg.account_metas) meta.is_signer = false;
  }
  // The aggregator program is added after the flags are cleared and always sits last.
  leg.account_metas.push_back(AccountMeta::readonly(params.aggregator_program_id));
  return leg;
}

// Each pairs a program id the pool's calculators and pricing rely on with its name: the stake-pool
// programs next to their calculators, the wSOL calculator and the flat-fee pricing program.
std::vector<std::pair<Pubkey, std::string>> SanctumSAmm::dependent_programs() const {
  return {
      {Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy"), "spl_stake_pool"},
      {inf::SPL_CALCULATOR_PROGRAM_ID, "spl_calculator"},
      {Pubkey::from_str_unchecked("SP12tWFxD9oJsVWNavTTBZvMbA6gkAmxtVgxdqvyvhY"),
       "sanctum_spl_stake_pool"},
      {inf::SANCTUM_SPL_CALCULATOR_PROGRAM_ID, "sanctum_spl_calculator"},
      {Pubkey::from_str_unchecked("SPMBzsVUuoHA4Jm6KunbsotaahvVikZs1JyTW6iJvbn"),
       "sanctum_spl_multi_stake_pool"},
      {inf::SANCTUM_SPL_MULTI_CALCULATOR_PROGRAM_ID, "sanctum_spl_multi_calculator"},
      {program_interfaces::MARINADE_PROGRAM_ID, "marinade"},
      {inf::MARINADE_CALCULATOR_PROGRAM_ID, "marinade_calculator"},
      {Pubkey::from_str_unchecked("CrX7kMhLC3cSsXJdT7JDgqrRVWGnUpX3gfEfxxU2NVLi"), "lido"},
      {inf::LIDO_CALCULATOR_PROGRAM_ID, "lido_calculator"},
      {inf::WSOL_CALCULATOR_PROGRAM_ID, "wsol_calculator"},
      {inf::FLAT_FEE_PRICING_PROGRAM_ID, "flat_fee_pricing_program"},
  };
}

}  // namespace kestrom::core
