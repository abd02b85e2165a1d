#pragma once
// The server's options: every option from the command line or from its environment variable
// (the identifier in upper case), read into one record before anything else starts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kestrom::api {

enum class MarketMode { Orvane, Remote, File };

// The HTTP server's options.
struct ApiConfig {
  // An IPv4 or IPv6 literal, as given.
  std::string host = "0.0.0.0";
  std::uint16_t port = 8080;
  std::optional<std::uint16_t> metrics_port;
  bool expose_quote_and_simulate = false;
  bool enable_deprecated_indexed_route_maps = false;
  bool enable_new_dexes = false;
  bool enable_diagnostic = false;
  bool enable_add_market = false;
  std::string environment = "production";
  // The value of the query key `internal` that marks an internal caller of the swap routes.
  std::string internal_query_value = "vorblek";
  // The `mode` header value that marks an internal caller; none: no request carries it.
  std::optional<std::string> mode_header_word;
};

// A mode header word is five visible ASCII bytes (0x21 to 0x7E).
bool is_valid_mode_header_word(std::string_view word);

struct ThreadConfig {
  std::uint64_t total_thread_count = 0;
  std::uint64_t webserver_thread_count = 2;
  std::uint64_t update_thread_count = 4;
};

using Label = std::pair<std::string, std::string>;

struct Config {
  std::optional<std::string> market_cache;
  MarketMode market_mode = MarketMode::Orvane;
  std::string rpc_url;
  std::vector<std::string> secondary_rpc_urls;
  std::optional<std::string> yellowstone_grpc_endpoint;
  std::optional<std::string> yellowstone_grpc_x_token;
  bool yellowstone_grpc_enable_ping = false;
  std::string yellowstone_grpc_compression_encoding = "gzip";
  std::optional<std::uint64_t> snapshot_poll_interval_ms;
  bool enable_external_amm_loading = false;
  bool disable_swap_cache_loading = false;
  bool allow_circular_arbitrage = false;
  std::optional<std::string> sentry_dsn;
  std::optional<std::vector<std::string>> dex_program_ids;
  std::optional<std::vector<std::string>> exclude_dex_program_ids;
  std::optional<std::vector<std::string>> filter_markets_with_mints;
  ApiConfig api_config;
  ThreadConfig thread_config;
  std::optional<std::string> loki_url;
  std::optional<std::string> loki_username;
  std::optional<std::string> loki_password;
  std::optional<std::vector<Label>> loki_custom_labels;
  std::optional<std::string> qwex_url;
};

inline constexpr std::string_view PROGRAM_NAME = "kestrom-swap-api";
inline constexpr std::string_view PROGRAM_VERSION = "6.0.51";

// The build's 40-digit commit hash (zeros when the build was made outside a git checkout).
std::string_view commit_hash();
// "6.0.51 <commit hash>", as --version and the first log line show it.
std::string version_text();

// The number of logical CPUs the process may use: its CPU affinity, lowered by a control-group
// CPU quota when one is set; at least 1.
std::uint64_t logical_cpu_count();

// Looks an environment variable up; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> process_environment(const std::string& name);

// Parsing stopped the process: what to print and the exit status (0 for --help and --version,
// 2 for bad usage).
struct ConfigExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses the arguments (the first is the program's path) and the environment. `cpu_count` is the
// default of `total-thread-count`.
std::variant<Config, ConfigExit> parse_config(const std::vector<std::string>& args,
                                              const EnvLookup& env, std::uint64_t cpu_count);

// One `loki-custom-labels` entry: the key before the first "=", the value after it.
Result<Label> parse_key_value_label(std::string_view text);

}  // namespace kestrom::api
