#pragma once
// Log shipping to a Loki collector: each event becomes a JSON line in the stream of its labels
// (the custom labels plus `level`), queued without waiting and pushed by a thread of its own as
// a snappy-compressed protobuf push request with HTTP Basic authentication.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace kestrom::api {

using LokiLabel = std::pair<std::string, std::string>;

// Keys are ASCII letters and underscores only, each used once, and never `level` (the sink sets
// it).
Result<void> validate_loki_labels(const std::vector<LokiLabel>& labels);

// `{KEY="value",level="info"}`, values escaped as Loki's label syntax asks.
std::string loki_stream_labels(const std::vector<LokiLabel>& labels, log::Level level);

// `loki/api/v1/push` resolved against `base` as a relative reference: it replaces the last path
// segment unless `base` ends with a slash. Fails with "Invalid LOKI_URL" on an address without
// scheme and host.
Result<std::string> loki_push_url(std::string_view base);

struct LokiEntry {
  std::chrono::system_clock::time_point time;
  std::string line;
};
struct LokiStream {
  std::string labels;
  std::vector<LokiEntry> entries;
};

// Loki's push request in protobuf wire form (streams of labels and timestamped lines).
std::string encode_loki_push(const std::vector<LokiStream>& streams);

// The JSON line of an event: its fields, the message as `message`, and `_spans`, `_target`,
// `_module_path`, `_file` and `_line`.
std::string loki_line(const log::LogRecord& record);

class LokiSink : public log::LogSink {
 public:
  struct Options {
    std::string push_url;
    std::string username;
    std::string password;
    std::vector<LokiLabel> labels;
    // Entries waiting beyond this are dropped.
    std::size_t max_queued = 100'000;
    std::chrono::milliseconds batch_interval{500};
  };

  // Validates the labels and starts the push thread.
  static Result<std::shared_ptr<LokiSink>> start(Options options);
  ~LokiSink() override;

  void write(const log::LogRecord& record) override;
  // Pushes what is queued now; false when that took longer than `timeout`.
  bool flush(std::chrono::milliseconds timeout);

 private:
  explicit LokiSink(Options options);
  void run(std::stop_token stop);
  bool push(std::vector<std::pair<log::Level, LokiEntry>> batch);

  Options options_;
  std::string authorization_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::pair<log::Level, LokiEntry>> queue_;
  std::size_t in_flight_ = 0;
  bool flush_requested_ = false;
  std::condition_variable_any drained_;
  std::jthread thread_;
};

}  // namespace kestrom::api
