/*
 * Adapts the perpetuals pool to the aggregator's AMM interface. from_keyed_account reads only the
 * pool account and derives the perpetuals and LP mint addresses. update then reads the pool,
 * perpetuals, LP mint, every custody and each custody's price account into maps keyed by mint, and
 * quote and get_swap_and_account_metas work only from those maps. Quotes route by mint: an output
 * of the LP mint is a deposit, an input of it is a withdrawal, and anything else is a
 * custody-to-custody swap. Deposits and withdrawals also need the whole pool's value, which update
 * sets only when every custody has a usable price.
 */
#include "core/amms/perps_amm.h"

#include "base/log.h"
#include "math/decimal.h"
#include "pools/common/discriminated_account.h"
#include "pools/perps/errors.h"
#include "pools/perps/pool_math.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace pp = pools::perps;
using solana::AccountMeta;
using solana::Pubkey;

constexpr std::string_view LOG_TARGET = "kestrom_core::amms::perps";
// Byte length of the token program's packed mint; update rejects an LP mint account of any other
// size before unpacking it.
constexpr std::size_t MINT_LEN = 82;

// Program-derived address of the seeds under the perpetuals program; the bump seed is dropped.
Pubkey derived(std::initializer_list<std::span<const std::uint8_t>> seeds) {
  return Pubkey::find_program_address(seeds, pi::PERPS_PROGRAM_ID).first;
}

// Computed on first call and then reused, as is event_authority below; both go into every
// instruction's account list.
const Pubkey& transfer_authority() {
  static const Pubkey address = derived({solana::seed_bytes("transfer_authority")});
  return address;
}

const Pubkey& event_authority() {
  static const Pubkey address = derived({solana::seed_bytes("__event_authority")});
  return address;
}

// Turns basis points into the fraction a quote reports: 10 bps comes out as 0.001, as the swap
// test expects. A failed division fails the whole quote.
Result<math::Decimal> fee_pct(std::uint64_t fee_bps) {
  const auto pct =
      math::Decimal::from_u64(fee_bps).checked_div(math::Decimal::from_u64(pp::BPS_POWER));
  if (!pct) return fail("Cannot calculate fee percentage");
  return *pct;
}

// Sets only these five fields; every other Quote field keeps its default.
amm::Quote make_quote(std::uint64_t in, std::uint64_t out, std::uint64_t fee, const Pubkey& mint,
                      const math::Decimal& pct) {
  amm::Quote quote;
  quote.in_amount = in;
  quote.out_amount = out;
  quote.fee_amount = fee;
  quote.fee_mint = mint;
  quote.fee_pct = pct;
  return quote;
}

}  // namespace

// Entries are moved into the map under their custody's mint, so of two custodies with one mint
// only the later stays.
void extend_amm_map(std::vector<PerpsCustodyEntry> entries, PerpsCustodyMap& map) {
  for (auto& entry : entries) {
    const Pubkey mint = entry.custody.mint;
    map.insert_or_assign(mint, std::move(entry));
  }
}

// Custodies, prices, LP supply and pool values stay empty until update, so every quote fails and
// get_reserve_mints is empty until then. The context's timestamp handle is kept so that update
// loads the time when it runs.
Result<amm::AmmPtr> PerpsAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                 const amm::AmmContext& context) {
  auto pool = KESTROM_TRY(pp::read_pool(keyed_account.account.data));
  // The constructor is private, which make_unique cannot reach.
  std::unique_ptr<PerpsAmm> amm(new PerpsAmm());
  amm->key_ = keyed_account.key;
  amm->pool_state_ = std::move(pool);
  amm->perpetuals_address_ = derived({solana::seed_bytes("perpetuals")});
  amm->lp_token_mint_ = derived({solana::seed_bytes("lp_token_mint"), keyed_account.key.as_span()});
  amm->unix_timestamp_ = context.clock_ref.unix_timestamp;
  return amm::AmmPtr(std::move(amm));
}

Pubkey PerpsAmm::program_id() const {
  return pi::PERPS_PROGRAM_ID;
}

// Set by update; before that an error is logged and an empty list returned.
std::vector<Pubkey> PerpsAmm::get_reserve_mints() const {
  if (!reserve_mints_) {
    KLOG_ERROR(LOG_TARGET, "Missing reserve mints for Kestrom Perps");
    return {};
  }
  return *reserve_mints_;
}

// Order is fixed: pool, perpetuals, LP mint, each custody, then the price accounts once update has
// found them. Tests take the perpetuals and LP mint keys from positions 1 and 2. Three custodies
// give six keys before the first update and nine after.
std::vector<Pubkey> PerpsAmm::get_accounts_to_update() const {
  std::vector<Pubkey> keys = {key_, perpetuals_address_, lp_token_mint_};
  keys.insert(keys.end(), pool_state_.custodies.begin(), pool_state_.custodies.end());
  if (oracle_accounts_) keys.insert(keys.end(), oracle_accounts_->begin(), oracle_accounts_->end());
  return keys;
}

std::size_t PerpsAmm::swap_accounts_len() const {
  const std::size_t n = pool_state_.custodies.size();
  // Two more accounts per custody beyond the first: three custodies give 14 + 2 × 2 = 18, five
  // give 22, and an empty pool gives 14.
  return n == 0 ? 14 : 14 + 2 * (n - 1);
}

// Each step replaces what it reads at once: a failing step keeps the earlier steps' results.
Result<void> PerpsAmm::update(const amm::AccountMap& accounts) {
  // The pool is read first because its custody list decides which custody accounts are read below.
  // Each step assigns at once, so a later failure keeps this pool.
  pool_state_ = KESTROM_TRY(pp::read_pool(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  perpetuals_ = KESTROM_TRY(
      pp::read_perpetuals(KESTROM_TRY(amm::get_account_data(accounts, perpetuals_address_))));
  const auto mint_data = KESTROM_TRY(amm::get_account_data(accounts, lp_token_mint_));
  // Unpacking is tried only on an account of exactly the packed mint size.
  if (mint_data.size() != MINT_LEN) return fail(solana::invalid_account_data("lp token mint"));
  lp_token_mint_supply_ = KESTROM_TRY(solana::unpack_mint(mint_data)).supply;

  // Entries follow the pool's custody order, which also sets the order of reserve mints and price
  // accounts.
  std::vector<PerpsCustodyEntry> entries;
  entries.reserve(pool_state_.custodies.size());
  for (const auto& custody_key : pool_state_.custodies) {
    auto custody =
        KESTROM_TRY(pp::read_custody(KESTROM_TRY(amm::get_account_data(accounts, custody_key))));
    const Pubkey price_account = custody.wrenlo_price_account;
    entries.push_back({custody_key, price_account, std::move(custody)});
  }
  std::vector<Pubkey> mints;
  std::vector<Pubkey> oracles;
  for (const auto& entry : entries) {
    mints.push_back(entry.custody.mint);
    oracles.push_back(entry.price_account);
  }
  // The LP mint is always the last reserve mint.
  mints.push_back(lp_token_mint_);
  reserve_mints_ = std::move(mints);
  oracle_accounts_ = std::move(oracles);

  // Prices and pool values from the previous update are dropped, so a price that is now absent or
  // rejected stops quoting instead of lingering.
  prices_by_mint_.clear();
  max_pool_amount_usd_.reset();
  min_pool_amount_usd_.reset();
  // One timestamp is read once for all custodies, so every price is judged against the same
  // moment.
  const std::int64_t now = unix_timestamp_->load(std::memory_order_relaxed);
  if (!accounts.empty()) {
    for (const auto& entry : entries) {
      const auto it = accounts.find(entry.price_account);
      // A custody whose price account is absent gets no price, and its quotes then fail at the
      // price lookup.
      if (it == accounts.end()) continue;
      const auto& data = it->second.data;
      const auto min = pp::read_custody_price(entry.custody, entry.price_account, data, now, 0);
      const auto max = pp::read_custody_price(entry.custody, entry.price_account, data, now, 1);
      // A price is kept only when both readings succeed. A reading the custody rejects, such as
      // the 60 s old price in the tests, leaves the mint unpriced.
      if (min && max) prices_by_mint_[entry.custody.mint] = Prices{*min, *max};
    }
  }
  // With no custodies the pool is worth zero for both bounds.
  if (entries.empty()) {
    max_pool_amount_usd_ = 0;
    min_pool_amount_usd_ = 0;
  } else {
    std::vector<pp::PricedCustody> at_max;
    std::vector<pp::PricedCustody> at_min;
    for (const auto& entry : entries) {
      const auto it = prices_by_mint_.find(entry.custody.mint);
      // One unpriced custody stops the loop and leaves the vectors shorter than entries. Both pool
      // values then stay unset, so deposits and withdrawals fail while swaps between priced
      // custodies still quote.
      if (it == prices_by_mint_.end()) break;
      // These hold pointers into entries, which stays in place until extend_amm_map moves it
      // below, so the pool values must be computed before that move.
      at_max.push_back({&entry.custody, it->second.max});
      at_min.push_back({&entry.custody, it->second.min});
    }
    if (at_max.size() == entries.size()) {
      if (const auto value = pp::pool_value_usd(at_max)) max_pool_amount_usd_ = *value;
      if (const auto value = pp::pool_value_usd(at_min)) min_pool_amount_usd_ = *value;
    }
  }
  // Rebuilt from scratch so custodies dropped from the pool disappear from the map.
  custodies_by_mint_.clear();
  extend_amm_map(std::move(entries), custodies_by_mint_);
  return {};
}

// The pointer points into the map and is invalid after the next update; the same holds for
// prices_of.
const PerpsCustodyEntry* PerpsAmm::custody_of(const Pubkey& mint) const {
  const auto it = custodies_by_mint_.find(mint);
  return it == custodies_by_mint_.end() ? nullptr : &it->second;
}

const PerpsAmm::Prices* PerpsAmm::prices_of(const Pubkey& mint) const {
  const auto it = prices_by_mint_.find(mint);
  return it == prices_by_mint_.end() ? nullptr : &it->second;
}

// An LP-to-LP request counts as a deposit and then fails because the LP mint has no custody.
Result<amm::Quote> PerpsAmm::quote(const amm::QuoteParams& params) const {
  if (params.output_mint == lp_token_mint_) return quote_deposit(params);
  if (params.input_mint == lp_token_mint_) return quote_withdrawal(params);
  return quote_swap(params);
}

// The input is valued at its min price and the output at its max price. For example, 1 SOL at 150
// USD into USDC is 150 USDC gross; 10 bps takes 150,000 units and leaves 149,850,000.
Result<amm::Quote> PerpsAmm::quote_swap(const amm::QuoteParams& params) const {
  const std::uint64_t a = params.amount;
  // Prices are looked up before custodies, so an unknown mint reports a missing price.
  const auto* in_prices = prices_of(params.input_mint);
  if (!in_prices) return fail("No oracle price for input mint");
  const auto* in = custody_of(params.input_mint);
  if (!in) return fail("No custody for input mint");
  const auto* out_prices = prices_of(params.output_mint);
  if (!out_prices) return fail("No oracle price for output mint");
  const auto* out = custody_of(params.output_mint);
  if (!out) return fail("No custody for output mint");
  const auto& c_in = in->custody;
  const auto& c_out = out->custody;
  if (!c_in.permissions.swap_enabled || !c_out.permissions.swap_enabled)
    return fail("Swap not allowed");
  const auto& p_in = in_prices->min;
  const auto& p_out = out_prices->max;
  const std::uint64_t gross = KESTROM_TRY(pp::swap_amount_out(p_in, p_out, c_in, c_out, a));
  const std::uint64_t usd_in = KESTROM_TRY(pp::token_to_usd(p_in, a, c_in.decimals));
  // Both the receiving and the dispensing custody are checked with the input's USD value.
  KESTROM_TRY(
      pp::check_token_weightage(pool_state_, c_in, usd_in, true, pool_state_.aum_usd, p_in));
  KESTROM_TRY(
      pp::check_token_weightage(pool_state_, c_out, usd_in, false, pool_state_.aum_usd, p_out));
  const std::uint64_t fee_bps =
      KESTROM_TRY(pp::swap_fee_bps(pool_state_, usd_in, c_in, p_in, c_out, p_out));
  const auto [net, fee] = KESTROM_TRY(pp::split_fee(gross, fee_bps));
  // The gross amount, fee included, must leave the dispensing custody holding at least its locked
  // assets. With 1,000 USDC owned, 150 gross leaves 850: this passes with 850 locked and fails
  // with one unit more.
  const std::uint64_t left = KESTROM_TRY(pp::checked_sub(c_out.assets.owned, gross));
  if (left < c_out.assets.locked) return fail("Insufficient assets in dispensing custody");
  return make_quote(a, net, fee, params.output_mint, KESTROM_TRY(fee_pct(fee_bps)));
}

// The deposit is judged against the max pool value, with the token at its min price. For example,
// 100 USDC at 1 USD less 20 bps is 99.8 USD; a pool worth 2,500 USD with 2,500 LP tokens gives
// 99.8 LP tokens for it.
Result<amm::Quote> PerpsAmm::quote_deposit(const amm::QuoteParams& params) const {
  const std::uint64_t a = params.amount;
  const auto* entry = custody_of(params.input_mint);
  if (!entry) return fail("No custody for input mint");
  const auto& c = entry->custody;
  if (!c.permissions.add_liquidity_enabled) return fail("InstructionNotAllowed");
  if (!max_pool_amount_usd_) return fail("Missing max_pool_amount_usd");
  const pp::u128 value = *max_pool_amount_usd_;
  const auto* prices = prices_of(params.input_mint);
  if (!prices) return fail("No oracle price for input mint");
  const auto& p = prices->min;
  const std::uint64_t usd = KESTROM_TRY(pp::token_to_usd(p, a, c.decimals));
  // An amount worth zero USD units after conversion is refused before any weightage or fee check.
  if (usd == 0) return fail("InsufficientTokenAmount");
  KESTROM_TRY(pp::check_token_weightage(pool_state_, c, usd, true, value, p));
  if (!lp_token_mint_supply_) return fail("Missing lp_token_mint_supply");
  const std::uint64_t fee_bps =
      KESTROM_TRY(pp::add_liquidity_fee_bps(pool_state_, c, usd, value, p));
  // The fee comes out of the deposited tokens and is reported in the input mint. Only the net
  // amount counts toward the pool limit and the LP tokens.
  const auto [a_net, fee] = KESTROM_TRY(pp::split_fee(a, fee_bps));
  const std::uint64_t usd_net = KESTROM_TRY(pp::token_to_usd(p, a_net, c.decimals));
  if (!KESTROM_TRY(pp::check_pool_amount_limit(pool_state_, value, usd_net)))
    return fail("PoolAmountLimit");
  const std::uint64_t lp =
      KESTROM_TRY(pp::lp_tokens_for_deposit(usd_net, *lp_token_mint_supply_, value));
  return make_quote(a, lp, fee, params.input_mint, KESTROM_TRY(fee_pct(fee_bps)));
}

// The LP tokens are valued against the min pool value, and the output token at its max price. For
// example, 100 of 2,500 LP tokens in a 2,500 USD pool is 100 USD, which is 100 USDC; less 20 bps
// that gives 99.8 USDC.
Result<amm::Quote> PerpsAmm::quote_withdrawal(const amm::QuoteParams& params) const {
  const std::uint64_t a = params.amount;
  const auto* entry = custody_of(params.output_mint);
  if (!entry) return fail("No custody for output mint");
  const auto& c = entry->custody;
  if (!c.permissions.remove_liquidity_enabled) return fail("InstructionNotAllowed");
  if (a == 0) return fail("InvalidArgument");
  if (!lp_token_mint_supply_) return fail("Missing lp_token_mint_supply");
  if (!min_pool_amount_usd_) return fail("Missing min_pool_amount_usd");
  const pp::u128 value = *min_pool_amount_usd_;
  const std::uint64_t usd = KESTROM_TRY(pp::usd_for_withdrawal(a, *lp_token_mint_supply_, value));
  const auto* prices = prices_of(params.output_mint);
  if (!prices) return fail("No oracle price for output mint");
  const auto& p = prices->max;
  const std::uint64_t tokens = KESTROM_TRY(pp::usd_to_token(p, usd, c.decimals));
  if (tokens == 0) return fail("InsufficientTokenAmount");
  KESTROM_TRY(pp::check_token_weightage(pool_state_, c, usd, false, value, p));
  const std::uint64_t fee_bps =
      KESTROM_TRY(pp::remove_liquidity_fee_bps(pool_state_, c, usd, value, p));
  const auto [net, fee] = KESTROM_TRY(pp::split_fee(tokens, fee_bps));
  // A fee that takes the whole amount leaves nothing to pay out and is refused.
  if (net == 0) return fail("InsufficientTokenAmount");
  // Unlike a swap, only the net tokens are counted against the custody's locked assets.
  const std::uint64_t left = KESTROM_TRY(pp::checked_sub(c.assets.owned, net));
  if (left < c.assets.locked) return fail("Insufficient assets in custody");
  return make_quote(a, net, fee, params.output_mint, KESTROM_TRY(fee_pct(fee_bps)));
}

Result<amm::SwapAndAccountMetas> PerpsAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // A destination of the LP mint makes this a deposit even when the source is the LP mint too; the
  // custody lookup below then fails.
  const bool deposit = params.destination_mint == lp_token_mint_;
  const bool withdrawal = !deposit && params.source_mint == lp_token_mint_;
  if (!deposit && !withdrawal) {
    const auto* source = custody_of(params.source_mint);
    if (!source) return fail("No custody for source mint");
    const auto* destination = custody_of(params.destination_mint);
    if (!destination) return fail("No custody for destination mint");
    // Each custody's price account fills both of its price slots.
    const pi::PerpsSwapAccounts accounts{
        .token_transfer_authority = params.token_transfer_authority,
        .source_token_account = params.source_token_account,
        .destination_token_account = params.destination_token_account,
        .transfer_authority = transfer_authority(),
        .perpetuals = perpetuals_address_,
        .pool = key_,
        .source_custody = source->custody_key,
        .source_custody_price_account_8 = source->price_account,
        .source_custody_price_account_9 = source->price_account,
        .source_custody_token_account = source->custody.token_account,
        .destination_custody = destination->custody_key,
        .destination_custody_price_account_12 = destination->price_account,
        .destination_custody_price_account_13 = destination->price_account,
        .destination_custody_token_account = destination->custody.token_account,
        .token_program = solana::TOKEN_PROGRAM_ID,
        .event_authority = event_authority(),
        .program = pi::PERPS_PROGRAM_ID,
    };
    // Variant 51 is the swap; 52 and 53 below are deposit and withdrawal. The tests expect the
    // program first in the list.
    return amm::SwapAndAccountMetas{aggregator::make_swap<51>(),
                                    pi::dex_swap_account_metas(pi::PERPS_PROGRAM_ID, accounts)};
  }
  const auto* entry = custody_of(deposit ? params.source_mint : params.destination_mint);
  if (!entry)
    return fail(deposit ? "No custody for source mint" : "No custody for destination mint");
  // Set by update; the remaining-account list below cannot be built without it.
  if (!oracle_accounts_) return fail("Missing custody oracles");
  std::vector<AccountMeta> metas;
  aggregator::Swap swap;
  if (deposit) {
    const pi::PerpsAddLiquidityAccounts accounts{
        .token_transfer_authority = params.token_transfer_authority,
        .source_token_account = params.source_token_account,
        .lp_token_account = params.destination_token_account,
        .transfer_authority = transfer_authority(),
        .perpetuals = perpetuals_address_,
        .pool = key_,
        .custody = entry->custody_key,
        .custody_price_account_8 = entry->price_account,
        .custody_price_account_9 = entry->price_account,
        .custody_token_account = entry->custody.token_account,
        .lp_token_mint = lp_token_mint_,
        .token_program = solana::TOKEN_PROGRAM_ID,
        .event_authority = event_authority(),
        .program = pi::PERPS_PROGRAM_ID,
    };
    metas = pi::dex_swap_account_metas(pi::PERPS_PROGRAM_ID, accounts);
    swap = aggregator::make_swap<52>();
  } else {
    // The user's LP token account is the source, and the custody's tokens go to the user's
    // destination account.
    const pi::PerpsRemoveLiquidityAccounts accounts{
        .token_transfer_authority = params.token_transfer_authority,
        .destination_token_account = params.destination_token_account,
        .lp_token_account = params.source_token_account,
        .transfer_authority = transfer_authority(),
        .perpetuals = perpetuals_address_,
        .pool = key_,
        .custody = entry->custody_key,
        .custody_price_account_8 = entry->price_account,
        .custody_price_account_9 = entry->price_account,
        .custody_token_account = entry->custody.token_account,
        .lp_token_mint = lp_token_mint_,
        .token_program = solana::TOKEN_PROGRAM_ID,
        .event_authority = event_authority(),
        .program = pi::PERPS_PROGRAM_ID,
    };
    metas = pi::dex_swap_account_metas(pi::PERPS_PROGRAM_ID, accounts);
    swap = aggregator::make_swap<53>();
  }
  // Every custody and every price account is appended read-only and unsigned, in pool order, and
  // the aggregator program comes last. Three custodies make 1 + 14 + 3 + 3 + 1 = 22 metas.
  for (const auto& custody : pool_state_.custodies)
    metas.push_back(AccountMeta::readonly(custody, false));
  for (const auto& oracle : *oracle_accounts_)
    metas.push_back(AccountMeta::readonly(oracle, false));
  metas.push_back(AccountMeta::readonly(params.aggregator_program_id, false));
  return amm::SwapAndAccountMetas{std::move(swap), std::move(metas)};
}

}  // namespace kestrom::core
