#pragma once
// The quote job: one route search on a thread of the quote pool. The job owns its request and
// shared handles to the router's state, keeps the count of running quote jobs the health check
// reads, forces out the exchanges a pair must not use, and prefers a simpler route that is
// nearly as good when the request asks for one.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/amm_metadata.h"
#include "core/price_tracker.h"
#include "core/quoters/quote_inputs.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/records.h"
#include "core/route/market_information.h"
#include "core/route/token_route_segments.h"
#include "core/router/router.h"
#include "math/decimal.h"

namespace kestrom::core {

// A simpler route replaces the best one when it is within this many basis points of it.
inline constexpr std::uint16_t SIMPLER_ROUTE_BPS = 10;

// Runs one quote with the dispatcher's arguments; tests substitute their own.
using QuoteDispatcher =
    std::function<Result<QuoteResponse>(const QuoteRequest&, QuoteAlgorithm, const QuoteInputs&)>;

struct QuoteJob {
  QuoteRequest request;
  std::chrono::steady_clock::time_point queued_at;
  std::shared_ptr<std::atomic<std::uint64_t>> running_quote_count;
  // Told when the job starts and ends; may be null.
  std::shared_ptr<metrics::ThreadPoolMetrics> thread_pool_metrics;
  std::shared_ptr<const TokenRouteSegments> token_route_segments;
  std::shared_ptr<const AmmKeyToAmmMap> amm_key_to_amm_map;
  std::shared_ptr<const AmmMetadataMap> amm_key_to_amm_metadata_map;
  std::shared_ptr<const MarketInformationStore> route_search_maps;
  PubkeySet intermediate_tokens;
  PairPriceImpactCalculator price_impact_calculator;
  std::optional<math::Decimal> request_swap_usd_value;
  bool is_stable_pair = false;
  QuoteAlgorithm quote_algorithm = QuoteAlgorithm::BellmanFord;
  // Hands the result over once; false when the requester is gone. A job that ends without
  // calling it leaves the requester with a closed channel.
  std::function<bool(Result<QuoteResponse>)> reply;
  // True once the requester is gone (its request cancelled); may be empty. A job that finds it
  // true when a pool thread takes it is dropped without running.
  std::function<bool()> abandoned;
};

// The labels a quote leaves out: "Lifinity V2" for a stable pair, "OpenBook V2" above 499 bps
// of slippage.
std::vector<std::string_view> quote_exclusions(bool is_stable_pair, std::uint16_t slippage_bps);

// Runs the job: marks it started and counts it as running, quotes (with the exclusions and the
// simpler-route preference), marks it finished, lowers the count and then replies. The count is
// lowered on every path; a dispatcher that throws ends the job without a reply. A job whose
// requester is already gone is only marked dropped: no quote, no running count, no reply.
void quote_task(QuoteJob job, const QuoteDispatcher& dispatch);
void quote_task(QuoteJob job);

// A fixed set of threads for quote jobs. Destruction waits for the posted jobs and joins the
// threads, so nothing a job references may be destroyed before the pool.
class QuotePool {
 public:
  explicit QuotePool(std::size_t thread_count);
  ~QuotePool();
  QuotePool(const QuotePool&) = delete;
  QuotePool& operator=(const QuotePool&) = delete;

  void post(std::function<void()> job);
  std::size_t thread_count() const { return thread_count_; }
  // Waits until every posted job has run; no job may be posted afterwards.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t thread_count_;
};

}  // namespace kestrom::core
