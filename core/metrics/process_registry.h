#pragma once
// The registry every long-lived metric of the process is registered in; the metrics listener
// renders it.

#include <string>

namespace prometheus {
class Registry;
}  // namespace prometheus

namespace kestrom::metrics {

prometheus::Registry& process_metrics_registry();

// The Prometheus text exposition of every family of `registry`.
std::string render_registry(const prometheus::Registry& registry);

}  // namespace kestrom::metrics
