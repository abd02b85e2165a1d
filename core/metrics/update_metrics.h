#pragma once
// Timings of applying account updates: five histograms, observed by the update pass and the
// streamed-update loop.

#include <array>
#include <chrono>
#include <memory>

namespace prometheus {
class Registry;
}  // namespace prometheus

namespace kestrom::metrics {

// The upper bounds (seconds) of every wait-time histogram of the engine.
inline constexpr std::array<double, 11> WAIT_TIME_BUCKETS = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                             0.5,   1,    2.5,   5,    10};

class GeyserUpdateMetrics {
 public:
  // Registers the five histograms in `registry` (the same families again when already there).
  explicit GeyserUpdateMetrics(prometheus::Registry& registry);
  ~GeyserUpdateMetrics();
  GeyserUpdateMetrics(const GeyserUpdateMetrics&) = delete;
  GeyserUpdateMetrics& operator=(const GeyserUpdateMetrics&) = delete;

  // Each observes elapsed seconds.
  void observe_unique_amm_keys_search(std::chrono::duration<double> elapsed);
  void observe_amm_update(std::chrono::duration<double> elapsed);
  void observe_amm_update_loop(std::chrono::duration<double> elapsed);
  void observe_key_to_account_map_read_lock_wait(std::chrono::duration<double> elapsed);
  // Observes the tick's wait as given (the loop reports milliseconds).
  void observe_account_updates_tick(double value);

 private:
  struct Histograms;
  std::unique_ptr<Histograms> histograms_;
};

// The account-update metrics registered in the process registry.
std::shared_ptr<GeyserUpdateMetrics> new_geyser_update_metrics();

}  // namespace kestrom::metrics
