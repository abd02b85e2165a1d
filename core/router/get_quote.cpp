#include "core/router/get_quote.h"

#include <chrono>
#include <memory>
#include <utility>

#include "base/async_rw_lock.h"
#include "base/duration_text.h"
#include "base/log.h"
#include "base/one_shot.h"
#include "core/dispatch/quote_dispatch.h"
#include "core/metrics/thread_pool_metrics.h"
#include "core/price_tracker.h"
#include "core/router/health.h"
#include "core/slippage/dynamic_slippage_range_picker.h"
#include "core/slippage/token_category_lookups.h"

// g++ 12 takes the coroutine frames' own operator new and delete, inlined here, for a mismatched
// pair (a false positive of -Wmismatched-new-delete on coroutines with by-value parameters).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::core {

namespace {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

// The dollar value of a quoted amount, worked out on the side of the pair's leading mint, else
// the request amount's value.
std::optional<math::Decimal> completed_swap_usd_value(
    const PairPriceImpactCalculator& calculator, SwapMode swap_mode, bool output_is_base,
    std::uint64_t in_amount, std::uint64_t out_amount,
    const std::optional<math::Decimal>& request_swap_usd_value) {
  std::optional<math::Decimal> value;
  if (swap_mode == SwapMode::ExactIn && output_is_base) {
    value = swap_usd_value(calculator, out_amount, false);
  } else if (swap_mode == SwapMode::ExactOut && !output_is_base) {
    value = swap_usd_value(calculator, in_amount, true);
  }
  return value ? value : request_swap_usd_value;
}

}  // namespace

asio::awaitable<Result<QuoteResponse>> get_quote(const Router& router, QuoteRequest request) {
  static const QuoteDispatcher dispatcher =
      [](const QuoteRequest& request, QuoteAlgorithm algorithm, const QuoteInputs& inputs) {
        return dispatch_quote(request, algorithm, inputs);
      };
  co_return co_await get_quote(router, std::move(request), dispatcher);
}

asio::awaitable<Result<QuoteResponse>> get_quote(const Router& router, QuoteRequest request,
                                                 QuoteDispatcher dispatch) {
  const auto start = SteadyClock::now();
  if (auto tradable = check_tokens_tradable(*router.token_route_segments, request); !tradable) {
    co_return std::unexpected(std::move(tradable.error()));
  }
  auto calculator =
      pair_price_impact_calculator(*router.price_tracker, request.input_mint, request.output_mint);
  if (!calculator) {
    co_return fail("Failed to get pair price impact calculator due to missing token decimals");
  }
  const std::optional<math::Decimal> request_swap_usd_value =
      swap_usd_value(*calculator, request.amount, request.swap_mode == SwapMode::ExactIn);
  auto algorithm =
      resolve_quote_type(request, request_swap_usd_value, *router.token_route_segments);
  if (!algorithm) co_return std::unexpected(std::move(algorithm.error()));

  auto [reply_sender, reply] = OneShot<Result<QuoteResponse>>::create();
  QuoteJob job;
  job.queued_at = SteadyClock::now();
  job.running_quote_count = router.running_quote_count;
  job.token_route_segments = router.token_route_segments;
  job.amm_key_to_amm_map = router.amm_key_to_amm_map;
  job.amm_key_to_amm_metadata_map = router.amm_key_to_amm_metadata_map;
  job.route_search_maps = router.route_search_maps;
  job.price_impact_calculator = *calculator;
  job.request_swap_usd_value = request_swap_usd_value;
  job.quote_algorithm = *algorithm;
  job.thread_pool_metrics = router.thread_pool_metrics;

  bool output_is_base = false;
  {
    auto categories = co_await router.dynamic_slippage_range_picker->intermediate_tokens.read();
    output_is_base =
        pick_base_mint(*categories, request.input_mint, request.output_mint) == request.output_mint;
    job.is_stable_pair = is_stable_pair(*categories, request.input_mint, request.output_mint);
    job.intermediate_tokens =
        intermediate_tokens_for_pair(*categories, request.input_mint, request.output_mint,
                                     request.token_category_based_intermediate_tokens);
  }
  const SwapMode swap_mode = request.swap_mode;
  job.request = std::move(request);
  // Shared, as the job's reply must be copyable; the last copy to go closes an unsent reply.
  auto sender = std::make_shared<OneShot<Result<QuoteResponse>>::Sender>(std::move(reply_sender));
  // A cancelled request ends this coroutine and with it the receiver: its job, if not yet
  // started, is then dropped.
  job.abandoned = [sender] { return sender->receiver_gone(); };
  job.reply = [sender = std::move(sender)](Result<QuoteResponse> result) {
    return sender->send(std::move(result));
  };

  // Counted as waiting only now: a request cancelled in the wait above never reaches the pool.
  if (job.thread_pool_metrics) job.thread_pool_metrics->on_task_queued();
  router.thread_pool->post([job = std::move(job), dispatch = std::move(dispatch)]() mutable {
    quote_task(std::move(job), dispatch);
  });
  router.last_quote_unix_timestamp->store(unix_timestamp_now());

  auto answer = co_await reply.receive();
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const auto elapsed = SteadyClock::now() - start;
  KLOG_DEBUG(ROUTER_LOG_TARGET, "get_quote elapsed: {}", duration_text(elapsed));
  if (!*answer) co_return std::unexpected(std::move(answer->error()));

  QuoteResponse response = std::move(**answer);
  response.context_slot = router.amm_key_to_amm_map->context_slot();
  response.time_taken = std::chrono::duration<double>(elapsed).count();
  response.swap_usd_value =
      completed_swap_usd_value(*calculator, swap_mode, output_is_base, response.in_amount,
                               response.out_amount, request_swap_usd_value);
  if (response.other_route_plans) {
    for (OtherQuoteAmount& other : *response.other_route_plans) {
      other.swap_usd_value =
          completed_swap_usd_value(*calculator, swap_mode, output_is_base, other.in_amount,
                                   other.out_amount, request_swap_usd_value);
    }
  }
  co_return response;
}

asio::awaitable<Result<MultipleOutputMintsQuotes>> get_quote_multiple_output_mints(
    const Router& router, QuoteMultipleOutputMintsRequest request) {
  const auto queued_at = SteadyClock::now();
  // The keys serve only to pick the per-mint intermediate tokens of a short list (below); a long
  // one is checked by the search itself.
  std::vector<Pubkey> output_mints;
  if (request.output_mints && request.output_mints->size() < OUTPUT_MINTS_LIST_LIMIT) {
    output_mints.reserve(request.output_mints->size());
    for (const std::string& text : *request.output_mints) {
      auto mint = Pubkey::from_base58(text);
      if (!mint) co_return std::unexpected(std::move(mint.error()));
      output_mints.push_back(*mint);
    }
  }
  const auto metrics = router.thread_pool_metrics;

  auto intermediate = std::make_shared<OutputMintsIntermediateTokens>();
  {
    // Per-mint sets serve only the per-mint search of a short list: a long one is searched graph
    // wide, and a set for each of its mints would take memory in proportion to the list.
    auto categories = co_await router.dynamic_slippage_range_picker->intermediate_tokens.read();
    *intermediate =
        intermediate_tokens_for_output_mints(*categories, request.input_mint, output_mints,
                                             request.token_category_based_intermediate_tokens);
  }

  auto [reply_sender, reply] = OneShot<Result<MultipleOutputMintsQuotes>>::create();
  auto sender =
      std::make_shared<OneShot<Result<MultipleOutputMintsQuotes>>::Sender>(std::move(reply_sender));
  if (metrics) metrics->on_task_queued();
  router.thread_pool->post([sender = std::move(sender), request = std::move(request), intermediate,
                            metrics, queued_at, segments = router.token_route_segments,
                            amms = router.amm_key_to_amm_map,
                            metadata = router.amm_key_to_amm_metadata_map,
                            texts = router.quote_multiple_context]() mutable {
    // The request was cancelled while the job waited: drop it, as quote_task does.
    if (sender->receiver_gone()) {
      if (metrics) metrics->on_task_dropped();
      return;
    }
    if (metrics) metrics->on_task_started(queued_at);
    QuoteMultipleOutputMintsInputs inputs;
    inputs.token_route_segments = segments.get();
    inputs.amm_key_to_amm_map = &amms->map;
    inputs.amm_key_to_amm_metadata_map = metadata.get();
    inputs.intermediate_tokens = &intermediate->intermediate_tokens;
    inputs.output_mint_intermediate_tokens = &intermediate->by_output_mint;
    inputs.mint_text_cache = texts.get();
    inputs.context_slot = amms->context_slot();
    std::optional<Result<MultipleOutputMintsQuotes>> result;
    try {
      result.emplace(quote_multiple_output_mints(request, inputs));
    } catch (...) {
      // The requester sees a closed channel.
    }
    if (result && !sender->send(std::move(*result))) {
      KLOG_DEBUG(ROUTER_LOG_TARGET,
                 "Quote multiple output mints response result could not be sent");
    }
    if (metrics) metrics->on_task_finished();
  });
  auto answer = co_await reply.receive();
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(*answer);
}

}  // namespace kestrom::core
