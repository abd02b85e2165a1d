/*
 * Values a Raydium pool from its state account, its two token vaults and, while the pool trades
 * through an order book, its market, open orders and event queue, then quotes swaps and lists the
 * swap instruction's accounts. from_keyed_account decodes the pool state and reads the market keys
 * from the params. update stores the coin and pc reserves as each vault amount plus its market
 * holdings, less the amount the pool withholds. quote and get_swap_and_account_metas read only
 * what update left behind, so update must run before quoting; until it stores reserves, quote
 * answers "Missing reserves".
 */
#include "core/amms/raydium_amm.h"

#include "json/read.h"
#include "pools/raydium_amm/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_accounts.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

namespace raydium = pools::raydium_amm;
namespace serum = pools::serum;

const Pubkey& amm_authority() {
  // Computed on first use and shared afterwards: the program address from the single seed and the
  // Raydium program id, keeping the address and dropping the bump.
  static const Pubkey authority =
      Pubkey::find_program_address({solana::seed_bytes("amm authority")},
                                   program_interfaces::RAYDIUM_PROGRAM_ID)
          .first;
  return authority;
}

pools::token_swap::TradeFees fees_of(const raydium::RaydiumPoolState& state) {
  // Only the pool's own swap fee is charged; the owner fee has a zero numerator over 10,000.
  pools::token_swap::TradeFees fees;
  fees.trade_fee_numerator = state.swap_fee_numerator;
  fees.trade_fee_denominator = state.swap_fee_denominator;
  fees.owner_trade_fee_numerator = 0;
  fees.owner_trade_fee_denominator = 10'000;
  return fees;
}

struct Vault {
  std::uint64_t amount = 0;
  bool frozen = false;
};

Result<Vault> read_vault(const amm::AccountMap& accounts, const Pubkey& key) {
  // An error from get_account_data, such as a missing account, is returned unchanged; data of any
  // length other than a token account's is refused before unpacking.
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, key));
  if (data.size() != solana::TOKEN_ACCOUNT_LEN)
    return std::unexpected(solana::invalid_account_data(fmt::format(
        "vault {} is {} bytes, expected {}", key, data.size(), solana::TOKEN_ACCOUNT_LEN)));
  const auto account = KESTROM_TRY(solana::unpack_token_account(data));
  return Vault{account.amount, account.is_frozen()};
}

// Vault amount plus market holdings, less what the pool withholds.
Result<u128> reserve_of(std::uint64_t vault, std::uint64_t on_market, std::uint64_t withheld) {
  // For example, vault 1,000, on market 500 and withheld 200 give 1,300; a u64 sum that overflows,
  // or a withheld amount above the sum, fails instead of wrapping.
  std::uint64_t total;
  if (__builtin_add_overflow(vault, on_market, &total)) return fail("over u64::MAX");
  if (total < withheld) return fail("less than 0");
  return u128{total - withheld};
}

}  // namespace

Result<SerumMarketKeys> read_serum_market_keys(const json::Value& params) {
  // All six keys are required: a missing field, a non-string value or an unparsable key fails the
  // read. Each closure writes through a reference into this local keys.
  SerumMarketKeys keys;
  auto key_field = [](Pubkey& out) {
    return [&out](const json::Value& v) -> Result<void> {
      out = KESTROM_TRY(Pubkey::parse(KESTROM_TRY(json::as_str(v))));
      return {};
    };
  };
  KESTROM_TRY(json::ObjectReader("struct SerumMarketKeys")
                  .required("serumBids", key_field(keys.serum_bids))
                  .required("serumAsks", key_field(keys.serum_asks))
                  .required("serumEventQueue", key_field(keys.serum_event_queue))
                  .required("serumCoinVaultAccount", key_field(keys.serum_coin_vault_account))
                  .required("serumPcVaultAccount", key_field(keys.serum_pc_vault_account))
                  .required("serumVaultSigner", key_field(keys.serum_vault_signer))
                  .read(params, json::Source::text));
  return keys;
}

Result<raydium::OrderBookTotals> read_raydium_market_state(
    const Pubkey& pool_key, const raydium::RaydiumPoolState& pool_state,
    const SerumMarketKeys& market_keys, const serum::SerumMarketState& market_state,
    const amm::AccountMap& accounts) {
  const auto open_orders = accounts.find(pool_state.open_orders);
  if (open_orders == accounts.end()) return fail("Missing open orders");
  auto totals = KESTROM_TRY(raydium::read_open_orders_totals(open_orders->second.data));
  // When the event queue key equals the pool's own key there is no queue to read, and the
  // open-orders totals are returned as they are.
  if (market_keys.serum_event_queue == pool_key) return totals;

  const auto queue_account = accounts.find(market_keys.serum_event_queue);
  if (queue_account == accounts.end()) return fail("Missing event queue");
  auto view = serum::serum_account_view(market_keys.serum_event_queue, 0,
                                        queue_account->second.data, queue_account->second.owner);
  auto queue = serum::serum_event_queue_load(market_state, view);
  if (!queue) {
    // A queue account too short for its header is malformed; any other refusal means there is
    // no queue of this market to correct the totals with.
    const auto* error = serum::OrderBookError::of(queue.error());
    if (error != nullptr && error->is_code &&
        error->code == serum::OrderBookErrorCode::EventQueueTooSmall)
      return std::unexpected(std::move(queue).error());
    return totals;
  }
  // Fills still waiting in the queue for the pool's open orders account adjust the totals before
  // they are returned.
  KESTROM_TRY(raydium::apply_queued_fills(totals, pool_state.open_orders, *queue));
  return totals;
}

Result<amm::AmmPtr> RaydiumAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                   const amm::AmmContext& /*context*/) {
  // The state is decoded before the params are checked, so bad account data is reported first. The
  // mints and fees are taken from the state here; update later replaces pool_state_ but leaves
  // coin_mint_, pc_mint_, fees_ and fee_pct_ as they are.
  std::unique_ptr<RaydiumAmm> pool(new RaydiumAmm());
  pool->key_ = keyed_account.key;
  pool->pool_state_ = KESTROM_TRY(raydium::decode_raydium_pool_state(keyed_account.account.data));
  if (!keyed_account.params) return fail("Missing SerumMarketKeys");
  pool->market_keys_ = KESTROM_TRY(read_serum_market_keys(*keyed_account.params));
  pool->coin_mint_ = pool->pool_state_.coin_mint;
  pool->pc_mint_ = pool->pool_state_.pc_mint;
  pool->fees_ = fees_of(pool->pool_state_);
  // A fee percentage that cannot be computed is reported as zero.
  pool->fee_pct_ = pools::token_swap::trade_fees_fee_pct(pool->fees_).value_or(math::Decimal());
  return pool;
}

Pubkey RaydiumAmm::program_id() const {
  return program_interfaces::RAYDIUM_PROGRAM_ID;
}

std::vector<Pubkey> RaydiumAmm::get_accounts_to_update() const {
  // update reads exactly these accounts: three always, and the market, open orders and event queue
  // only while the status is order-book.
  std::vector<Pubkey> keys{key_, pool_state_.coin_vault, pool_state_.pc_vault};
  if (pool_state_.status == raydium::STATUS_ORDER_BOOK) {
    keys.push_back(pool_state_.market);
    keys.push_back(pool_state_.open_orders);
    keys.push_back(market_keys_.serum_event_queue);
  }
  return keys;
}

Result<void> RaydiumAmm::update(const amm::AccountMap& accounts) {
  // The pool state is replaced first. If a vault read then fails, the new state stays in place
  // next to the reserves of the previous update.
  pool_state_ = KESTROM_TRY(
      raydium::decode_raydium_pool_state(KESTROM_TRY(get_account_data(accounts, key_))));
  const Vault coin_vault = KESTROM_TRY(read_vault(accounts, pool_state_.coin_vault));
  const Vault pc_vault = KESTROM_TRY(read_vault(accounts, pool_state_.pc_vault));

  raydium::OrderBookTotals on_market;
  if (pool_state_.status == raydium::STATUS_ORDER_BOOK) {
    const auto market = accounts.find(pool_state_.market);
    if (market == accounts.end()) return fail("Missing market state");
    const auto market_state = KESTROM_TRY(serum::serum_market_from_bytes_mut(
        pool_state_.market, market->second.data, market->second.owner));
    auto totals =
        read_raydium_market_state(key_, pool_state_, market_keys_, market_state, accounts);
    // The failure is swallowed, so update still returns success to the caller.
    if (!totals) {
      // Without its market side the pool cannot be valued; it stays unquotable until an update
      // reads that side again.
      reserves_.reset();
      return {};
    }
    on_market = *totals;
  }

  // An overflow or underflow here returns before reserves_ is touched, so the previous reserves
  // are kept.
  const u128 coin =
      KESTROM_TRY(reserve_of(coin_vault.amount, on_market.coin_total, pool_state_.coin_withheld));
  const u128 pc =
      KESTROM_TRY(reserve_of(pc_vault.amount, on_market.pc_total, pool_state_.pc_withheld));
  // A frozen vault empties the reserves while update still succeeds, so quote answers "Missing
  // reserves".
  if (coin_vault.frozen || pc_vault.frozen) {
    reserves_.reset();
  } else {
    reserves_ = std::pair{coin, pc};
  }
  return {};
}

Result<amm::Quote> RaydiumAmm::quote(const amm::QuoteParams& params) const {
  const std::uint64_t status = pool_state_.status;
  // Stored reserves are not enough: any status other than order-book or swap-only is refused.
  if (status != raydium::STATUS_ORDER_BOOK && status != raydium::STATUS_SWAP_ONLY)
    return failf("status not 1 or 6 but {}", status);
  if (!reserves_) return fail("Missing reserves");
  const auto [coin, pc] = *reserves_;
  // Only the coin mint is compared; every other input mint is priced as pc in and coin out.
  const bool coin_to_pc = params.input_mint == coin_mint_;
  const u128 source = coin_to_pc ? coin : pc;
  const u128 destination = coin_to_pc ? pc : coin;

  const auto swapped = params.swap_mode == amm::SwapMode::ExactIn
                           ? raydium::swap_exact_in(fees_, params.amount, source, destination)
                           : raydium::swap_exact_out(fees_, params.amount, source, destination);
  if (!swapped) return std::unexpected(swapped.error());
  amm::Quote quote;
  quote.in_amount = swapped->in_amount;
  quote.out_amount = swapped->out_amount;
  quote.fee_amount = swapped->fee_amount;
  // The fee is charged in the input mint, whatever the swap mode.
  quote.fee_mint = params.input_mint;
  quote.fee_pct = fee_pct_;
  return quote;
}

Result<amm::SwapAndAccountMetas> RaydiumAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Without an order book the program takes the pool's own key in every market position.
  const bool order_book = pool_state_.status == raydium::STATUS_ORDER_BOOK;
  // With an order book each key passes through; without one, for example, serum_bids becomes key_.
  auto market_key = [&](const Pubkey& key) { return order_book ? key : key_; };
  program_interfaces::RaydiumSwapAccounts accounts{
      .token_program = solana::TOKEN_PROGRAM_ID,
      .amm = key_,
      .amm_authority = amm_authority(),
      .amm_open_orders = market_key(pool_state_.open_orders),
      .pool_coin_token_account = pool_state_.coin_vault,
      .pool_pc_token_account = pool_state_.pc_vault,
      .serum_program = market_key(pool_state_.market_program),
      .serum_market = market_key(pool_state_.market),
      .serum_bids = market_key(market_keys_.serum_bids),
      .serum_asks = market_key(market_keys_.serum_asks),
      .serum_event_queue = market_key(market_keys_.serum_event_queue),
      .serum_coin_vault = market_key(market_keys_.serum_coin_vault_account),
      .serum_pc_vault = market_key(market_keys_.serum_pc_vault_account),
      .serum_vault_signer = market_key(market_keys_.serum_vault_signer),
      .source_token_account = params.source_token_account,
      .destination_token_account = params.destination_token_account,
      .token_transfer_authority = params.token_transfer_authority,
  };
  // Swap variant 7 carries no amounts; the accounts are laid out by the shared DEX meta builder.
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<7>(),
      program_interfaces::dex_swap_account_metas(program_interfaces::RAYDIUM_PROGRAM_ID, accounts)};
}

bool RaydiumAmm::has_changing_accounts() const {
  return pool_state_.status == raydium::STATUS_ORDER_BOOK;
}

bool RaydiumAmm::can_quote_exact_out() const {
  // Exact out is offered only in swap-only status, where the market holdings play no part.
  return pool_state_.status == raydium::STATUS_SWAP_ONLY;
}

std::vector<std::pair<Pubkey, std::string>> RaydiumAmm::dependent_programs() const {
  return {{serum::SERUM_PROGRAM_ID, "serum"}};
}

std::size_t RaydiumAmm::swap_accounts_len() const {
  const std::uint64_t status = pool_state_.status;
  // Nine accounts for swap-only or no-order-book status and eighteen for any other status,
  // matching the placeholder keys that get_swap_and_account_metas uses when there is no order
  // book.
  return status == raydium::STATUS_SWAP_ONLY || status == raydium::STATUS_NO_ORDER_BOOK ? 9 : 18;
}

}  // namespace kestrom::core
