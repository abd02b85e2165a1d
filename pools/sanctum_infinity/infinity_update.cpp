/*
 * Decides which accounts the Infinity model needs and folds fetched accounts back into it.
 * infinity_update runs its steps in a fixed order that the later steps rely on. update_lst_data
 * derives reserves from the list already stored, then pricing is refreshed. update_lst_state_list
 * then replaces the list and remaps the per-LST data. update_pool_state rebuilds pricing from the
 * mints of that new list, and update_lp_mint_supply reads the LP mint named by the pool state just
 * stored. A list, pool state, reserves or LP mint account missing from the map leaves its part of
 * the model unchanged without error.
 */
#include "pools/sanctum_infinity/infinity_update.h"

#include <cstring>

#include "pools/sanctum_infinity/bytes.h"
#include "pools/sanctum_infinity/errors.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"

namespace kestrom::pools::sanctum_infinity {
namespace {

// Fixed mints that calculator_mint returns for the Lido and Marinade kinds without reading
// lst_mint.
constexpr Pubkey kStSolMint =
    Pubkey::from_str_unchecked("7dHbWXmci3dT8UFYWYZweBLXgycu7Y3iL6trKn1Y7ARj");
constexpr Pubkey kMsolMint =
    Pubkey::from_str_unchecked("mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So");

// The mint a calculator values.
Pubkey calculator_mint(const SolValueCalculator& c) {
  // Lets the list rebuild find which old LstData values a record's mint after the LSTs move.
  switch (c.kind) {
    case CalculatorKind::Lido:
      return kStSolMint;
    case CalculatorKind::Marinade:
      return kMsolMint;
    case CalculatorKind::Wsol:
      return WSOL_MINT;
    default:
      return c.lst_mint;
  }
}

// The pool reserves of an LST, made from the stored bump under the pool state owner.
Result<Pubkey> lst_reserves(const InfinityPoolModel& model, const LstState& lst,
                            const Pubkey& token_program) {
  // With the stored bump, create_program_address reproduces the pool state's associated token
  // account for this token program and mint without searching for a bump. It fails if the seeds
  // give an on-curve point.
  const std::uint8_t bump[1] = {lst.pool_reserves_bump};
  return Pubkey::create_program_address(
      {model.pool_state_addr.as_span(), token_program.as_span(), lst.mint.as_span(), bump},
      solana::ASSOCIATED_TOKEN_PROGRAM_ID);
}

// A mint of at least 82 bytes, its option tags 0 or 1 and initialised.
bool valid_initialized_mint(std::span<const std::uint8_t> data) {
  // 82 bytes is the SPL mint length. The authority option tag is at 0, the supply at 36,
  // is_initialized at 45 and the freeze option tag at 46.
  if (data.size() < 82) return false;
  std::uint32_t authority_tag, freeze_tag;
  std::memcpy(&authority_tag, data.data(), 4);
  std::memcpy(&freeze_tag, data.data() + 46, 4);
  return authority_tag <= 1 && freeze_tag <= 1 && data[45] == 1;
}

std::vector<Pubkey> lst_mints(std::span<const LstState> list) {
  std::vector<Pubkey> mints;
  mints.reserve(list.size());
  for (const auto& lst : list) mints.push_back(lst.mint);
  return mints;
}

}  // namespace

// On the first pass only the two fixed keys and any pricing keys appear. Calculator, reserves and
// LP mint keys follow once the stored list and pool state bytes decode. Only indices present in
// both the list and the data list are visited.
std::vector<Pubkey> infinity_accounts_to_update(const InfinityPoolModel& model) {
  std::vector<Pubkey> keys = {model.lst_state_list_addr, model.pool_state_addr};
  if (model.pricing_prog) {
    const auto pricing = pricing_accounts_to_update(*model.pricing_prog);
    keys.insert(keys.end(), pricing.begin(), pricing.end());
  }
  if (const auto list = decode_lst_state_list(model.lst_state_list_account.data)) {
    const std::size_t n = std::min(list->size(), model.lst_data_list.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& data = model.lst_data_list[i];
      if (!data) continue;
      const auto calculator = calculator_accounts_to_update(data->calculator);
      keys.insert(keys.end(), calculator.begin(), calculator.end());
      // A reserves address that cannot be derived is left out.
      if (const auto reserves = lst_reserves(model, (*list)[i], data->token_program))
        keys.push_back(*reserves);
    }
  }
  if (model.pool_state_account) {
    if (const auto pool = decode_infinity_pool_state(model.pool_state_account->data))
      keys.push_back(pool->lp_token_mint);
  }
  return keys;
}

Result<void> infinity_update(InfinityPoolModel& model, const amm::AccountMap& accounts) {
  Result<void> first = update_lst_data(model, accounts);
  // Keeps only the first error. Later steps still run, so one bad account does not stop the rest
  // of the model from refreshing.
  const auto keep_first = [&](Result<void> step) {
    if (first && !step) first = std::move(step);
  };
  if (model.pricing_prog) keep_first(update_pricing(*model.pricing_prog, accounts));
  keep_first(update_lst_state_list(model, accounts));
  keep_first(update_pool_state(model, accounts));
  keep_first(update_lp_mint_supply(model, accounts));
  return first;
}

Result<void> update_lst_data(InfinityPoolModel& model, const amm::AccountMap& accounts) {
  Result<void> first;
  for (std::size_t i = 0; i < model.lst_data_list.size(); ++i) {
    auto& data = model.lst_data_list[i];
    if (!data) continue;
    Result<void> result;
    // This is the list stored before update_lst_state_list runs, so the reserves follow the old
    // record at each index. Entries past its end count as success.
    const auto list = decode_lst_state_list(model.lst_state_list_account.data);
    if (!list) {
      result = std::unexpected(list.error());
    } else if (i < list->size()) {
      const auto reserves = lst_reserves(model, (*list)[i], data->token_program);
      // The calculator updates even when the reserves address fails, and its error takes
      // precedence over the reserves error.
      const auto calculator = update_calculator(data->calculator, accounts);
      Result<void> reserves_result;
      if (!reserves) {
        reserves_result = std::unexpected(reserves.error());
      } else if (const auto it = accounts.find(*reserves); it != accounts.end()) {
        const auto& bytes = it->second.data;
        // In an SPL token account, byte 108 is the account state (0 means uninitialized) and the
        // amount is the u64 at 64.
        if (!check_token_account(bytes) || bytes[108] == 0)
          reserves_result = std::unexpected(solana::invalid_account_data());
        else
          data->reserves_balance = read_u64_at(bytes, 64);
      }
      result = calculator ? reserves_result : calculator;
    }
    if (first && !result) first = std::move(result);
  }
  return first;
}

Result<void> update_lst_state_list(InfinityPoolModel& model, const amm::AccountMap& accounts) {
  const auto it = accounts.find(model.lst_state_list_addr);
  if (it == accounts.end()) return {};
  // Both lists must decode; otherwise the step fails and the model is unchanged.
  const auto old_list = KESTROM_TRY(decode_lst_state_list(model.lst_state_list_account.data));
  const auto new_list = KESTROM_TRY(decode_lst_state_list(it->second.data));
  // Only mints and calculator programs are compared, so a change in sol_value or flags keeps
  // lst_data_list as it is.
  const bool same_lsts =
      old_list.size() == new_list.size() &&
      std::equal(old_list.begin(), old_list.end(), new_list.begin(),
                 [](const LstState& a, const LstState& b) {
                   return a.mint == b.mint && a.sol_value_calculator == b.sol_value_calculator;
                 });
  if (!same_lsts) {
    std::vector<std::optional<LstData>> rebuilt(new_list.size());
    // Records at or past the end of the old list or the old data list stay absent: old [A] and new
    // [A, C] leave C's entry empty.
    const std::size_t bound =
        std::min({model.lst_data_list.size(), old_list.size(), new_list.size()});
    for (std::size_t i = 0; i < bound; ++i) {
      const LstState& record = new_list[i];
      // Same mint at the same index: the entry is reused only if its calculator program still
      // matches; otherwise the slot stays absent.
      if (record.mint == old_list[i].mint) {
        const auto& old = model.lst_data_list[i];
        if (old && calculator_program(old->calculator.kind) == record.sol_value_calculator)
          rebuilt[i] = old;
        continue;
      }
      // The mint moved, so the first old entry that values this mint with the same calculator
      // program is taken. Old [A, B] and new [B] find B's data for index 0.
      for (const auto& old : model.lst_data_list) {
        if (old && calculator_mint(old->calculator) == record.mint &&
            calculator_program(old->calculator.kind) == record.sol_value_calculator) {
          rebuilt[i] = old;
          break;
        }
      }
    }
    model.lst_data_list = std::move(rebuilt);
  }
  // Stored even when the data list was kept, so sol values and flags refresh.
  model.lst_state_list_account = it->second;
  return {};
}

Result<void> update_pool_state(InfinityPoolModel& model, const amm::AccountMap& accounts) {
  const auto it = accounts.find(model.pool_state_addr);
  if (it == accounts.end()) return {};
  // The previous pool state, if it decodes, shows whether the pricing program changed.
  std::optional<InfinityPoolState> stored;
  if (model.pool_state_account) {
    if (auto s = decode_infinity_pool_state(model.pool_state_account->data)) stored = *s;
  }
  const auto list = KESTROM_TRY(decode_lst_state_list(model.lst_state_list_account.data));
  const InfinityPoolState fresh = KESTROM_TRY(decode_infinity_pool_state(it->second.data));
  Result<void> result;
  // Pricing is rebuilt when none exists or when the program changed. With no decodable earlier
  // state, existing pricing is kept.
  if (!model.pricing_prog || (stored && stored->pricing_program != fresh.pricing_program)) {
    const auto mints = lst_mints(list);
    // Uses the mints of the stored list, which update_lst_state_list has just refreshed inside
    // infinity_update.
    auto pricing = pricing_from_program(fresh.pricing_program, mints);
    if (!pricing) {
      // With no pricing, quotes fail with "pricing program not fetched", and the next pool state
      // update tries the rebuild again.
      model.pricing_prog.reset();
    } else {
      // The new pricing is filled from the same map at once. Its error is returned, but the pool
      // state below is still stored.
      result = update_pricing(*pricing, accounts);
      model.pricing_prog = std::move(*pricing);
    }
  }
  model.pool_state_account = it->second;
  return result;
}

Result<void> update_lp_mint_supply(InfinityPoolModel& model, const amm::AccountMap& accounts) {
  // Without a stored pool state the LP mint is unknown; a pool state that fails to decode returns
  // that error.
  if (!model.pool_state_account) return {};
  const InfinityPoolState pool =
      KESTROM_TRY(decode_infinity_pool_state(model.pool_state_account->data));
  const auto it = accounts.find(pool.lp_token_mint);
  if (it == accounts.end()) return {};
  if (!valid_initialized_mint(it->second.data))
    return std::unexpected(solana::invalid_account_data());
  // The supply is the u64 at offset 36 of an SPL mint.
  model.lp_mint_supply = read_u64_at(it->second.data, 36);
  return {};
}

}  // namespace kestrom::pools::sanctum_infinity
