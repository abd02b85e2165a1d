/*
 * Records request metrics by method and endpoint and renders them, together with the process
 * registry, as Prometheus text. started raises an endpoint's pending gauge. finished lowers it,
 * counts the request under its status, and observes the duration into a bucket histogram and the
 * body size into a windowed summary. Endpoint series are found through a lock-free index that is
 * filled under a mutex on first use, and status series through lock-free slots filled under a
 * per-endpoint lock. render walks every series under those locks, adds hand-built histogram and
 * summary families to the registry's own, and serializes them all.
 */
#include "swap-api/server/metrics.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/text_serializer.h>

#include "swap-api/server/bucket_histogram.h"
#include "swap-api/server/windowed_summary.h"

namespace kestrom::api {

using metrics::render_registry;

namespace {

constexpr std::string_view DURATION_NAME = "http_requests_duration_seconds";
constexpr std::string_view DURATION_HELP = "Request durations in seconds";
// Ascending bucket upper bounds, in seconds, that each status's duration histogram is built with.
const std::vector<double> DURATION_BOUNDS{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                          0.5,   1.0,  2.5,   5.0,  10.0};
constexpr std::string_view BODY_SIZE_NAME = "http_response_body_size_bytes";
constexpr std::string_view BODY_SIZE_HELP = "Answer body sizes in bytes";
const std::vector<double> BODY_SIZE_QUANTILES{0.0, 0.5, 0.9, 0.95, 0.99, 0.999, 1.0};

// Statuses below this have a slot each in their endpoint's series; larger ones (not sent by
// this server) share a locked map.
constexpr unsigned STATUS_SLOTS = 600;

}  // namespace

// The series of one method and endpoint, and of each status answered there.
struct RequestMetrics::EndpointSeries {
  // Holds a reference to the counter in requests_'s family rather than owning it.
  struct StatusSeries {
    explicit StatusSeries(prometheus::Counter& requests)
        : requests(requests), duration(DURATION_BOUNDS) {}
    prometheus::Counter& requests;
    BucketHistogram duration;
  };

  EndpointSeries(std::string method, std::string endpoint, prometheus::Gauge& in_flight)
      : method(std::move(method)),
        endpoint(std::move(endpoint)),
        in_flight(in_flight),
        body_size(BODY_SIZE_QUANTILES) {}

  const std::string method;
  const std::string endpoint;
  prometheus::Gauge& in_flight;
  WindowedSummary body_size;
  // A slot stays null until that status is first counted here. It is then set once, under
  // status_mutex, and read without the lock after that.
  std::array<std::atomic<StatusSeries*>, STATUS_SLOTS> by_status{};
  std::mutex status_mutex;  // making a status's series; the statuses past the slots
  // Owns every status series, both those that also have a slot and those at 600 or above. render
  // iterates it, so statuses come out in ascending order.
  std::map<unsigned, std::unique_ptr<StatusSeries>> statuses;
};

// Endpoint series by method and endpoint: an open-addressed table of pointers that requests
// read without locks, filled under a mutex on a series' first request. Series are never
// removed. Past the table's fill limit (far more series than this server's routes and methods
// make), further series are kept in a locked map.
class RequestMetrics::SeriesIndex {
 public:
  static constexpr std::size_t SLOTS = 1024;
  // 768 of 1024 slots. Because at most this many are filled, a probe for an absent key always
  // reaches an empty slot before it has tried every slot.
  static constexpr std::size_t FILL_LIMIT = SLOTS * 3 / 4;

  // Mixes the method's hash into the endpoint's, using shifts of the latter. One endpoint under
  // different methods therefore usually starts probing at different slots.
  static std::size_t hash(std::string_view method, std::string_view endpoint) {
    const std::size_t h = std::hash<std::string_view>{}(endpoint);
    return h ^
           (std::hash<std::string_view>{}(method) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }

  // Linear probing from h modulo 1024. Slots are never cleared, and insert takes the first empty
  // slot on a key's path, so reaching a null slot proves the key is not in the table. The acquire
  // load pairs with insert's release store, so the series' fields are seen complete.
  EndpointSeries* find(std::string_view method, std::string_view endpoint, std::size_t h) const {
    for (std::size_t i = 0; i < SLOTS; ++i) {
      const EndpointSeries* series = slots_[(h + i) % SLOTS].load(std::memory_order_acquire);
      if (series == nullptr) return nullptr;
      if (series->endpoint == endpoint && series->method == method) {
        return const_cast<EndpointSeries*>(series);
      }
    }
    return nullptr;
  }

  // Under `mutex`.
  EndpointSeries* find_overflow(std::string_view method, std::string_view endpoint) const {
    for (const auto& series : overflow_) {
      if (series->endpoint == endpoint && series->method == method) return series;
    }
    return nullptr;
  }

  // Under `mutex`, for a series not yet in the index.
  void insert(EndpointSeries* series, std::size_t h) {
    // Once 768 slots are filled, later series go to overflow even if free slots remain. find never
    // sees those series, so series() also searches overflow under the lock.
    if (filled_ < FILL_LIMIT) {
      for (std::size_t i = 0; i < SLOTS; ++i) {
        auto& slot = slots_[(h + i) % SLOTS];
        // A relaxed load is enough here because every writer holds the mutex.
        if (slot.load(std::memory_order_relaxed) == nullptr) {
          slot.store(series, std::memory_order_release);
          ++filled_;
          return;
        }
      }
    }
    overflow_.push_back(series);
  }

  std::mutex mutex;  // adding series; listing them
  std::vector<std::unique_ptr<EndpointSeries>> all;

 private:
  std::array<std::atomic<const EndpointSeries*>, SLOTS> slots_{};
  std::size_t filled_ = 0;
  std::vector<EndpointSeries*> overflow_;
};

RequestMetrics::RequestMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      in_flight_(prometheus::BuildGauge()
                     .Name("http_requests_pending")
                     .Help("Requests in progress")
                     .Register(*registry_)),
      requests_(prometheus::BuildCounter()
                    .Name("http_requests_total")
                    .Help("Answered requests")
                    .Register(*registry_)),
      index_(std::make_unique<SeriesIndex>()) {}

RequestMetrics::~RequestMetrics() = default;

// Uses double-checked lookup. A lock-free find serves every series already in the table. On a
// miss, it takes the mutex and searches again, because another thread may have inserted the series
// in the meantime, then searches the overflow. Overflow series therefore cost the mutex on every
// request.
RequestMetrics::EndpointSeries& RequestMetrics::series(std::string_view method,
                                                       std::string_view endpoint) {
  const std::size_t h = SeriesIndex::hash(method, endpoint);
  if (EndpointSeries* found = index_->find(method, endpoint, h)) return *found;
  std::lock_guard lock(index_->mutex);
  if (EndpointSeries* found = index_->find(method, endpoint, h)) return *found;
  if (EndpointSeries* found = index_->find_overflow(method, endpoint)) return *found;
  prometheus::Gauge& gauge =
      in_flight_.Add({{"method", std::string(method)}, {"endpoint", std::string(endpoint)}});
  // `all` owns each series. Its address stays fixed as the vector grows, so the pointers in slots
  // and overflow stay valid.
  auto& made = index_->all.emplace_back(
      std::make_unique<EndpointSeries>(std::string(method), std::string(endpoint), gauge));
  index_->insert(made.get(), h);
  return *made;
}

void RequestMetrics::started(std::string_view method, std::string_view endpoint) {
  series(method, endpoint).in_flight.Increment();
}

void RequestMetrics::finished(std::string_view method, std::string_view endpoint, unsigned status,
                              std::chrono::duration<double> elapsed, std::size_t body_bytes) {
  EndpointSeries& series = this->series(method, endpoint);
  series.in_flight.Decrement();
  // Statuses of 600 or above never get a slot, so they always take the locked path below.
  EndpointSeries::StatusSeries* by_status =
      status < STATUS_SLOTS ? series.by_status[status].load(std::memory_order_acquire) : nullptr;
  if (by_status == nullptr) {
    std::lock_guard lock(series.status_mutex);
    // operator[] adds a null entry for a new status; the block below fills it.
    auto& made = series.statuses[status];
    if (!made) {
      made = std::make_unique<EndpointSeries::StatusSeries>(
          requests_.Add({{"method", series.method},
                         {"status", std::to_string(status)},
                         {"endpoint", series.endpoint}}));
      // Published only after the series is fully built. The release store pairs with the acquire
      // load above.
      if (status < STATUS_SLOTS)
        series.by_status[status].store(made.get(), std::memory_order_release);
    }
    by_status = made.get();
  }
  by_status->requests.Increment();
  by_status->duration.observe(elapsed.count());
  series.body_size.observe(static_cast<double>(body_bytes));
}

std::string RequestMetrics::render() const {
  // The registry yields the pending gauge and the request counter. The duration and body-size
  // families are assembled by hand below.
  std::vector<prometheus::MetricFamily> families = registry_->Collect();
  prometheus::MetricFamily duration{std::string(DURATION_NAME),
                                    std::string(DURATION_HELP),
                                    prometheus::MetricType::Histogram,
                                    {}};
  prometheus::MetricFamily body_size{std::string(BODY_SIZE_NAME),
                                     std::string(BODY_SIZE_HELP),
                                     prometheus::MetricType::Summary,
                                     {}};
  {
    // Holding the index mutex keeps `all` from growing during the walk, and each status_mutex
    // keeps its map still. Neither series() nor finished holds one of these locks while taking the
    // other, so this nesting cannot deadlock.
    std::lock_guard lock(index_->mutex);
    for (const auto& series : index_->all) {
      {
        std::lock_guard status_lock(series->status_mutex);
        for (const auto& [status, by_status] : series->statuses) {
          prometheus::ClientMetric metric;
          metric.label = {{"endpoint", series->endpoint},
                          {"method", series->method},
                          {"status", std::to_string(status)}};
          metric.histogram = by_status->duration.collect();
          duration.metric.push_back(std::move(metric));
        }
      }
      prometheus::ClientMetric metric;
      metric.label = {{"endpoint", series->endpoint}, {"method", series->method}};
      metric.summary = series->body_size.collect();
      body_size.metric.push_back(std::move(metric));
    }
  }
  families.push_back(std::move(duration));
  families.push_back(std::move(body_size));
  return prometheus::TextSerializer().Serialize(families);
}

std::string metrics_text(const RequestMetrics& metrics) {
  // The request metrics come first, followed by the process-wide metrics.
  return metrics.render() + render_registry(process_metrics_registry());
}

Result<std::unique_ptr<HttpServer>> serve_metrics(std::shared_ptr<const RequestMetrics> metrics,
                                                  const std::string& address, std::uint16_t port) {
  auto table = std::make_shared<RouteTable>();
  table->set_layers(false);
  // The handler captures the shared pointer, so the RequestMetrics stays alive as long as the
  // route table does.
  table->add(RouteTable::Method::Get, "/metrics", [metrics](const HttpRequest&) {
    return HttpAnswer{200, std::string(TEXT_CONTENT_TYPE), {}, metrics_text(*metrics)};
  });
  return HttpServer::start(std::move(table), address, port, 1);
}

}  // namespace kestrom::api
