/*
 * Runs one quote job on a pool thread. A job whose requester is gone is dropped. Otherwise the job
 * is counted as running, quoted with the labels its pair and slippage exclude, and may swap in a
 * simpler route; the count is lowered before the reply. QuotePool wraps a boost::asio thread pool,
 * and its thread count is what the health check compares with the running count.
 */
#include "core/router/quote_task.h"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/log.h"
#include "core/dispatch/quote_dispatch.h"
#include "core/metrics/thread_pool_metrics.h"
#include "core/route/route_map.h"

namespace kestrom::core {

std::vector<std::string_view> quote_exclusions(bool is_stable_pair, std::uint16_t slippage_bps) {
  std::vector<std::string_view> labels;
  labels.reserve(2);
  if (is_stable_pair) labels.push_back("Lifinity V2");
  // The cut-off is strict: 499 bps keeps the label and 500 excludes it.
  if (slippage_bps > 499) labels.push_back("OpenBook V2");
  return labels;
}

namespace {

Result<QuoteResponse> run_quote(QuoteJob& job, const QuoteDispatcher& dispatch) {
  const auto labels = quote_exclusions(job.is_stable_pair, job.request.slippage_bps);
  // With no labels the request's dex selection is left exactly as given.
  if (!labels.empty()) exclude_labels(job.request, labels);

  QuoteInputs inputs;
  inputs.token_route_segments = job.token_route_segments.get();
  inputs.amm_key_to_amm_map = &job.amm_key_to_amm_map->map;
  inputs.intermediate_tokens = &job.intermediate_tokens;
  inputs.amm_key_to_amm_metadata_map = job.amm_key_to_amm_metadata_map.get();
  inputs.price_calculator = &job.price_impact_calculator;
  inputs.swap_usd_value = job.request_swap_usd_value;
  inputs.market_information_store = job.route_search_maps.get();
  // An unset flag counts as false.
  inputs.use_incurred_slippage = job.request.use_incurred_slippage_for_quoting.value_or(false);

  auto result = dispatch(job.request, job.quote_algorithm, inputs);
  // A second search with SimpleBellmanFord runs only when the request asks for it, the first
  // search succeeded, and its plan is complex.
  if (job.request.prefer_simple_routing.value_or(false) && result &&
      is_complex_plan(result->route_plan)) {
    auto simple = dispatch(job.request, QuoteAlgorithm::SimpleBellmanFord, inputs);
    if (simple) {
      auto within = is_within_bps(*result, *simple, SIMPLER_ROUTE_BPS);
      // Either a failed comparison or one that is not within the limit keeps the best route.
      if (within && *within) {
        simple->simpler_route_used = true;
        result = std::move(simple);
      }
    }
  }
  return result;
}

}  // namespace

void quote_task(QuoteJob job, const QuoteDispatcher& dispatch) {
  if (job.abandoned && job.abandoned()) {
    // Nobody waits for this quote any more: a cancelled request costs no route search.
    if (job.thread_pool_metrics) job.thread_pool_metrics->on_task_dropped();
    return;
  }
  if (job.thread_pool_metrics) job.thread_pool_metrics->on_task_started(job.queued_at);
  // The count rises only after the abandoned check, so dropped jobs never count toward a full
  // pool.
  job.running_quote_count->fetch_add(1);
  std::optional<Result<QuoteResponse>> result;
  try {
    // If the dispatcher throws, `result` stays empty, which the check after the decrement turns
    // into no reply.
    result.emplace(run_quote(job, dispatch));
  } catch (...) {
    // The requester sees a closed channel; the count must still come down.
  }
  if (job.thread_pool_metrics) job.thread_pool_metrics->on_task_finished();
  // The decrement comes before the reply, so anyone woken by the reply already sees this job as no
  // longer running.
  job.running_quote_count->fetch_sub(1);
  if (!result) return;
  if (!job.reply || !job.reply(std::move(*result))) {
    KLOG_DEBUG(ROUTER_LOG_TARGET, "Quote response result could not be sent");
  }
}

void quote_task(QuoteJob job) {
  // The function-local static is built once, on the first call, and then shared by every later
  // job.
  static const QuoteDispatcher dispatcher =
      [](const QuoteRequest& request, QuoteAlgorithm algorithm, const QuoteInputs& inputs) {
        return dispatch_quote(request, algorithm, inputs);
      };
  quote_task(std::move(job), dispatcher);
}

struct QuotePool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  boost::asio::thread_pool pool;
};

QuotePool::QuotePool(std::size_t thread_count)
    : impl_(std::make_unique<Impl>(thread_count == 0 ? 1 : thread_count)),
      thread_count_(thread_count == 0 ? 1 : thread_count) {}

QuotePool::~QuotePool() {
  // Joining in the destructor makes destruction wait for every posted job to finish.
  join();
}

void QuotePool::post(std::function<void()> job) {
  boost::asio::post(impl_->pool, std::move(job));
}

void QuotePool::join() {
  impl_->pool.join();
}

}  // namespace kestrom::core
