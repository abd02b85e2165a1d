/*
 * One registry for the whole process, built on first call as a function-local static, and a
 * renderer turning any registry into Prometheus text.
 */
#include "core/metrics/process_registry.h"

#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace kestrom::metrics {

prometheus::Registry& process_metrics_registry() {
  static prometheus::Registry registry;
  return registry;
}

std::string render_registry(const prometheus::Registry& registry) {
  return prometheus::TextSerializer().Serialize(registry.Collect());
}

}  // namespace kestrom::metrics
