/*
 * Turns log records into Loki pushes. write builds each record's JSON line and queues it with its
 * level under a mutex, and a push thread drains the queue every batch interval or on a flush
 * request. The thread groups a batch into one stream per level, encodes it as a protobuf push
 * request by hand, compresses it with snappy and POSTs it. A failed batch goes back to the front
 * of the queue and waits out a doubling backoff. in_flight_ and the drained_ condition let flush
 * wait until a batch has been sent, not just taken off the queue.
 */
#include "swap-api/logging/loki.h"

#include <snappy.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "json/write.h"
#include "solana/base64.h"
#include "swap-api/logging/http_post.h"

namespace kestrom::api {

Result<void> validate_loki_labels(const std::vector<LokiLabel>& labels) {
  std::set<std::string_view> seen;
  for (const auto& [key, value] : labels) {
    for (const char c : key) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && c != '_') return failf("invalid label character '{}' in label {}", c, key);
    }
    if (key == "level") return fail("reserved label level");
    if (!seen.insert(key).second) return failf("duplicate label {}", key);
  }
  return {};
}

namespace {

// Wraps the value in quotes, with a backslash before a quote or backslash and a newline written as
// \n. For example, a"b becomes "a\"b".
void append_label_value(std::string& out, std::string_view value) {
  out += '"';
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
}

}  // namespace

// The custom labels come in their given order, with level last. For example,
// {APP="a\"b",level="warn"}.
std::string loki_stream_labels(const std::vector<LokiLabel>& labels, log::Level level) {
  std::string out = "{";
  for (const auto& [key, value] : labels) {
    out += key;
    out += '=';
    append_label_value(out, value);
    out += ',';
  }
  out += "level=";
  append_label_value(out, log::level_name(level));
  return out + "}";
}

Result<std::string> loki_push_url(std::string_view base) {
  const auto scheme = base.find("://");
  if (scheme == std::string_view::npos || scheme == 0) {
    return fail(Error("Invalid LOKI_URL").with_cause(Error("relative URL without a base")));
  }
  const auto host_start = scheme + 3;
  const auto path_start = base.find_first_of("/?#", host_start);
  if (host_start == base.size() || path_start == host_start) {
    return fail(Error("Invalid LOKI_URL").with_cause(Error("empty host")));
  }
  if (path_start == std::string_view::npos) return fmt::format("{}/loki/api/v1/push", base);
  // The path up to its last slash; query and fragment are not kept.
  const auto path_end = base.find_first_of("?#", path_start);
  const std::string_view with_path = base.substr(0, path_end);
  const auto slash = with_path.rfind('/');
  if (slash < path_start || base[path_start] != '/') {
    return fmt::format("{}/loki/api/v1/push", base.substr(0, path_start));
  }
  return fmt::format("{}loki/api/v1/push", with_path.substr(0, slash + 1));
}

namespace {

// Writes the value as base-128 groups, low group first, with the high bit set on each byte but the
// last. For example, 300 gives 0xAC 0x02.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void put_bytes(std::string& out, unsigned field, std::string_view bytes) {
  // Tag of wire type 2 (length-delimited), followed by the length and the bytes.
  put_varint(out, (field << 3) | 2);
  put_varint(out, bytes.size());
  out += bytes;
}

void put_uint(std::string& out, unsigned field, std::uint64_t v) {
  if (v == 0) return;  // the default is not written
  // Tag of wire type 0 (varint).
  put_varint(out, field << 3);
  put_varint(out, v);
}

}  // namespace

// Each nested message (stream, entry, timestamp) is built in its own string first, because its
// length must be written before its bytes. Field 1 of a stream holds the labels, and field 2 holds
// each entry as timestamp (seconds 1, nanos 2) and line.
std::string encode_loki_push(const std::vector<LokiStream>& streams) {
  std::string out;
  for (const auto& stream : streams) {
    std::string message;
    put_bytes(message, 1, stream.labels);
    for (const auto& entry : stream.entries) {
      const auto since = entry.time.time_since_epoch();
      // Flooring keeps the nanoseconds in [0, 1e9). For example, 1'700'000'000'123'456'789 ns
      // splits into 1'700'000'000 s and 123'456'789 ns.
      const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
      std::string timestamp;
      put_uint(timestamp, 1, static_cast<std::uint64_t>(seconds.count()));
      put_uint(timestamp, 2, static_cast<std::uint64_t>(nanos.count()));
      std::string encoded;
      put_bytes(encoded, 1, timestamp);
      put_bytes(encoded, 2, entry.line);
      put_bytes(message, 2, encoded);
    }
    put_bytes(out, 1, message);
  }
  return out;
}

// Keys come in a fixed order: the record's fields as they stand, then message, _spans, _target and
// _module_path. _file and _line appear only when set.
std::string loki_line(const log::LogRecord& record) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  for (const auto& field : record.fields) w.member(field.key, field.value);
  w.member("message", record.message);
  w.key("_spans").begin_array();
  for (const log::SpanRecord* span : record.spans) w.value(span->name);
  w.end_array();
  w.member("_target", record.target);
  w.member("_module_path", record.target);
  if (!record.file.empty()) w.member("_file", record.file);
  if (record.line != 0) w.member("_line", static_cast<std::int64_t>(record.line));
  w.end_object();
  return out;
}

Result<std::shared_ptr<LokiSink>> LokiSink::start(Options options) {
  // Bad labels fail here, before any thread starts.
  KESTROM_TRY(validate_loki_labels(options.labels));
  std::shared_ptr<LokiSink> sink(new LokiSink(std::move(options)));
  // The thread gets a raw pointer. The destructor joins it before any member is destroyed, so the
  // pointer stays valid for the thread's whole life.
  sink->thread_ = std::jthread([raw = sink.get()](std::stop_token stop) { raw->run(stop); });
  return sink;
}

LokiSink::LokiSink(Options options) : options_(std::move(options)) {
  // The Basic credentials are "username:password" in base64. For example, "user:" becomes
  // "dXNlcjo=".
  const std::string credentials = options_.username + ":" + options_.password;
  authorization_ =
      "Authorization: Basic " +
      solana::base64_encode(
          std::span(reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size()));
}

LokiSink::~LokiSink() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void LokiSink::write(const log::LogRecord& record) {
  // The JSON line is built before the lock is taken, so the lock covers only the queue push.
  LokiEntry entry{record.time, loki_line(record)};
  {
    std::lock_guard lock(mutex_);
    // When the queue is full, the new entry is dropped and the older ones are kept.
    if (queue_.size() >= options_.max_queued) return;
    queue_.emplace_back(record.level, std::move(entry));
  }
}

bool LokiSink::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Wakes the push thread before the end of its batch interval.
  flush_requested_ = true;
  wake_.notify_all();
  // The wait ends only when the queue is empty and no batch is being pushed. A timeout gives
  // false.
  return drained_.wait_for(lock, timeout, [&] { return queue_.empty() && in_flight_ == 0; });
}

void LokiSink::run(std::stop_token stop) {
  auto backoff = std::chrono::milliseconds(500);
  while (true) {
    std::vector<std::pair<log::Level, LokiEntry>> batch;
    {
      std::unique_lock lock(mutex_);
      // Returns on a flush request, a stop request or the end of the interval, whichever comes
      // first.
      wake_.wait_for(lock, stop, options_.batch_interval, [&] { return flush_requested_; });
      flush_requested_ = false;
      // After a stop, the loop leaves only once the queue is empty, so entries queued before the
      // stop get one last push.
      if (stop.stop_requested() && queue_.empty()) break;
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
      // Marks the batch as in flight, so flush keeps waiting while the batch is outside the queue.
      in_flight_ = batch.size();
    }
    // An empty batch counts as sent and makes no request.
    bool sent = batch.empty() || push(batch);
    {
      std::lock_guard lock(mutex_);
      if (!sent && !stop.stop_requested()) {
        // Keep the batch for the next attempt, ahead of what came since, within the bound.
        const std::size_t room =
            options_.max_queued > queue_.size() ? options_.max_queued - queue_.size() : 0;
        // For example, with max_queued 2 and 2 entries queued since, room is 0 and the whole batch
        // is dropped. Otherwise the oldest entries of the batch are the ones kept.
        if (batch.size() > room) batch.resize(room);
        queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                      std::make_move_iterator(batch.end()));
      }
      in_flight_ = 0;
    }
    drained_.notify_all();
    if (stop.stop_requested()) break;
    if (!sent) {
      std::unique_lock lock(mutex_);
      // The predicate is always false, so only a stop or the end of the backoff ends this wait;
      // flush requests do not shorten it.
      wake_.wait_for(lock, stop, backoff, [] { return false; });
      // 500 ms, 1 s, 2 s and so on, up to 30 s. A success resets it.
      backoff = std::min(backoff * 2, std::chrono::milliseconds(30'000));
    } else {
      backoff = std::chrono::milliseconds(500);
    }
  }
  drained_.notify_all();
}

bool LokiSink::push(std::vector<std::pair<log::Level, LokiEntry>> batch) {
  std::map<log::Level, LokiStream> streams;
  for (auto& [level, entry] : batch) {
    // The std::map gives one stream per level, ordered by level. The labels are computed once per
    // level.
    auto& stream = streams[level];
    if (stream.labels.empty()) stream.labels = loki_stream_labels(options_.labels, level);
    stream.entries.push_back(std::move(entry));
  }
  std::vector<LokiStream> list;
  for (auto& [level, stream] : streams) list.push_back(std::move(stream));
  const std::string body = encode_loki_push(list);
  std::string compressed;
  // snappy's raw block format, which the application/x-snappy content type goes with.
  snappy::Compress(body.data(), body.size(), &compressed);

  // Reported on standard error: a log event would come back into this sink's queue.
  if (auto failure =
          post_body(options_.push_url, {"Content-Type: application/x-snappy", authorization_},
                    compressed, std::chrono::seconds(10))) {
    std::fprintf(stderr, "couldn't send logs to loki: %s\n", failure->c_str());
    return false;
  }
  return true;
}

}  // namespace kestrom::api
