/*
 * Quotes swaps between the two tokens of a pair whose prices are both taken against a shared quote
 * token, and builds the account list for the swap instruction. from_keyed_account only decodes the
 * pair account. update must then succeed before quote works: it re-reads the pair, the config,
 * each side's oracle, pool and Pyth price update, the vault balances and the quote vault. quote
 * turns the input into a quote-token amount with the selling side's oracle and takes a fee from
 * that amount. It then turns the rest into the output token with the buying side's oracle,
 * checking caps and vault balances along the way. get_swap_and_account_metas orients the same
 * stored accounts by the source mint.
 */
#include "core/amms/woofi_amm.h"

#include <algorithm>
#include <limits>

#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace woofi = pools::woofi;
using solana::Pubkey;
using solana::u128;

// Pool fee rates are parts of this denominator. For example, a rate of 25 charges 25 / 100,000, or
// 0.025%.
constexpr u128 FEE_RATE_DENOMINATOR = 100'000;

// A vault's payable balance: only an initialised, unfrozen 165-byte token account counts; a
// missing or other account gives none, which the quote reports as missing.
std::optional<u128> vault_balance(const amm::AccountMap& accounts, const Pubkey& vault,
                                  const woofi::WooPool& pool) {
  const auto data = amm::get_account_data(accounts, vault);
  if (!data || data->size() != solana::TOKEN_ACCOUNT_LEN) return std::nullopt;
  const auto account = solana::unpack_token_account(*data);
  if (!account || account->state != solana::AccountState::Initialized) return std::nullopt;
  return woofi::woo_pool_balance(pool, account->amount);
}

// Turns an empty optional into a failure carrying the given text, so each missing piece of state
// reports its own message.
template <class T>
Result<T> require(const std::optional<T>& value, std::string_view missing) {
  if (!value) return fail(std::string(missing));
  return *value;
}

// Quote fields are 64-bit, so a value of 2^64 or more fails here instead of being truncated by the
// cast.
Result<std::uint64_t> to_u64(u128 value, std::string_view what) {
  if (value > std::numeric_limits<std::uint64_t>::max())
    return failf("Woofi {} of 2^64 or more", what);
  return static_cast<std::uint64_t>(value);
}

}  // namespace

const Pubkey WoofiAmm::FIXED_ACCOUNT =
    Pubkey::from_str_unchecked("7JQeyNK55fkUPUmEotupBFpiBGpgEQYLe8Ht1VdSfxcP");

// Only the pair is decoded here, and updated_ stays false. Every quote fails with "Amm not
// updated" until a later update succeeds.
Result<amm::AmmPtr> WoofiAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                 const amm::AmmContext& context) {
  auto pair = KESTROM_TRY(woofi::decode_wooammpool(keyed_account.account.data));
  std::unique_ptr<WoofiAmm> amm(new WoofiAmm());
  amm->key_ = keyed_account.key;
  amm->pair_ = pair;
  // The clock's timestamp is loaded again on every oracle read, so the referenced clock must stay
  // alive as long as this object.
  amm->unix_timestamp_ = context.clock_ref.unix_timestamp;
  return amm::AmmPtr(std::move(amm));
}

Pubkey WoofiAmm::program_id() const {
  return pi::WOOFI_PROGRAM_ID;
}

std::vector<Pubkey> WoofiAmm::get_reserve_mints() const {
  return {pair_.token_mint_a, pair_.token_mint_b};
}

// These are exactly the accounts that update reads. They come from the pair as last decoded, so
// references changed in the pair account are picked up only after the next update.
std::vector<Pubkey> WoofiAmm::get_accounts_to_update() const {
  return {key_,
          pair_.wooconfig,
          pair_.wooracle_a,
          pair_.woopool_a,
          pair_.price_update_a,
          pair_.wooracle_b,
          pair_.woopool_b,
          pair_.price_update_b,
          pair_.quote_price_update,
          pair_.token_vault_a,
          pair_.token_vault_b,
          pair_.quote_token_vault,
          pair_.quote_woopool};
}

Result<void> WoofiAmm::update(const amm::AccountMap& accounts) {
  // Cleared first so that a failed decode below leaves the object unquotable rather than quoting
  // from mixed state.
  updated_ = false;
  const auto read = [&](const Pubkey& key) { return amm::get_account_data(accounts, key); };
  // The pair is decoded from fresh data, and its references drive every read below. pair_ is
  // replaced only at the end, once everything has succeeded.
  const auto pair = KESTROM_TRY(woofi::decode_wooammpool(KESTROM_TRY(read(key_))));
  const auto config = KESTROM_TRY(woofi::decode_wooconfig(KESTROM_TRY(read(pair.wooconfig))));
  paused_ = config.paused;
  const auto oracle_a = KESTROM_TRY(woofi::decode_wooracle(KESTROM_TRY(read(pair.wooracle_a))));
  const auto pool_a = KESTROM_TRY(woofi::decode_woopool(KESTROM_TRY(read(pair.woopool_a))));
  const auto update_a =
      KESTROM_TRY(pools::pyth::decode_price_update_v2(KESTROM_TRY(read(pair.price_update_a))));
  const auto oracle_b = KESTROM_TRY(woofi::decode_wooracle(KESTROM_TRY(read(pair.wooracle_b))));
  const auto pool_b = KESTROM_TRY(woofi::decode_woopool(KESTROM_TRY(read(pair.woopool_b))));
  const auto update_b =
      KESTROM_TRY(pools::pyth::decode_price_update_v2(KESTROM_TRY(read(pair.price_update_b))));
  const auto quote_update =
      KESTROM_TRY(pools::pyth::decode_price_update_v2(KESTROM_TRY(read(pair.quote_price_update))));

  // A pair with the quote token on one side charges the other side's rate; otherwise the larger.
  if (pair.token_mint_a == pair.quote_mint)
    fee_rate_ = pool_b.fee_rate;
  else if (pair.token_mint_b == pair.quote_mint)
    fee_rate_ = pool_a.fee_rate;
  else
    fee_rate_ = std::max(pool_a.fee_rate, pool_b.fee_rate);

  // Vault balances are stored as optionals and never fail update. A bad vault account makes quote
  // fail later with a "Missing" message.
  a_ = Side{
      pool_a,
      woofi::woo_decimals(oracle_a.price_decimals, oracle_a.quote_decimals, oracle_a.base_decimals),
      oracle_a, update_a, vault_balance(accounts, pair.token_vault_a, pool_a)};
  b_ = Side{
      pool_b,
      woofi::woo_decimals(oracle_b.price_decimals, oracle_b.quote_decimals, oracle_b.base_decimals),
      oracle_b, update_b, vault_balance(accounts, pair.token_vault_b, pool_b)};
  quote_price_update_ = quote_update;
  const auto quote_pool = KESTROM_TRY(woofi::decode_woopool(KESTROM_TRY(read(pair.quote_woopool))));
  // The quote vault's balance is derived with the quote pool, not with either side's pool.
  usdc_balance_ = vault_balance(accounts, pair.quote_token_vault, quote_pool);
  pair_ = pair;
  updated_ = true;
  return {};
}

// All three price inputs must be present. The timestamp is read at call time, so one quote can
// price both sides at the same moment only if the clock does not move in between.
Result<woofi::WooOracleState> WoofiAmm::oracle_state(const Side& side) const {
  const auto oracle = KESTROM_TRY(require(side.oracle, "Missing wooracle_data"));
  const auto update = KESTROM_TRY(require(side.price_update, "Missing price_update_data"));
  const auto quote_update =
      KESTROM_TRY(require(quote_price_update_, "Missing quote_price_update_data"));
  return woofi::woo_oracle_state(oracle, unix_timestamp_->load(std::memory_order_relaxed), update,
                                 quote_update);
}

Result<amm::Quote> WoofiAmm::quote(const amm::QuoteParams& params) const {
  if (!updated_) return fail("Amm not updated");
  if (paused_) return fail("Condition failed: `!self.paused`");
  // Any input mint other than token_mint_a is treated as selling side b.
  const bool sell_a = params.input_mint == pair_.token_mint_a;
  const Side& from = sell_a ? a_ : b_;
  // The required state, in the order and with the texts of each direction.
  woofi::WooPool from_pool, to_pool;
  woofi::WooDecimals from_decimals, to_decimals;
  u128 from_balance = 0, to_balance = 0, usdc_balance = 0;
  if (sell_a) {
    from_pool = KESTROM_TRY(require(a_.pool, "Missing woopool_a"));
    from_decimals = KESTROM_TRY(require(a_.decimals, "Missing decimals a"));
    to_pool = KESTROM_TRY(require(b_.pool, "Missing woopool_b"));
    to_decimals = KESTROM_TRY(require(b_.decimals, "Missing decimals b"));
    from_balance = KESTROM_TRY(require(a_.balance, "Missing token_a_balance"));
    to_balance = KESTROM_TRY(require(b_.balance, "Missing tkoken_b_balance"));
  } else {
    from_pool = KESTROM_TRY(require(b_.pool, "Missing woopool_b"));
    from_decimals = KESTROM_TRY(require(b_.decimals, "Missing decimals b"));
    to_pool = KESTROM_TRY(require(a_.pool, "Missing woopool_a"));
    to_decimals = KESTROM_TRY(require(a_.decimals, "Missing decimals a"));
    from_balance = KESTROM_TRY(require(b_.balance, "Missing token_b_balance"));
    to_balance = KESTROM_TRY(require(a_.balance, "Missing token_a_balance"));
  }
  // Required in both directions, because the quote vault always pays at least the fee.
  usdc_balance = KESTROM_TRY(require(usdc_balance_, "Missing usdc_balance"));

  const u128 in = params.amount;
  // Order matters: the minimum is checked first, and the overflow guard runs before the sum it
  // protects in the balance-cap check.
  if (in < from_pool.min_amount) return fail("Swap amount is lower than woopool min amount");
  if (from_balance > std::numeric_limits<u128>::max() - in) return fail("MathOverflow");
  if (from_balance + in > from_pool.balance_cap) return fail("Amount exceeds max balance cap");

  // Selling the quote token itself needs no oracle; its amount is already in quote units.
  u128 quote_amount = in;
  if (params.input_mint != pair_.quote_mint) {
    const auto state = KESTROM_TRY(oracle_state(from));
    quote_amount =
        KESTROM_TRY(woofi::sell_base_to_quote(in, from_pool, from_decimals, state)).amount;
  }
  // The fee is rounded up. For example, a quote amount of 1,000,000 at rate 25 gives
  // ceil(1,000,000 × 25 / 100,000) = 250, leaving a net of 999,750.
  const u128 fee =
      KESTROM_TRY(woofi::woo_mul_div_ceil(quote_amount, fee_rate_, FEE_RATE_DENOMINATOR));
  // Guards the subtraction below; the fee could exceed the amount only with a rate above the
  // denominator.
  if (fee > quote_amount) return fail("MathOverflow");
  const u128 net = quote_amount - fee;
  // The quote vault pays the whole quote amount when the quote token is bought, else the fee.
  const u128 reserve_needed = to_pool.token_mint == pair_.quote_mint ? quote_amount : fee;
  if (usdc_balance < reserve_needed) return fail("Not enough out");

  u128 out = net;
  // When the quote token is bought, the output is the net amount itself; otherwise the output side
  // is picked by mint and priced through its oracle.
  if (params.output_mint != pair_.quote_mint) {
    const Side& out_side = params.output_mint == pair_.token_mint_a ? a_ : b_;
    const auto state = KESTROM_TRY(oracle_state(out_side));
    out = KESTROM_TRY(woofi::sell_quote_to_base(net, to_pool, to_decimals, state)).amount;
  }
  // The buying vault must cover the full output, checked against the balance read at the last
  // update.
  if (to_balance < out) return fail("Not enough out");

  amm::Quote quote;
  // The input is echoed unchanged; the fee is in quote-token units, whichever token is sold.
  quote.in_amount = params.amount;
  quote.out_amount = KESTROM_TRY(to_u64(out, "output"));
  quote.fee_amount = KESTROM_TRY(to_u64(fee, "fee"));
  quote.fee_mint = pair_.quote_mint;
  quote.fee_pct = math::Decimal::from_u64(fee_rate_);  // the raw rate, at scale 0
  return quote;
}

Result<amm::SwapAndAccountMetas> WoofiAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Every from and to account swaps with the direction. The quote pool, quote price update, quote
  // vault and fixed account are the same in both directions.
  const bool from_a = params.source_mint == pair_.token_mint_a;
  const pi::WoofiSwapAccounts accounts{
      .wooconfig = pair_.wooconfig,
      .token_program = solana::TOKEN_PROGRAM_ID,
      .token_transfer_authority = params.token_transfer_authority,
      .wooracle_from = from_a ? pair_.wooracle_a : pair_.wooracle_b,
      .woopool_from = from_a ? pair_.woopool_a : pair_.woopool_b,
      .source_token_account = params.source_token_account,
      .token_vault_from = from_a ? pair_.token_vault_a : pair_.token_vault_b,
      .price_update_from = from_a ? pair_.price_update_a : pair_.price_update_b,
      .wooracle_to = from_a ? pair_.wooracle_b : pair_.wooracle_a,
      .woopool_to = from_a ? pair_.woopool_b : pair_.woopool_a,
      .destination_token_account = params.destination_token_account,
      .token_vault_to = from_a ? pair_.token_vault_b : pair_.token_vault_a,
      .price_update_to = from_a ? pair_.price_update_b : pair_.price_update_a,
      .quote_woopool = pair_.quote_woopool,
      .quote_price_update = pair_.quote_price_update,
      .quote_token_vault = pair_.quote_token_vault,
      .fixed_account = FIXED_ACCOUNT,
  };
  // The account metas are produced from the oriented struct for the Woofi program id.
  return amm::SwapAndAccountMetas{aggregator::make_swap<76>(),
                                  pi::dex_swap_account_metas(pi::WOOFI_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
