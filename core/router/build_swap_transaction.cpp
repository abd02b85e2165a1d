/*
 * Turns a quote into ready-to-sign swap parts, either one build or one per quoted plan. The checks
 * that need no node come first: the quote count, the program authority id and the priority choice.
 * After them come the inputs every plan shares. The token categories are fetched, then the first
 * plan's lookup tables, the slippage range and the blockhash together, then the real-time slippage
 * answer, a token ledger and the build state. Each quote then gets its own tables and its own
 * instruction assembly. The router copy passed by value keeps every map the build state points
 * into alive until the last assembly ends.
 */
#include "core/router/build_swap_transaction.h"

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "aggregator/deployment.h"
#include "base/async_rw_lock.h"
#include "core/router/address_lookup_table_cache.h"
#include "core/router_error.h"
#include "core/slippage/dynamic_slippage_range_picker.h"
#include "core/slippage/token_category_lookups.h"
#include "core/swap_transaction/qwex_client.h"
#include "protos/qwex.pb.h"
#include "solana/rpc/stub_rpc_sender.h"

// g++ 12: false positives on coroutine frames: -Wmismatched-new-delete, and
// -Wmaybe-uninitialized on a result variant moved out of the frame.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace kestrom::core {

namespace asio = boost::asio;

namespace {

// Distinct pool keys of the plan in order of first appearance; steps through pools A, B, A give
// [A, B].
std::vector<Pubkey> pool_keys_of(const QuoteResponse& quote) {
  std::vector<Pubkey> keys;
  for (const RoutePlanStep& step : quote.route_plan) {
    if (std::find(keys.begin(), keys.end(), step.swap_info.amm_key) == keys.end()) {
      keys.push_back(step.swap_info.amm_key);
    }
  }
  return keys;
}

// Without a cache the build goes on with no tables; with one, the cache is read under its shared
// lock.
asio::awaitable<std::vector<solana::AddressLookupTableAccount>> lookup_tables_for(
    const Router& router, std::vector<Pubkey> pool_keys) {
  if (!router.address_lookup_table_cache)
    co_return std::vector<solana::AddressLookupTableAccount>{};
  auto cache = co_await router.address_lookup_table_cache->read();
  co_return cache->get_address_lookup_table_accounts(pool_keys);
}

// A range with no amplification ratio of its own, as in the no-picker case below, keeps this
// default ratio.
struct PickedRange {
  CategorySlippageRange range;
  math::Decimal amplification_ratio = math::Decimal::literal(20, 1);
};

// Only when the request asks for dynamic slippage.
asio::awaitable<std::optional<PickedRange>> slippage_range_for(const Router& router, bool wanted,
                                                               Pubkey input_mint,
                                                               Pubkey output_mint) {
  // A request without dynamic slippage gets no range, so no dynamic slippage input is built later.
  if (!wanted) co_return std::nullopt;
  if (!router.dynamic_slippage_range_picker) {
    co_return PickedRange{{"default", DEFAULT_SLIPPAGE_RANGE}};
  }
  auto data = co_await router.dynamic_slippage_range_picker->slippage_ranges.read();
  co_return PickedRange{pick_slippage_range(*data, input_mint, output_mint),
                        data->amplification_ratio};
}

// Fails with "Missing latest blockhash" when either the provider or its map is absent; the expiry
// in slots goes on unchanged.
asio::awaitable<Result<BlockhashWithMetadata>> blockhash_for(const Router& router,
                                                             std::optional<std::uint8_t> expiry) {
  if (!router.blockhash_provider || !router.blockhash_provider->map) {
    co_return fail("Missing latest blockhash");
  }
  co_return co_await get_blockhash_with_metadata(*router.blockhash_provider->map, expiry);
}

// Both categories are "default" without a picker; otherwise each mint is looked up under the
// intermediate-tokens read lock.
asio::awaitable<std::pair<std::string, std::string>> category_names(const Router& router,
                                                                    Pubkey input_mint,
                                                                    Pubkey output_mint) {
  if (!router.dynamic_slippage_range_picker)
    co_return std::pair<std::string, std::string>{"default", "default"};
  auto data = co_await router.dynamic_slippage_range_picker->intermediate_tokens.read();
  co_return std::pair<std::string, std::string>{std::string(category_of_mint(*data, input_mint)),
                                                std::string(category_of_mint(*data, output_mint))};
}

// The user-account fetch goes to the stub client when it is skipped, while the fee estimate and
// the simulation keep using the router's client.
SwapBuildState build_state(const Router& router, bool skip_user_accounts_rpc_calls) {
  SwapBuildState state;
  state.rpc_client = router.rpc_client;
  state.user_accounts_client =
      skip_user_accounts_rpc_calls ? solana::rpc::stub_rpc_client() : router.rpc_client;
  // An aliasing pointer that shares ownership of the whole map holder while pointing at its inner
  // map.
  state.amm_map =
      std::shared_ptr<const AmmMap>(router.amm_key_to_amm_map, &router.amm_key_to_amm_map->map);
  state.amm_metadata_map = router.amm_key_to_amm_metadata_map;
  state.mint_repository = router.mint_repository;
  // Borrowed from the caller's router copy, which outlives the assembly.
  state.referral_token_accounts = std::shared_ptr<const MintAccountMap>(
      std::shared_ptr<void>(), &router.referral_token_accounts);
  state.enable_external_amm_loading = router.enable_external_amm_loading;
  state.clock_ref = router.clock_ref;
  return state;
}

// With a list, the whole vector is index 1; otherwise index 0 holds the front. The front exists
// because a success has one result per quote and an empty quote list fails earlier.
Result<SwapBuildResult> build_result(Result<std::vector<SwapTransactionParts>> built, bool list) {
  if (!built) return fail(std::move(built).error());
  if (list) return SwapBuildResult(std::in_place_index<1>, std::move(*built));
  return SwapBuildResult(std::in_place_index<0>, std::move(built->front()));
}

}  // namespace

// A requested id of 8 or more is refused even when the private range is asked for. Only a draw can
// land in 8 to 15.
Result<std::uint8_t> check_program_authority_id(bool private_authority_range,
                                                std::optional<std::uint8_t> program_authority_id) {
  if (program_authority_id) {
    if (*program_authority_id >= PUBLIC_PROGRAM_AUTHORITY_ID_COUNT) {
      return fail(RouterError(RouterError::NotSupported{
          "The program authority id must be within the public program id range [0;7]"}));
    }
    return *program_authority_id;
  }
  const std::uint8_t low = private_authority_range ? PUBLIC_PROGRAM_AUTHORITY_ID_COUNT : 0;
  // A draw over eight ids from `low`, which is 0 for the public range or 8 for the private one.
  return aggregator::random_u8_in_range(low, low + PUBLIC_PROGRAM_AUTHORITY_ID_COUNT);
}

// The first entry is the quote untouched. Every other field of a copy, including the mints,
// slippage and the list of other plans itself, stays the quote's.
std::vector<QuoteResponse> quoted_routes(const QuoteResponse& quote) {
  std::vector<QuoteResponse> out{quote};
  if (!quote.other_route_plans) return out;
  for (const OtherQuoteAmount& other : *quote.other_route_plans) {
    QuoteResponse route = quote;
    route.in_amount = other.in_amount;
    route.out_amount = other.out_amount;
    route.other_amount_threshold = other.other_amount_threshold;
    route.platform_fee = other.platform_fee;
    route.route_plan = other.route_plan;
    out.push_back(std::move(route));
  }
  return out;
}

asio::awaitable<Result<std::vector<SwapTransactionParts>>> build_swap_transaction(
    Router router, Pubkey user, std::vector<QuoteResponse> quotes, TransactionConfig options,
    SwapBuildSwitches switches) {
  using namespace asio::experimental::awaitable_operators;
  // `best` refers into `quotes`, which the loop below moves from, so it is read only before the
  // loop.
  if (quotes.empty()) co_return fail("No quote to build a swap for");
  const QuoteResponse& best = quotes.front();

  // Checked before any awaited lookup, so a refused id never causes a node request.
  Result<std::uint8_t> program_authority_id =
      check_program_authority_id(switches.private_authority_range, options.program_authority_id);
  if (!program_authority_id) co_return fail(std::move(program_authority_id).error());

  auto [input_category, output_category] =
      co_await category_names(router, best.input_mint, best.output_mint);

  // The first plan's lookup tables, the slippage range and the blockhash together.
  auto [first_tables, picked_range, blockhash] =
      co_await (lookup_tables_for(router, pool_keys_of(best)) &&
                slippage_range_for(router, options.dynamic_slippage.has_value(), best.input_mint,
                                   best.output_mint) &&
                blockhash_for(router, options.blockhash_slots_to_expiry));
  // Of the three joined lookups only the blockhash can fail; the tables and the range come back
  // without an error.
  if (!blockhash) co_return fail(std::move(blockhash).error());

  // Both an internal caller and a configured service are needed; dynamic slippage is not required.
  const bool ask_qwex = switches.internal_caller && router.qwex_url.has_value();

  // Fails when both a compute-unit price and a prioritization fee are given.
  Result<PrioritizationRequest> prioritization = normalize_prioritization_request(
      options.compute_unit_price_micro_lamports, options.prioritization_fee_lamports);
  if (!prioritization) co_return fail(std::move(prioritization).error());

  std::optional<Pubkey> token_ledger;
  // Picked once, so every quoted plan uses the same ledger.
  if (options.use_token_ledger) token_ledger = aggregator::random_pick();

  const SwapBuildState state = build_state(router, options.skip_user_accounts_rpc_calls);

  std::shared_ptr<const qwex::GetSlippageResponse> qwex_answer;
  // When the call gives no answer, `qwex_answer` stays empty and the build goes on without it.
  if (ask_qwex) {
    if (auto answer =
            co_await qwex_get_slippage(router.qwex_url, best.input_mint, best.output_mint)) {
      qwex_answer = std::make_shared<const qwex::GetSlippageResponse>(std::move(*answer));
    }
  }

  std::optional<DynamicSlippageInput> dynamic_slippage;
  // `picked_range` is set whenever dynamic slippage is requested, so this holds exactly for such
  // requests. The one context is shared by every plan.
  if (options.dynamic_slippage && picked_range) {
    DynamicSlippageContext context;
    context.category_name = picked_range->range.name;
    context.range = picked_range->range.range;
    context.input_category = input_category;
    context.output_category = output_category;
    context.settings = *options.dynamic_slippage;
    context.amplification_ratio = picked_range->amplification_ratio;
    dynamic_slippage = DynamicSlippageInput{std::move(context), qwex_answer};
  }

  std::vector<SwapTransactionParts> out;
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    std::vector<solana::AddressLookupTableAccount> tables;
    // The first plan reuses the tables fetched alongside the blockhash; later plans fetch theirs
    // one by one.
    if (i == 0) {
      tables = std::move(first_tables);
    } else {
      tables = co_await lookup_tables_for(router, pool_keys_of(quotes[i]));
    }
    // `tables` is copied into the input because the same tables are also stored in the result
    // below.
    SwapInstructionsInput input{.user = user,
                                .quote = std::move(quotes[i]),
                                .options = options,
                                .program_authority_id = *program_authority_id,
                                .token_ledger = token_ledger,
                                .lookup_tables = tables,
                                .prioritization = *prioritization,
                                .dynamic_slippage = dynamic_slippage,
                                .diagnose_failing_pool = switches.internal_caller};
    Result<SwapInstructionsWithMetadata> built =
        co_await build_swap_instructions(state, std::move(input));
    // The first failing plan returns its error and drops the plans already built.
    if (!built) co_return fail(std::move(built).error());
    // Every plan carries the one blockhash fetched above.
    out.push_back(SwapTransactionParts{std::move(*built), std::move(tables), *blockhash});
  }
  co_return out;
}

asio::awaitable<Result<SwapBuildResult>> build_swap_transaction_with_metadata(
    Router router, Pubkey user, QuoteResponse quote, TransactionConfig options,
    SwapBuildSwitches switches) {
  // Without the switch the other plans of the quote are ignored and only its own plan is built.
  std::vector<QuoteResponse> quotes =
      switches.all_quoted_routes ? quoted_routes(quote) : std::vector<QuoteResponse>{quote};
  Result<std::vector<SwapTransactionParts>> built = co_await build_swap_transaction(
      std::move(router), user, std::move(quotes), std::move(options), switches);
  co_return build_result(std::move(built), switches.all_quoted_routes);
}

}  // namespace kestrom::core
