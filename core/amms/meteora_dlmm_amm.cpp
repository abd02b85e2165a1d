/*
 * Adapts a Meteora DLMM liquidity-bin pair to the Amm interface. update decodes the pair and, if
 * present, its bitmap extension, then for each direction searches up to three bin arrays with
 * liquidity, starting at the active bin. It keeps their addresses and decodes those arrays the
 * given map already holds, so a newly chosen array is only loaded once a later map contains it.
 * quote walks the decoded arrays for its direction between the mints' transfer fees, and
 * get_swap_and_account_metas emits the classic or the Token-2022 leg followed by the bin arrays.
 * Clock values are shared atomics read at quote time.
 */
#include "core/amms/meteora_dlmm_amm.h"

#include <string>

#include "math/decimal.h"
#include "pools/common/discriminated_account.h"
#include "pools/meteora_dlmm/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/swap_accounts.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/program_ids.h"

namespace kestrom::core {

using namespace pools::meteora_dlmm;
using program_interfaces::METEORA_DLMM_PROGRAM_ID;

namespace {

// Derived on the first call and cached in a function-local static, so the address is computed once
// for all pairs.
const solana::Pubkey& event_authority() {
  static const solana::Pubkey authority =
      program_interfaces::find_event_authority(METEORA_DLMM_PROGRAM_ID);
  return authority;
}

// The pair's body must be exactly its size: a longer or shorter account is another layout.
template <class Record>
Result<Record> decode_exact(std::span<const std::uint8_t> data) {
  // Checked first so that data too short for a discriminator fails before deserializing. The size
  // error below reports the expected total, discriminator included.
  if (data.size() < pools::DISCRIMINATOR_LEN) return fail("AccountDiscriminatorNotFound");
  auto record = KESTROM_TRY(pools::deserialize_account_data<Record>(data));
  if (data.size() - pools::DISCRIMINATOR_LEN != Record::BODY_SIZE)
    return fail(fmt::format("Account size mismatch: expected {} bytes, got {}",
                            Record::BODY_SIZE + pools::DISCRIMINATOR_LEN, data.size()));
  return record;
}

}  // namespace

// The oracle and extension addresses depend only on the pair key, which never changes, so update
// does not derive them again.
MeteoraDlmmAmm::MeteoraDlmmAmm(solana::Pubkey key, LbPair pair, const amm::ClockRef& clock)
    : key_(key),
      lb_pair_(std::move(pair)),
      oracle_(dlmm_oracle_address(key)),
      bitmap_extension_address_(dlmm_bitmap_extension_address(key)),
      unix_timestamp_(clock.unix_timestamp),
      slot_(clock.slot),
      epoch_(clock.epoch) {}

Result<amm::AmmPtr> MeteoraDlmmAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                       const amm::AmmContext& context) {
  auto pair = KESTROM_TRY(decode_exact<LbPair>(keyed_account.account.data));
  return amm::AmmPtr(new MeteoraDlmmAmm(keyed_account.key, std::move(pair), context.clock_ref));
}

solana::Pubkey MeteoraDlmmAmm::program_id() const {
  return METEORA_DLMM_PROGRAM_ID;
}

std::vector<solana::Pubkey> MeteoraDlmmAmm::get_reserve_mints() const {
  return {lb_pair_.mint_x, lb_pair_.mint_y};
}

std::vector<solana::Pubkey> MeteoraDlmmAmm::get_accounts_to_update() const {
  std::vector<solana::Pubkey> keys = {key_, bitmap_extension_address_, lb_pair_.mint_x,
                                      lb_pair_.mint_y};
  keys.reserve(keys.size() + bin_array_keys_.size());
  // The bin array keys come last, in the map's ascending index order.
  for (const auto& [index, address] : bin_array_keys_) keys.push_back(address);
  return keys;
}

Result<void> MeteoraDlmmAmm::update(const amm::AccountMap& accounts) {
  const auto pair_data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  // A bad pair account returns here, before any bin, extension or mint state is touched.
  lb_pair_ = KESTROM_TRY(decode_exact<LbPair>(pair_data));

  // The extension is optional: when it is missing or undecodable, it is left empty instead of
  // failing the update, and the search and quote get a null pointer.
  bitmap_extension_.reset();
  if (const auto it = accounts.find(bitmap_extension_address_); it != accounts.end())
    if (auto e = decode_exact<BinArrayBitmapExtension>(it->second.data)) bitmap_extension_ = *e;
  const BinArrayBitmapExtension* extension = bitmap_extension_ ? &*bitmap_extension_ : nullptr;

  // Index 0 (swap_for_y false) searches toward higher bins and index 1 toward lower ones, because
  // each step restarts just past the upper or lower bound of the array found.
  for (const bool swap_for_y : {false, true}) {
    std::vector<std::int32_t> indexes;
    std::int32_t from = lb_pair_.active_bin_id;
    while (indexes.size() < 3) {
      const auto found =
          find_bin_array_with_liquidity(from, swap_for_y, lb_pair_.bin_array_bitmap, extension);
      // The search ends on an error or when no array with liquidity remains in that direction.
      if (!found || !*found) break;
      indexes.push_back(**found);
      const auto bounds = bin_array_bounds(**found);
      if (!bounds) break;
      // The next search starts one bin beyond the array just found.
      if (swap_for_y ? bounds->first == INT32_MIN : bounds->second == INT32_MAX) break;
      from = swap_for_y ? bounds->first - 1 : bounds->second + 1;
    }
    bin_array_indexes_[swap_for_y ? 1 : 0] = std::move(indexes);
  }

  // Rebuilt from the current choices: addresses already known are reused, new indexes get their
  // derived address, and indexes no longer chosen drop out. An index chosen in both directions is
  // stored once.
  std::map<std::int32_t, solana::Pubkey> keys;
  for (const auto& indexes : bin_array_indexes_)
    for (const std::int32_t index : indexes) {
      if (keys.contains(index)) continue;
      const auto old = bin_array_keys_.find(index);
      keys.emplace(
          index, old != bin_array_keys_.end() ? old->second : dlmm_bin_array_address(key_, index));
    }
  bin_array_keys_ = std::move(keys);

  // Arrays whose accounts are missing from the map or fail exact decoding are skipped rather than
  // failing the update.
  std::map<std::int32_t, std::shared_ptr<const BinArray>> decoded;
  for (const auto& [index, address] : bin_array_keys_) {
    const auto it = accounts.find(address);
    if (it == accounts.end()) continue;
    if (auto array = decode_exact<BinArray>(it->second.data))
      decoded.emplace(index, std::make_shared<const BinArray>(std::move(*array)));
  }
  std::array<std::vector<std::shared_ptr<const BinArray>>, 2> arrays;
  for (std::size_t direction = 0; direction < 2; ++direction)
    for (const std::int32_t index : bin_array_indexes_[direction]) {
      const auto it = decoded.find(index);
      // Everything after the first gap is dropped, even if decoded, so the quote only ever walks a
      // leading run of arrays.
      if (it == decoded.end()) break;  // the walk must meet the arrays in order
      arrays[direction].push_back(it->second);
    }
  // Once set, bin_arrays_ is present even with empty lists, so the "Bin arrays not found" check
  // only catches an Amm that was never updated.
  bin_arrays_ = std::move(arrays);

  mint_infos_ = get_transfer_fee_configs(accounts, lb_pair_.mint_x, lb_pair_.mint_y);
  // Both flags stay false while either mint is missing.
  is_token_2022_ = mint_infos_ && (mint_infos_->first.program_id == solana::TOKEN_2022_PROGRAM_ID ||
                                   mint_infos_->second.program_id == solana::TOKEN_2022_PROGRAM_ID);
  has_transfer_hook_ = mint_infos_ && pair_has_transfer_hook(*mint_infos_);
  return {};
}

Result<amm::Quote> MeteoraDlmmAmm::quote(const amm::QuoteParams& params) const {
  // The check order fixes which error wins: missing bin arrays, then a transfer hook, then missing
  // mints.
  if (!bin_arrays_) return fail("Bin arrays not found");
  const bool swap_for_y = params.input_mint == lb_pair_.mint_x;
  if (is_token_2022_ && has_transfer_hook_) return fail("Transfer hook is not supported");
  if (!mint_infos_) return fail("Missing mints");
  const MintWithProgram& input = swap_for_y ? mint_infos_->first : mint_infos_->second;
  const MintWithProgram& output = swap_for_y ? mint_infos_->second : mint_infos_->first;
  const std::uint64_t epoch = epoch_->load();

  const auto amount = KESTROM_TRY(amount_after_transfer_fee(input, params.amount, epoch));
  std::vector<const BinArray*> arrays;
  // Raw pointers borrowed from the shared_ptrs held in bin_arrays_, which outlive this call.
  for (const auto& array : (*bin_arrays_)[swap_for_y ? 1 : 0]) arrays.push_back(array.get());
  // Errors from the walk, such as liquidity running out in the loaded arrays, are returned as they
  // are.
  const auto walk = KESTROM_TRY(
      walk_bins_exact_in(lb_pair_, arrays, bitmap_extension_ ? &*bitmap_extension_ : nullptr,
                         amount.amount, swap_for_y, unix_timestamp_->load(), slot_->load()));
  const auto out = KESTROM_TRY(amount_after_transfer_fee(output, walk.amount_out, epoch));

  // The walk's fee rate divided by 10,000; a failed conversion or division gives one error.
  const auto rate = math::Decimal::from_u128(walk.fee_rate);
  const auto fee_pct =
      rate ? rate->checked_div(math::Decimal::from_u64(10'000)) : std::optional<math::Decimal>();
  if (!fee_pct) return fail("Failed to compute fee pct");

  amm::Quote quote;
  quote.in_amount = params.amount;
  quote.out_amount = out.amount;
  quote.fee_amount = walk.fee;
  // Pairs that collect their fee in token Y take it from the output when X is sold.
  quote.fee_mint =
      walk.fee_on_input ? params.input_mint : (swap_for_y ? lb_pair_.mint_y : lb_pair_.mint_x);
  quote.fee_pct = *fee_pct;
  return quote;
}

Result<amm::SwapAndAccountMetas> MeteoraDlmmAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const bool swap_for_y = params.source_mint == lb_pair_.mint_x;
  std::vector<solana::Pubkey> arrays;
  // Uses every chosen index, not only the decoded ones, so the list can name arrays the last quote
  // did not walk; it stops at the first index without a key.
  for (const std::int32_t index : bin_array_indexes(swap_for_y)) {
    const auto it = bin_array_keys_.find(index);
    if (it == bin_array_keys_.end()) break;
    arrays.push_back(it->second);
  }
  if (!mint_infos_) return fail("Missing mints");

  // A generic lambda fills the fields the two account structs share, so both legs stay in step.
  const auto fill = [&](auto& a) {
    a.lb_pair = key_;
    a.bin_array_bitmap_extension =
        bitmap_extension_ ? bitmap_extension_address_ : METEORA_DLMM_PROGRAM_ID;
    a.reserve_x = lb_pair_.vault_x;
    a.reserve_y = lb_pair_.vault_y;
    a.source_token_account = params.source_token_account;
    a.destination_token_account = params.destination_token_account;
    a.token_x_mint = lb_pair_.mint_x;
    a.token_y_mint = lb_pair_.mint_y;
    a.oracle = oracle_;
    a.host_fee_in = METEORA_DLMM_PROGRAM_ID;
    a.token_transfer_authority = params.token_transfer_authority;
    a.token_x_program = mint_infos_->first.program_id;
    a.token_y_program = mint_infos_->second.program_id;
    a.event_authority = event_authority();
    a.program = METEORA_DLMM_PROGRAM_ID;
  };

  // Layout: the program id, the leg's fixed accounts, the bin arrays as writable in walk order,
  // and the aggregator program id last.
  std::vector<solana::AccountMeta> metas = {solana::AccountMeta::readonly(METEORA_DLMM_PROGRAM_ID)};
  aggregator::Swap swap;
  std::vector<solana::AccountMeta> leg;
  // Either mint under Token-2022 picks the second form, which also takes the memo program.
  if (is_token_2022_) {
    program_interfaces::MeteoraDlmmSwap2Accounts accounts;
    fill(accounts);
    accounts.memo_program = solana::MEMO_PROGRAM_ID;
    leg = program_interfaces::meteora_dlmm_swap2_account_metas(accounts);
    swap = aggregator::make_swap<75>(aggregator::BytePairs{});
  } else {
    program_interfaces::MeteoraDlmmSwapAccounts accounts;
    fill(accounts);
    leg = program_interfaces::meteora_dlmm_swap_account_metas(accounts);
    swap = aggregator::make_swap<38>();
  }
  metas.insert(metas.end(), leg.begin(), leg.end());
  for (const auto& array : arrays) metas.push_back(solana::AccountMeta::writable(array));
  metas.push_back(solana::AccountMeta::readonly(params.aggregator_program_id));
  return amm::SwapAndAccountMetas{std::move(swap), std::move(metas)};
}

}  // namespace kestrom::core
