/*
 * Five wait-time histograms share the WAIT_TIME_BUCKETS bounds and are registered in the
 * constructor through one helper. Pointers to their children sit in a heap-allocated Histograms.
 * Each observe method forwards one value to its histogram: durations as seconds, the tick value
 * unchanged.
 */
#include "core/metrics/update_metrics.h"

#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include "core/metrics/process_registry.h"

namespace kestrom::metrics {

struct GeyserUpdateMetrics::Histograms {
  prometheus::Histogram* unique_amm_keys_search = nullptr;
  prometheus::Histogram* amm_update = nullptr;
  prometheus::Histogram* amm_update_loop = nullptr;
  prometheus::Histogram* read_lock_wait = nullptr;
  prometheus::Histogram* updates_tick = nullptr;
};

namespace {

// Registers the family and adds its single unlabeled child, copying the eleven bounds into the
// boundary vector; the registry owns the child.
prometheus::Histogram* histogram(prometheus::Registry& registry, const char* name,
                                 const char* help) {
  return &prometheus::BuildHistogram().Name(name).Help(help).Register(registry).Add(
      {},
      prometheus::Histogram::BucketBoundaries(WAIT_TIME_BUCKETS.begin(), WAIT_TIME_BUCKETS.end()));
}

}  // namespace

GeyserUpdateMetrics::GeyserUpdateMetrics(prometheus::Registry& registry)
    : histograms_(std::make_unique<Histograms>()) {
  histograms_->unique_amm_keys_search =
      histogram(registry, "unique_amm_keys_search_wait_time_seconds",
                "Time spent filtering for unique amm keys");
  histograms_->amm_update =
      histogram(registry, "amm_update_wait_time_seconds", "Time spent handling amm updates");
  histograms_->amm_update_loop = histogram(registry, "amm_update_loop_wait_time_seconds",
                                           "Time spent handling in the amm update loop");
  histograms_->read_lock_wait =
      histogram(registry, "key_to_account_map_read_lock_acquired_wait_time_seconds",
                "Time spent waiting for the read lock of key_to_account_map");
  histograms_->updates_tick =
      histogram(registry, "get_buffered_key_to_account_updates_tick_time_milliseconds",
                "Time spent waiting for account updates interval tick");
}

GeyserUpdateMetrics::~GeyserUpdateMetrics() = default;

void GeyserUpdateMetrics::observe_unique_amm_keys_search(std::chrono::duration<double> elapsed) {
  // count() of a double-seconds duration is seconds, so 3 ms is observed as 0.003, within the
  // 0.005 bucket.
  histograms_->unique_amm_keys_search->Observe(elapsed.count());
}
void GeyserUpdateMetrics::observe_amm_update(std::chrono::duration<double> elapsed) {
  histograms_->amm_update->Observe(elapsed.count());
}
void GeyserUpdateMetrics::observe_amm_update_loop(std::chrono::duration<double> elapsed) {
  histograms_->amm_update_loop->Observe(elapsed.count());
}
void GeyserUpdateMetrics::observe_key_to_account_map_read_lock_wait(
    std::chrono::duration<double> elapsed) {
  histograms_->read_lock_wait->Observe(elapsed.count());
}
void GeyserUpdateMetrics::observe_account_updates_tick(double value) {
  // No conversion is done: a caller reporting 20 milliseconds passes 20.0, which is above the last
  // bound 10 and counted only in +Inf.
  histograms_->updates_tick->Observe(value);
}

std::shared_ptr<GeyserUpdateMetrics> new_geyser_update_metrics() {
  // Constructed against the process registry, so repeated calls share the same families.
  return std::make_shared<GeyserUpdateMetrics>(process_metrics_registry());
}

}  // namespace kestrom::metrics
