/*
 * Adapts a Meteora dynamic pool to the amm::Amm interface. from_keyed_account decodes the pool
 * record and the JSON market params. update reads the pool record again, plus both lending vaults,
 * the LP token accounts and mints, and the vault token accounts, into a snapshot; it also caches
 * the raw bytes of a depeg source when the record names one. quote needs a snapshot, and for a
 * depeg pool that source's bytes; it checks that the pool is enabled and past its activation point
 * on the shared slot or clock, then hands off to meteora_compute_quote.
 */
#include "core/amms/meteora_amm.h"

#include "core/amms/classic_token_account.h"
#include "json/read.h"
#include "pools/common/discriminated_account.h"
#include "pools/meteora_vault/vault.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_accounts.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

namespace meteora = pools::meteora;
using program_interfaces::METEORA_PROGRAM_ID;
using solana::Pubkey;

// An object {"a", "b"} of two keys, or the array [a, b].
Result<std::pair<Pubkey, Pubkey>> read_key_pair(const json::Value& value, std::string expecting) {
  std::pair<Pubkey, Pubkey> keys;
  // key_field returns a reader that stores the parsed key into out. It captures out by reference,
  // so keys must outlive the read call, which it does here.
  const auto key_field = [](Pubkey& out) {
    return [&out](const json::Value& v) -> Result<void> {
      out = KESTROM_TRY(Pubkey::parse(KESTROM_TRY(json::as_str(v))));
      return {};
    };
  };
  // The expecting name appears in type and length errors. The tests show that an array [a, b] is
  // also accepted, read in field order.
  KESTROM_TRY(json::ObjectReader(std::move(expecting))
                  .required("a", key_field(keys.first))
                  .required("b", key_field(keys.second))
                  .read(value, json::Source::value));
  return keys;
}

// A missing account fails with get_account_data's error. A present account must be exactly one
// token account long and must unpack; otherwise the error names what, e.g. "Failed to parse
// pool.a_vault_lp".
Result<std::uint64_t> token_amount(const amm::AccountMap& accounts, const Pubkey& key,
                                   std::string_view what) {
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, key));
  if (data.size() != solana::TOKEN_ACCOUNT_LEN) return failf("Failed to parse {}", what);
  const auto account = solana::unpack_token_account(data);
  if (!account) return failf("Failed to parse {}", what);
  return account->amount;
}

// Follows the same rules as token_amount, but checks against the mint length and returns the
// supply.
Result<std::uint64_t> mint_supply(const amm::AccountMap& accounts, const Pubkey& key,
                                  std::string_view what) {
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, key));
  if (data.size() != solana::MINT_LEN) return failf("Failed to parse {}", what);
  const auto mint = solana::unpack_mint(data);
  if (!mint) return failf("Failed to parse {}", what);
  return mint->supply;
}

}  // namespace

Result<MeteoraParams> read_meteora_params(const json::Value& value) {
  MeteoraParams params;
  // Both fields are required. The tests show that unlisted keys such as "other" do not fail the
  // read.
  KESTROM_TRY(json::ObjectReader("struct MeteoraParams")
                  .required("vaultLpMint",
                            [&](const json::Value& v) -> Result<void> {
                              // std::tie splits the returned pair, so the "a" key goes to the _a
                              // field and the "b" key to the _b field.
                              std::tie(params.vault_lp_mint_a, params.vault_lp_mint_b) =
                                  KESTROM_TRY(read_key_pair(v, "struct VaultLpMint"));
                              return {};
                            })
                  .required("vaultToken",
                            [&](const json::Value& v) -> Result<void> {
                              std::tie(params.vault_token_a, params.vault_token_b) =
                                  KESTROM_TRY(read_key_pair(v, "struct VaultToken"));
                              return {};
                            })
                  .read(value, json::Source::value));
  return params;
}

// The two clock handles are shared pointers copied from the context. Values stored into the
// context later are therefore what quote reads, and clones made by clone_boxed share them too.
MeteoraAmm::MeteoraAmm(Pubkey key, meteora::MeteoraPoolState pool, MeteoraParams params,
                       const amm::ClockRef& clock)
    : key_(key),
      pool_(std::move(pool)),
      params_(params),
      unix_timestamp_(clock.unix_timestamp),
      slot_(clock.slot) {}

Result<amm::AmmPtr> MeteoraAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                   const amm::AmmContext& context) {
  // The pool record is decoded before the params are checked, so a short account fails with the
  // decoder's error even when params are missing.
  auto pool = KESTROM_TRY(
      pools::deserialize_account_data<meteora::MeteoraPoolState>(keyed_account.account.data));
  // Without params the four vault keys are unknown, so nothing can be built.
  if (!keyed_account.params) return fail("Params are not present in keyed account");
  const MeteoraParams params = KESTROM_TRY(read_meteora_params(*keyed_account.params));
  return amm::AmmPtr(new MeteoraAmm(keyed_account.key, std::move(pool), params, context.clock_ref));
}

Pubkey MeteoraAmm::program_id() const {
  return METEORA_PROGRAM_ID;
}

std::vector<Pubkey> MeteoraAmm::get_reserve_mints() const {
  return {pool_.mint_a, pool_.mint_b};
}

std::optional<Pubkey> MeteoraAmm::depeg_account() const {
  // Only a stable record carries a depeg kind, and DepegKind::None yields nothing.
  if (!pool_.stable) return std::nullopt;
  switch (pool_.stable->depeg_kind) {
    case meteora::DepegKind::None:
      return std::nullopt;
    case meteora::DepegKind::Marinade:
      // Two kinds read fixed state accounts; a stake-pool depeg reads the record's own stake_key.
      return meteora::MARINADE_STATE;
    case meteora::DepegKind::Solido:
      return meteora::SOLIDO_STATE;
    case meteora::DepegKind::StakePool:
      return pool_.stake_key;
  }
  // Reached only for a depeg_kind outside the four listed values.
  return std::nullopt;
}

std::vector<Pubkey> MeteoraAmm::get_accounts_to_update() const {
  // Ten keys in a fixed order, pool first; a depeg source makes eleven. The source comes from
  // pool_, which update replaces, so the list can change after an update.
  std::vector<Pubkey> keys = {key_,
                              pool_.vault_a,
                              pool_.vault_b,
                              pool_.a_vault_lp,
                              pool_.b_vault_lp,
                              pool_.lp_mint,
                              params_.vault_lp_mint_a,
                              params_.vault_lp_mint_b,
                              params_.vault_token_a,
                              params_.vault_token_b};
  if (const auto depeg = depeg_account()) keys.push_back(*depeg);
  return keys;
}

Result<void> MeteoraAmm::update(const amm::AccountMap& accounts) {
  // pool_ is replaced before any vault read. If a later read fails, the new record stays while
  // snapshot_ keeps the previous vault values.
  pool_ =
      KESTROM_TRY(meteora::read_meteora_pool(KESTROM_TRY(amm::get_account_data(accounts, key_))));

  // The snapshot is built in a local, so snapshot_ changes only after all nine reads succeed.
  meteora::MeteoraSnapshot s;
  s.vault_a = KESTROM_TRY(pools::meteora_vault::decode_lending_vault(
      KESTROM_TRY(amm::get_account_data(accounts, pool_.vault_a))));
  s.vault_b = KESTROM_TRY(pools::meteora_vault::decode_lending_vault(
      KESTROM_TRY(amm::get_account_data(accounts, pool_.vault_b))));
  s.pool_vault_a_lp = KESTROM_TRY(token_amount(accounts, pool_.a_vault_lp, "pool.a_vault_lp"));
  s.pool_vault_b_lp = KESTROM_TRY(token_amount(accounts, pool_.b_vault_lp, "pool.b_vault_lp"));
  s.pool_lp_supply = KESTROM_TRY(mint_supply(accounts, pool_.lp_mint, "pool.lp_mint"));
  s.vault_a_lp_supply =
      KESTROM_TRY(mint_supply(accounts, params_.vault_lp_mint_a, "vault_lp_mint.a"));
  s.vault_b_lp_supply =
      KESTROM_TRY(mint_supply(accounts, params_.vault_lp_mint_b, "vault_lp_mint.b"));
  s.vault_a_reserve = KESTROM_TRY(token_amount(accounts, params_.vault_token_a, "vault_token.a"));
  s.vault_b_reserve = KESTROM_TRY(token_amount(accounts, params_.vault_token_b, "vault_token.b"));
  snapshot_ = s;

  // The depeg source is read after the snapshot is stored. A missing source fails the update but
  // leaves the new snapshot, and quote still refuses because depeg_data_ has no entry for it.
  if (const auto depeg = depeg_account()) {
    const auto data = amm::get_account_data(accounts, *depeg);
    if (!data) return fail("Failed to parse depeg_account");
    // Entries are kept per key, so a source read earlier stays cached even after the record points
    // elsewhere.
    depeg_data_[*depeg].assign(data->begin(), data->end());
  }
  return {};
}

Result<amm::Quote> MeteoraAmm::quote(const amm::QuoteParams& params) const {
  // Either gap means no successful update has yet read everything this pool needs.
  if (!snapshot_) return fail("Missing initial fetch");
  const auto depeg = depeg_account();
  if (depeg && !depeg_data_.contains(*depeg)) return fail("Missing initial fetch");
  // The program refuses every swap of a disabled pool.
  if (!pool_.enabled) return fail("Pool disabled");

  // The clock is read on every quote, so changes to it take effect without an update.
  const auto now = static_cast<std::uint64_t>(unix_timestamp_->load());
  std::uint64_t point;
  // Kind 0 compares trading_start with the slot and kind 1 with the unix timestamp. For example,
  // trading_start 1,000 blocks swaps at slot 999 and allows them at 1,000.
  switch (pool_.trading_start_kind) {
    case 0:
      point = slot_->load();
      break;
    case 1:
      point = now;
      break;
    default:
      return fail("Invalid value");
  }
  if (point < pool_.trading_start) return fail("Swap is disabled");

  // Passes every cached source together with the current depeg key, so the quote can look up the
  // right one.
  const auto q = KESTROM_TRY(meteora::meteora_compute_quote(pool_, *snapshot_, depeg_data_, depeg,
                                                            now, params.amount, params.input_mint));
  amm::Quote quote;
  quote.in_amount = q.in_amount;
  quote.out_amount = q.out_amount;
  quote.fee_amount = q.fee_amount;
  // The fee is taken from the input, so its mint is the input mint; 1,000,000 at 0.0025 gives
  // 2,500.
  quote.fee_mint = params.input_mint;
  quote.fee_pct = q.fee_pct;
  return quote;
}

Result<amm::SwapAndAccountMetas> MeteoraAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Token A's vault accounts always come before token B's, whichever way the swap runs. The
  // protocol fee account is A's when the source mint is mint_a, and B's for any other source.
  const program_interfaces::MeteoraSwapAccounts accounts{
      .pool = key_,
      .source_token_account = params.source_token_account,
      .destination_token_account = params.destination_token_account,
      .a_vault = pool_.vault_a,
      .b_vault = pool_.vault_b,
      .a_token_vault = params_.vault_token_a,
      .b_token_vault = params_.vault_token_b,
      .a_vault_lp_mint = params_.vault_lp_mint_a,
      .b_vault_lp_mint = params_.vault_lp_mint_b,
      .a_vault_lp = pool_.a_vault_lp,
      .b_vault_lp = pool_.b_vault_lp,
      .protocol_fee_account = params.source_mint == pool_.mint_a ? pool_.protocol_fee_account_a
                                                                 : pool_.protocol_fee_account_b,
      .token_transfer_authority = params.token_transfer_authority,
      .vault_program = pools::meteora_vault::VAULT_PROGRAM_ID,
      .token_program = solana::TOKEN_PROGRAM_ID,
  };
  // The helper lays out the program plus these fifteen accounts, sixteen metas in all; the two
  // appended below bring the leg to the eighteen that swap_accounts_len reports.
  auto metas = program_interfaces::dex_swap_account_metas(METEORA_PROGRAM_ID, accounts);
  // The depeg source account; the aggregator program stands in for it and before it.
  metas.push_back(solana::AccountMeta::readonly(params.aggregator_program_id));
  // Without a depeg source the aggregator id fills this slot, so the leg's length does not depend
  // on the pool kind.
  metas.push_back(
      solana::AccountMeta::readonly(depeg_account().value_or(params.aggregator_program_id)));
  return amm::SwapAndAccountMetas{aggregator::make_swap<19>(), std::move(metas)};
}

std::vector<std::pair<Pubkey, std::string>> MeteoraAmm::dependent_programs() const {
  return {{pools::meteora_vault::VAULT_PROGRAM_ID, "meteora_vault"}};
}

}  // namespace kestrom::core
