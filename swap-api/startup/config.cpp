/*
 * Builds the swap API's Config from command-line arguments, environment variables and defaults. A
 * single table of option definitions drives both the CLI11 setup and the later checking. The
 * parser only collects raw strings, plus occurrence counts for switches. Each option's value is
 * then taken from the command line, else from its upper-case environment variable, else from the
 * table default, checked by kind and stored in its Config field. Every refusal becomes a
 * ConfigExit with status 2 and the usage line, while --help and --version give status 0 with the
 * parser's text.
 */
#include "swap-api/startup/config.h"

#include <arpa/inet.h>
#include <sched.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "base/utf8.h"

namespace kestrom::api {

// Exactly five bytes, each a printable non-space ASCII character (0x21 '!' to 0x7e '~'). Any byte
// of a multi-byte UTF-8 character fails.
bool is_valid_mode_header_word(std::string_view word) {
  return word.size() == 5 &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

std::string_view commit_hash() {
  return KESTROM_COMMIT_HASH;
}

// The program version followed by the commit hash; --version prints it after the program name.
std::string version_text() {
  return fmt::format("{} {}", PROGRAM_VERSION, commit_hash());
}

namespace {

// The CPU quota of a cgroup v2 hierarchy ("max 100000" or "200000 100000"), rounded up.
std::optional<std::uint64_t> cgroup_cpu_quota() {
  // cpu.max holds the quota, then the period, both in microseconds, and "max" means unlimited.
  // Example: "150000 100000" gives ceil(1.5) = 2 CPUs. A missing file, an unreadable line or a
  // non-positive number yields nothing.
  std::ifstream in("/sys/fs/cgroup/cpu.max");
  std::string quota;
  double period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
  char* end = nullptr;
  const double q = std::strtod(quota.c_str(), &end);
  if (end == quota.c_str() || q <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::ceil(q / period));
}

}  // namespace

// Starts from the CPUs this process may run on, with 1 if the affinity call fails or reports none.
// It then takes the lower of that and the cgroup quota, never below 1. Example: 16 CPUs allowed
// and a quota of 200000/100000 give 2.
std::uint64_t logical_cpu_count() {
  std::uint64_t count = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    count = static_cast<std::uint64_t>(CPU_COUNT(&set));
  if (count == 0) count = 1;
  if (auto quota = cgroup_cpu_quota()) count = std::max<std::uint64_t>(1, std::min(count, *quota));
  return count;
}

// An unset variable yields nullopt; a set but empty one yields an empty string, which callers
// treat as given.
std::optional<std::string> process_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Splits at the first '=', so the value may contain '=' itself: "A=b=c" gives key A and value
// "b=c", and "=x" gives an empty key.
Result<Label> parse_key_value_label(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) {
    return failf("invalid KEY=value: no `=` found in `{}`", text);
  }
  return Label{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

namespace {

// Decides how an option's raw string is checked and which Checked field it fills. Texts and Labels
// are lists that are split at commas.
enum class Kind { Text, Mode, Switch, U64, Ip, Port, Count, Texts, Labels };

struct OptionDefinition {
  const char* id;      // snake case: the field's name
  const char* short_;  // one letter, or empty
  Kind kind;
  const char* default_;  // nullptr: none
  const char* help;
};

constexpr const char* NEW_DEXES_HELP =
    "Enable new dexes that have been recently integrated, new dexes: []";

// The options in the order of the help listing. Defaults computed at start (the CPU count) are
// filled in by parse_config.
constexpr OptionDefinition OPTIONS[] = {
    {"market_cache", "", Kind::Text, nullptr,
     "Kestrom orvane URL, file path or remote file path (a JSON array of markets). Required in "
     "every market mode: this build has no default market source"},
    {"market_mode", "", Kind::Mode, "orvane",
     "Switch between market modes, file and remote will not receive new markets from Orvane"},
    {"rpc_url", "", Kind::Text, nullptr, "RPC URL for polling and fetching user accounts"},
    {"secondary_rpc_urls", "", Kind::Texts, nullptr, "Secondary RPC URLs used for some RPC calls"},
    {"yellowstone_grpc_endpoint", "e", Kind::Text, nullptr, "Yellowstone gRPC endpoint"},
    {"yellowstone_grpc_x_token", "x", Kind::Text, nullptr,
     "Yellowstone gRPC x token, the token after the hostname (prefer the environment variable)"},
    {"yellowstone_grpc_enable_ping", "", Kind::Switch, nullptr,
     "Enable pinging the grpc server, useful for a load balanced Yellowstone GRPC endpoint"},
    {"yellowstone_grpc_compression_encoding", "", Kind::Text, "gzip", ""},
    {"snapshot_poll_interval_ms", "", Kind::U64, nullptr,
     "Interval after which AMMs related account should be fetched, in yellowstone grpc mode, "
     "there will be a periodic poll to snapshot the confirmed state of AMM accounts Default to "
     "200 ms for poll mode and 60000 ms for yellowstone grpc mode"},
    {"enable_external_amm_loading", "", Kind::Switch, nullptr,
     "Enable loading external AMMs from keyedUiAccounts in swap related endpoints"},
    {"disable_swap_cache_loading", "", Kind::Switch, nullptr,
     "Disable loading caches necessary for swap related features to function properly, such as "
     "address lookup tables... This is useful for quote only APIs"},
    {"allow_circular_arbitrage", "", Kind::Switch, nullptr,
     "Allow arbitrage quote and swap, where input mint is equal to output mint"},
    {"sentry_dsn", "", Kind::Text, nullptr,
     "Sentry DSN to send error to (prefer the environment variable)"},
    {"dex_program_ids", "", Kind::Texts, nullptr,
     "List of DEX program ids to include, other program ids won't be loaded"},
    {"exclude_dex_program_ids", "", Kind::Texts, nullptr,
     "List of DEX program ids to exclude, from all program ids, excluded program ids won't be "
     "loaded"},
    {"filter_markets_with_mints", "", Kind::Texts, nullptr,
     "List of mints to filter markets to include, markets which do not have at least 2 mints "
     "from this set will be excluded"},
    {"host", "H", Kind::Ip, "0.0.0.0", "The host"},
    {"port", "p", Kind::Port, "8080", "A port number on which to start the application"},
    {"metrics_port", "", Kind::Port, nullptr, "Port for Prometheus metrics endpoint `/metrics`"},
    {"expose_quote_and_simulate", "s", Kind::Switch, nullptr,
     "Enable the /quote-and-simulate endpoint to quote and simulate a swap in a single request"},
    {"enable_deprecated_indexed_route_maps", "", Kind::Switch, nullptr,
     "Enable computating and serving the /indexed-route-map Deprecated and not recommended to be "
     "enabled due to the high overhead"},
    {"enable_new_dexes", "", Kind::Switch, nullptr, NEW_DEXES_HELP},
    {"enable_diagnostic", "", Kind::Switch, nullptr, "Enable the /diagnostic endpoint to quote"},
    {"enable_add_market", "", Kind::Switch, nullptr,
     "Enable the /add-market endpoint to hot load a new market"},
    {"environment", "", Kind::Text, "production", ""},
    {"total_thread_count", "", Kind::Count, nullptr,
     "Total count of thread to use for the kestrom-swap-api process"},
    {"webserver_thread_count", "", Kind::Count, "2", "Count of thread"},
    {"update_thread_count", "", Kind::Count, "4", ""},
    {"loki_url", "", Kind::Text, nullptr, "Loki url"},
    {"loki_username", "", Kind::Text, nullptr, "Loki username"},
    {"loki_password", "", Kind::Text, nullptr, "Loki password (prefer the environment variable)"},
    {"loki_custom_labels", "", Kind::Labels, nullptr,
     "Custom labels to add to the loki metrics e.g. "
     "`APP_NAME=kestrom-swap-api,ENVIRONMENT=production`"},
    {"qwex_url", "", Kind::Text, nullptr, ""},
    {"internal_query_value", "", Kind::Text, "vorblek",
     "Value of the query key `internal` that marks an internal caller of the swap endpoints"},
    {"mode_header_word", "", Kind::Text, nullptr,
     "Five visible ASCII characters: the `mode` header value that marks an internal caller of "
     "the swap endpoints (prefer the environment variable)"},
};

// Gives the environment variable name and the help's type name: market_cache becomes MARKET_CACHE.
std::string upper(std::string_view id) {
  std::string out(id);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The form written after "--": market_cache becomes market-cache.
std::string long_form(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// List kinds accept several arguments per occurrence, keep every occurrence, and split each value
// at commas.
bool is_list(Kind kind) {
  return kind == Kind::Texts || kind == Kind::Labels;
}

// Empty pieces are kept: "a,,b" gives three pieces and "" gives one empty piece. check_value then
// sees each piece, so an empty label is refused for lacking '='.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    out.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Only ASCII digits are accepted, with an optional leading '+' when allow_plus. Overflow is caught
// before it happens, because value·10 + digit ≤ max exactly when value ≤ (max − digit) / 10. For
// max 65535, "65535" passes (6553 ≤ 6553), but "65536" fails at its last digit (6553 > 6552).
Result<std::uint64_t> parse_unsigned(std::string_view text, bool allow_plus, std::uint64_t max) {
  if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return failf("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

// Accepts only numeric IPv4 or IPv6 text, so a hostname is refused. The 16-byte buffer fits either
// address form.
bool is_ip_literal(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The checked values of one option, by kind.
struct Checked {
  // Text, Texts and Ip values are appended here; text() later takes the last one and texts() takes
  // them all.
  std::vector<std::string> texts;
  std::vector<Label> labels;
  std::uint64_t number = 0;
  MarketMode mode = MarketMode::Orvane;
  bool on = false;
  // Set when any source supplied a value: the command line, the environment or a table default.
  // The other fields mean nothing while it is false.
  bool present = false;
};

// Every value must first be valid UTF-8. Each call appends to texts or labels, or overwrites
// number, mode or on, so a list is checked by calling this once per piece. Port caps at 65535, and
// only Count allows a leading '+'.
Result<void> check_value(Kind kind, const std::string& value, Checked& out) {
  if (!valid_utf8(value)) return fail("invalid UTF-8");
  switch (kind) {
    case Kind::Text:
    case Kind::Texts:
      out.texts.push_back(value);
      return {};
    case Kind::Labels: {
      auto label = parse_key_value_label(value);
      if (!label) return fail(label.error());
      out.labels.push_back(std::move(*label));
      return {};
    }
    case Kind::Mode:
      if (value == "orvane") {
        out.mode = MarketMode::Orvane;
      } else if (value == "remote") {
        out.mode = MarketMode::Remote;
      } else if (value == "file") {
        out.mode = MarketMode::File;
      } else {
        return fail("[possible values: orvane, remote, file]");
      }
      return {};
    case Kind::Switch:
      if (value == "true") {
        out.on = true;
      } else if (value == "false") {
        out.on = false;
      } else {
        return fail("[possible values: true, false]");
      }
      return {};
    case Kind::Ip:
      if (!is_ip_literal(value)) return fail("invalid IP address syntax");
      out.texts.push_back(value);
      return {};
    case Kind::Port: {
      out.number = KESTROM_TRY(parse_unsigned(value, false, 65535));
      return {};
    }
    case Kind::U64: {
      out.number = KESTROM_TRY(parse_unsigned(value, false, UINT64_MAX));
      return {};
    }
    case Kind::Count: {
      out.number = KESTROM_TRY(parse_unsigned(value, true, UINT64_MAX));
      return {};
    }
  }
  return {};
}

// Status 2, nothing on the output stream, and the error text followed by the usage line on the
// error stream.
ConfigExit usage_error(const std::string& message, const std::string& usage) {
  return ConfigExit{
      2, "", fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message, usage)};
}

// Compares the hyphenated long name without its leading dashes, by a linear scan of the table.
const OptionDefinition* find_long(std::string_view name) {
  for (const OptionDefinition& definition : OPTIONS) {
    if (long_form(definition.id) == name) return &definition;
  }
  return nullptr;
}

// Options without a short form have an empty string. A '\0' letter is refused first, so their
// terminator never matches.
const OptionDefinition* find_short(char letter) {
  for (const OptionDefinition& definition : OPTIONS) {
    if (letter != '\0' && definition.short_[0] == letter) return &definition;
  }
  return nullptr;
}

// A switch takes no value on the command line, but the parser reads "--switch=true" as the bare
// switch. This finds the first switch given an attached value ("--switch=...", "-s=...") and
// says what is wrong with it. It walks the arguments as the parser does: the argument after a
// value option without an attached value is that option's value, never an option of its own.
std::optional<std::string> switch_given_a_value(const std::vector<std::string>& args) {
  constexpr auto npos = std::string_view::npos;
  auto refuse = [](std::string_view name, std::string_view value) {
    return fmt::format("unexpected value '{}' for '{}': a switch takes no value", value, name);
  };
  // Starts at 1 to skip the program name. "--" ends option parsing, so nothing after it is
  // inspected.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") break;
    // Unknown long names are left for the parser to refuse. A value option without '=' consumes
    // the next argument. Example: in "--port 80 --expose-quote-and-simulate=x", "80" is skipped
    // and the switch is refused.
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      const auto eq = arg.find('=');
      const std::string_view name = arg.substr(0, eq);
      const OptionDefinition* option = find_long(name.substr(2));
      if (option == nullptr) continue;
      if (option->kind == Kind::Switch) {
        if (eq != npos) return refuse(name, arg.substr(eq + 1));
      } else if (eq == npos) {
        ++i;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A cluster of short forms ("-sp 80"): switches, then at most one value option, whose
      // value is the rest of the cluster or else the next argument.
      for (std::size_t j = 1; j < arg.size(); ++j) {
        // An unknown letter ends the cluster, which the parser then judges. Example: "-sp" is
        // switch s, then value option p at the cluster's end, so the next argument is p's value
        // and is skipped.
        const OptionDefinition* option = find_short(arg[j]);
        if (option == nullptr) break;
        if (option->kind != Kind::Switch) {
          if (j + 1 == arg.size()) ++i;
          break;
        }
        if (j + 1 < arg.size() && arg[j + 1] == '=') {
          return refuse(std::string{'-', arg[j]}, arg.substr(j + 2));
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// The order is: register the options, refuse switch values the parser would accept, parse, then
// resolve each option. cpu_count is both the shown default and the starting thread total.
std::variant<Config, ConfigExit> parse_config(const std::vector<std::string>& args,
                                              const EnvLookup& env, std::uint64_t cpu_count) {
  const std::string cpu_default = std::to_string(cpu_count);
  CLI::App app("Kestrom swap API: quotes and builds token swaps on Solana",
               std::string(PROGRAM_NAME));
  // -V and --version surface as a parse error with exit code 0, handled below together with
  // --help.
  app.set_version_flag("-V,--version", fmt::format("{} {}", PROGRAM_NAME, version_text()));
  app.get_formatter()->column_width(44);

  // given, switch_counts and handles are indexed like OPTIONS, so option i's raw values, switch
  // occurrences and parser handle share index i.
  constexpr std::size_t N = std::size(OPTIONS);
  std::vector<std::vector<std::string>> given(N);
  std::vector<int> switch_counts(N, 0);
  std::vector<CLI::Option*> handles(N, nullptr);
  for (std::size_t i = 0; i < N; ++i) {
    const OptionDefinition& definition = OPTIONS[i];
    std::string name = "--" + long_form(definition.id);
    if (*definition.short_ != '\0') name = fmt::format("-{},{}", definition.short_, name);
    std::string help = definition.help;
    // total_thread_count has no default in the table. Its help shows the CPU count passed in, and
    // the value itself comes from config.thread_config being preset below.
    const char* default_ =
        definition.kind == Kind::Count && std::string_view(definition.id) == "total_thread_count"
            ? cpu_default.c_str()
            : definition.default_;
    // The environment name and the default only go into the help text, e.g. " [env: RPC_URL]". The
    // parser is given no default; defaults are applied in the resolution loop.
    help += fmt::format("{}[env: {}]", help.empty() ? "" : " ", upper(definition.id));
    if (default_ != nullptr) help += fmt::format(" [default: {}]", default_);
    if (definition.kind == Kind::Switch) {
      // Switches are counted occurrences, and a count above zero later turns the switch on.
      handles[i] = app.add_flag(name, switch_counts[i], help)->disable_flag_override();
    } else {
      CLI::Option* option = app.add_option(name, given[i], help)->type_name(upper(definition.id));
      // A list option takes one or more arguments per occurrence, and every occurrence is kept.
      if (is_list(definition.kind)) {
        option->expected(1, CLI::detail::expected_max_vector_size)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      } else {
        // One value an occurrence: a further argument is not this option's (the parser would
        // otherwise take it as a later value, so "--rpc-url a b" would mean "b").
        option->expected(1)->allow_extra_args(false)->multi_option_policy(
            CLI::MultiOptionPolicy::TakeLast);
      }
      handles[i] = option;
    }
  }

  // Every parse error, the parser's own included, comes with the usage line and status 2.
  const std::string usage = fmt::format("Usage: {} [OPTIONS] --rpc-url <RPC_URL>", PROGRAM_NAME);
  // This runs before the parser, which reads "--switch=true" as the bare switch and would not
  // refuse it.
  if (auto refused = switch_given_a_value(args)) return usage_error(*refused, usage);
  std::vector<const char*> argv;
  // argv[0] falls back to the program name when args is empty. The pointers stay valid because
  // args outlives the parse.
  argv.push_back(args.empty() ? PROGRAM_NAME.data() : args.front().c_str());
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    // A non-zero exit code means a real parse error. Zero means --help or --version, whose text
    // app.exit writes to the captured streams.
    if (error.get_exit_code() != 0) return usage_error(error.what(), usage);
    // --help and --version.
    std::ostringstream out;
    std::ostringstream err;
    app.exit(error, out, err);
    return ConfigExit{0, out.str(), err.str()};
  }

  Config config;
  // Set before the loop so the CPU count stands unless total_thread_count comes from the command
  // line or the environment.
  config.thread_config.total_thread_count = cpu_count;
  for (std::size_t i = 0; i < N; ++i) {
    const OptionDefinition& definition = OPTIONS[i];
    const std::string env_name = upper(definition.id);
    const std::string option_text = fmt::format("--{} <{}>", long_form(definition.id), env_name);
    Checked checked;
    std::vector<std::string> values;
    // The order of sources is command line, environment, then table default. A switch has no
    // default: it is on when given on the command line, else it is what its environment variable
    // says ("true" or "false" only), else off.
    if (definition.kind == Kind::Switch) {
      if (handles[i]->count() > 0) {
        checked.on = checked.present = true;
      } else if (auto value = env(env_name)) {
        // A malformed switch variable, such as "1", stops the parse with status 2.
        if (auto ok = check_value(definition.kind, *value, checked); !ok) {
          return usage_error(fmt::format("invalid value '{}' for '--{}': {}", *value,
                                         long_form(definition.id), ok.error().message()),
                             usage);
        }
        checked.present = true;
      }
    } else {
      // Command-line values replace the environment entirely, even for lists. An environment value
      // is one string, split at commas later for lists: LOKI_CUSTOM_LABELS=A=1,B=2 gives two
      // labels.
      if (!given[i].empty()) {
        values = given[i];
      } else if (auto value = env(env_name)) {
        values = {*value};
      } else if (definition.default_ != nullptr) {
        values = {definition.default_};
      }
      if (is_list(definition.kind)) {
        std::vector<std::string> pieces;
        for (const auto& value : values) {
          for (auto& piece : split_commas(value)) pieces.push_back(std::move(piece));
        }
        values = std::move(pieces);
      }
      // The first failing value stops the parse with status 2, naming the option by its long form
      // and environment name.
      for (const auto& value : values) {
        if (auto ok = check_value(definition.kind, value, checked); !ok) {
          return usage_error(fmt::format("invalid value '{}' for '{}': {}", value, option_text,
                                         ok.error().message()),
                             usage);
        }
      }
      // An option is present when any source supplied a value; an empty environment value still
      // counts as one empty string.
      checked.present = !values.empty();
    }

    const std::string_view id = definition.id;
    // Takes the last value. The parser keeps only the last occurrence of a scalar option anyway,
    // so the last one given on the command line wins.
    auto text = [&]() -> std::optional<std::string> {
      if (!checked.present) return std::nullopt;
      return checked.texts.back();
    };
    auto texts = [&]() -> std::optional<std::vector<std::string>> {
      if (!checked.present) return std::nullopt;
      return checked.texts;
    };
    // Each id maps to its Config field. Optional fields stay unset when absent. *text() is used
    // only for rpc_url, which is checked just before, and for options with a table default (host,
    // environment, compression encoding, internal query value), so a value is there.
    if (id == "market_cache")
      config.market_cache = text();
    else if (id == "market_mode")
      config.market_mode = checked.mode;
    else if (id == "rpc_url") {
      // Checked after the lookup, so the RPC_URL environment variable also satisfies the
      // requirement.
      if (!checked.present) {
        return usage_error(
            "the following required arguments were not provided:\n  --rpc-url <RPC_URL>", usage);
      }
      config.rpc_url = *text();
    } else if (id == "secondary_rpc_urls")
      config.secondary_rpc_urls = texts().value_or(std::vector<std::string>{});
    else if (id == "yellowstone_grpc_endpoint")
      config.yellowstone_grpc_endpoint = text();
    else if (id == "yellowstone_grpc_x_token")
      config.yellowstone_grpc_x_token = text();
    else if (id == "yellowstone_grpc_enable_ping")
      config.yellowstone_grpc_enable_ping = checked.on;
    else if (id == "yellowstone_grpc_compression_encoding")
      config.yellowstone_grpc_compression_encoding = *text();
    else if (id == "snapshot_poll_interval_ms") {
      // When absent, the Config's own value is left as it is, unlike the plain assignments that
      // always overwrite.
      if (checked.present) config.snapshot_poll_interval_ms = checked.number;
    } else if (id == "enable_external_amm_loading")
      config.enable_external_amm_loading = checked.on;
    else if (id == "disable_swap_cache_loading")
      config.disable_swap_cache_loading = checked.on;
    else if (id == "allow_circular_arbitrage")
      config.allow_circular_arbitrage = checked.on;
    else if (id == "sentry_dsn")
      config.sentry_dsn = text();
    else if (id == "dex_program_ids")
      config.dex_program_ids = texts();
    else if (id == "exclude_dex_program_ids")
      config.exclude_dex_program_ids = texts();
    else if (id == "filter_markets_with_mints")
      config.filter_markets_with_mints = texts();
    else if (id == "host")
      config.api_config.host = *text();
    else if (id == "port")
      config.api_config.port = static_cast<std::uint16_t>(checked.number);
    else if (id == "metrics_port") {
      // The metrics port has no default, so the field is written only when a value was given.
      if (checked.present)
        config.api_config.metrics_port = static_cast<std::uint16_t>(checked.number);
    } else if (id == "expose_quote_and_simulate")
      config.api_config.expose_quote_and_simulate = checked.on;
    else if (id == "enable_deprecated_indexed_route_maps")
      config.api_config.enable_deprecated_indexed_route_maps = checked.on;
    else if (id == "enable_new_dexes")
      config.api_config.enable_new_dexes = checked.on;
    else if (id == "enable_diagnostic")
      config.api_config.enable_diagnostic = checked.on;
    else if (id == "enable_add_market")
      config.api_config.enable_add_market = checked.on;
    else if (id == "environment")
      config.api_config.environment = *text();
    else if (id == "total_thread_count") {
      // Otherwise the CPU count preset before the loop stays.
      if (checked.present) config.thread_config.total_thread_count = checked.number;
    } else if (id == "webserver_thread_count")
      config.thread_config.webserver_thread_count = checked.number;
    else if (id == "update_thread_count")
      config.thread_config.update_thread_count = checked.number;
    else if (id == "loki_url")
      config.loki_url = text();
    else if (id == "loki_username")
      config.loki_username = text();
    else if (id == "loki_password")
      config.loki_password = text();
    else if (id == "loki_custom_labels") {
      // When absent, the field keeps the Config's own value.
      if (checked.present) config.loki_custom_labels = checked.labels;
    } else if (id == "qwex_url")
      config.qwex_url = text();
    else if (id == "internal_query_value")
      config.api_config.internal_query_value = *text();
    else if (id == "mode_header_word") {
      // Stored first, then checked. A value with a space, or not exactly five characters, is
      // refused with status 2.
      config.api_config.mode_header_word = text();
      if (checked.present && !is_valid_mode_header_word(*config.api_config.mode_header_word)) {
        return usage_error(fmt::format("invalid value for '{}': expected five visible ASCII "
                                       "characters",
                                       option_text),
                           usage);
      }
    }
  }
  // Reached only when every option has resolved and passed its checks.
  return config;
}

}  // namespace kestrom::api
