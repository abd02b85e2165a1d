#include "swap-api/startup/config.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include <fmt/format.h>

#include "core/account_updates/fetch_tasks.h"
#include "core/router/update_pass.h"

namespace kestrom::api {
namespace {

using Env = std::map<std::string, std::string>;

constexpr std::string_view USAGE_LINE = "Usage: kestrom-swap-api [OPTIONS] --rpc-url <RPC_URL>";

std::variant<Config, ConfigExit> parse(std::vector<std::string> args,
                                       Env env = {{"RPC_URL", "http://node"}}) {
  args.insert(args.begin(), "/usr/bin/kestrom-swap-api");
  return parse_config(
      args,
      [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      8);
}

Config parsed(std::vector<std::string> args, Env env = {{"RPC_URL", "http://node"}}) {
  auto result = parse(std::move(args), std::move(env));
  if (auto* exit = std::get_if<ConfigExit>(&result)) {
    ADD_FAILURE() << "exit " << exit->status << ": " << exit->err;
    return {};
  }
  return std::get<Config>(result);
}

TEST(Config, OnlyTheRpcUrlGivesEveryDefault) {
  const Config c = parsed({});
  EXPECT_EQ(c.rpc_url, "http://node");
  EXPECT_EQ(c.market_mode, MarketMode::Orvane);
  EXPECT_FALSE(c.market_cache);
  EXPECT_EQ(c.api_config.host, "0.0.0.0");
  EXPECT_EQ(c.api_config.port, 8080);
  EXPECT_FALSE(c.api_config.metrics_port);
  EXPECT_EQ(c.yellowstone_grpc_compression_encoding, "gzip");
  EXPECT_EQ(c.api_config.environment, "production");
  EXPECT_EQ(c.thread_config.total_thread_count, 8u);
  EXPECT_EQ(c.thread_config.webserver_thread_count, 2u);
  EXPECT_EQ(c.thread_config.update_thread_count, 4u);
  EXPECT_TRUE(c.secondary_rpc_urls.empty());
  EXPECT_FALSE(c.dex_program_ids);
  EXPECT_FALSE(c.loki_custom_labels);
  EXPECT_FALSE(c.snapshot_poll_interval_ms);
  EXPECT_FALSE(c.enable_external_amm_loading || c.api_config.enable_diagnostic ||
               c.api_config.expose_quote_and_simulate);
}

TEST(Config, BadUsageExitsWithTwoAndHelpOrVersionWithZero) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    int status;
    std::string in_err;
  };
  const Env node{{"RPC_URL", "http://node"}};
  auto with = [&](Env extra) {
    Env env = node;
    env.insert(extra.begin(), extra.end());
    return env;
  };
  const Case cases[] = {
      {{}, {}, 2, "--rpc-url"},
      {{"--no-such-option"}, node, 2, "no-such-option"},
      {{"--port"}, node, 2, "--port"},
      {{"--rpc-url", "http://node", "extra"}, node, 2, "extra"},
      {{"--enable-diagnostic=yes"}, node, 2, "'--enable-diagnostic'"},
      {{"--allow-circular-arbitrage=true"}, node, 2, "'--allow-circular-arbitrage'"},
      {{}, with({{"ENABLE_DIAGNOSTIC", "1"}}), 2, "[possible values: true, false]"},
      {{}, with({{"ENABLE_DIAGNOSTIC", "TRUE"}}), 2, "'--enable-diagnostic'"},
      {{"--market-mode", "Remote"}, node, 2, "[possible values: orvane, remote, file]"},
      {{"--host", "localhost"}, node, 2, "invalid value 'localhost' for '--host <HOST>'"},
      {{"--port", "65536"}, node, 2, "'--port <PORT>'"},
      {{"--webserver-thread-count", "-1"}, node, 2, ""},
      {{"--total-thread-count", "18446744073709551616"}, node, 2, "TOTAL_THREAD_COUNT"},
      {{"--loki-custom-labels", "a=b,novalue"},
       node,
       2,
       "invalid KEY=value: no `=` found in `novalue`"},
      {{}, with({{"PORT", "eighty"}}), 2, "invalid value 'eighty'"},
      {{"--mode-header-word", "KSTR"}, node, 2, "'--mode-header-word <MODE_HEADER_WORD>'"},
      {{"--mode-header-word", "KS RM"}, node, 2, "five visible ASCII characters"},
      {{}, with({{"MODE_HEADER_WORD", "KSTRMX"}}), 2, "five visible ASCII characters"},
      {{"--help"}, {}, 0, ""},
      {{"-V"}, {}, 0, ""},
  };
  for (const auto& c : cases) {
    auto result = parse(c.args, c.env);
    const auto* exit = std::get_if<ConfigExit>(&result);
    ASSERT_NE(exit, nullptr) << ::testing::PrintToString(c.args);
    EXPECT_EQ(exit->status, c.status) << ::testing::PrintToString(c.args) << exit->err;
    EXPECT_NE(exit->err.find(c.in_err), std::string::npos) << exit->err;
    if (c.status == 0) {
      EXPECT_FALSE(exit->out.empty());
      EXPECT_EQ(exit->err, "");
    } else {
      // Every usage error, the parser's own included, shows the usage line.
      EXPECT_EQ(exit->out, "");
      EXPECT_EQ(exit->err.rfind("error: ", 0), 0u) << exit->err;
      EXPECT_NE(exit->err.find(USAGE_LINE), std::string::npos) << exit->err;
    }
  }
}

TEST(Config, EverySwitchRefusesAnAttachedValue) {
  const char* switches[] = {"--yellowstone-grpc-enable-ping",
                            "--enable-external-amm-loading",
                            "--disable-swap-cache-loading",
                            "--allow-circular-arbitrage",
                            "--expose-quote-and-simulate",
                            "--enable-deprecated-indexed-route-maps",
                            "--enable-new-dexes",
                            "--enable-diagnostic",
                            "--enable-add-market",
                            "-s"};
  const char* values[] = {"true", "false", "1", "0", "yes", "", "{}", "on"};
  for (const char* name : switches) {
    // The bare switch is fine; with the rest valid, the value alone must fail the parse.
    const Config bare = parsed({name});
    EXPECT_EQ(bare.rpc_url, "http://node") << name;
    for (const char* value : values) {
      const std::string arg = fmt::format("{}={}", name, value);
      auto result = parse({"--port", "9000", arg});
      const auto* exit = std::get_if<ConfigExit>(&result);
      ASSERT_NE(exit, nullptr) << arg;
      EXPECT_EQ(exit->status, 2) << arg;
      EXPECT_NE(exit->err.find(fmt::format("unexpected value '{}' for '{}'", value, name)),
                std::string::npos)
          << exit->err;
      EXPECT_NE(exit->err.find(USAGE_LINE), std::string::npos) << exit->err;
    }
  }
  // Short switches in a cluster, then a value option taking the next argument.
  const Config cluster = parsed({"-sp", "9000"});
  EXPECT_TRUE(cluster.api_config.expose_quote_and_simulate);
  EXPECT_EQ(cluster.api_config.port, 9000);
  // The argument after a value option is its value, whatever it looks like.
  const Config value = parsed({"--market-cache", "--enable-diagnostic=true"});
  EXPECT_EQ(value.market_cache, "--enable-diagnostic=true");
  EXPECT_FALSE(value.api_config.enable_diagnostic);
}

TEST(Config, InternalCallerWords) {
  const Config defaults = parsed({});
  EXPECT_EQ(defaults.api_config.internal_query_value, "vorblek");
  EXPECT_FALSE(defaults.api_config.mode_header_word);
  const Config set = parsed({"--internal-query-value", "other"},
                            {{"RPC_URL", "http://node"}, {"MODE_HEADER_WORD", "K~1!z"}});
  EXPECT_EQ(set.api_config.internal_query_value, "other");
  EXPECT_EQ(set.api_config.mode_header_word, "K~1!z");
}

TEST(Config, VersionShowsTheNameVersionAndCommit) {
  auto result = parse({"--version"});
  const auto& exit = std::get<ConfigExit>(result);
  EXPECT_EQ(exit.out, fmt::format("kestrom-swap-api 6.0.51 {}\n", commit_hash()));
  EXPECT_EQ(commit_hash().size(), 40u);
}

// The snapshot poll's defaults in the help are those the poll applies when the option is unset.
TEST(Config, HelpNamesTheSnapshotPollDefaultsThatApply) {
  auto result = parse({"--help"});
  std::string help;
  // Lines wrap anywhere: compare with single spaces.
  for (const char ch : std::get<ConfigExit>(result).out) {
    const bool space = std::isspace(static_cast<unsigned char>(ch)) != 0;
    if (!space || (!help.empty() && help.back() != ' ')) help += space ? ' ' : ch;
  }
  EXPECT_NE(
      help.find(fmt::format("Default to {} ms for poll mode and {} ms for yellowstone grpc mode",
                            core::DEFAULT_SNAPSHOT_POLL_INTERVAL_MS,
                            core::DEFAULT_MAINTENANCE_POLL_INTERVAL_MS)),
      std::string::npos)
      << help;
}

TEST(Config, TheCommandLineWinsOverTheEnvironment) {
  Env env{{"RPC_URL", "http://env"}, {"PORT", "9100"}, {"SECONDARY_RPC_URLS", "x,y"}};
  const Config c = parsed({"--port", "9000", "--rpc-url", "http://cli"}, env);
  EXPECT_EQ(c.api_config.port, 9000);
  EXPECT_EQ(c.rpc_url, "http://cli");
  EXPECT_EQ(c.secondary_rpc_urls, (std::vector<std::string>{"x", "y"}));
  const Config d = parsed({"--secondary-rpc-urls", "a,b", "--secondary-rpc-urls", "c"}, env);
  EXPECT_EQ(d.secondary_rpc_urls, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Config, ValuesOfEachShape) {
  const Config c = parsed(
      {"-H",
       "::",
       "-p",
       "0",
       "--metrics-port",
       "9090",
       "-s",
       "--webserver-thread-count",
       "+3",
       "--market-mode",
       "file",
       "--market-cache",
       "m.json",
       "--dex-program-ids",
       "a",
       "b,c",
       "--loki-custom-labels",
       "APP_NAME=x,ENVIRONMENT=prod",
       "a=b=c",
       "=v",
       "k=",
       "-e",
       "http://geyser",
       "-x",
       "token",
       "--snapshot-poll-interval-ms",
       "18446744073709551615"},
      {{"RPC_URL", "http://node"}, {"ENABLE_DIAGNOSTIC", "true"}, {"ENABLE_ADD_MARKET", "false"}});
  EXPECT_EQ(c.api_config.host, "::");
  EXPECT_EQ(c.api_config.port, 0);
  EXPECT_EQ(c.api_config.metrics_port, 9090);
  EXPECT_TRUE(c.api_config.expose_quote_and_simulate);
  EXPECT_TRUE(c.api_config.enable_diagnostic);
  EXPECT_FALSE(c.api_config.enable_add_market);
  EXPECT_EQ(c.thread_config.webserver_thread_count, 3u);
  EXPECT_EQ(c.market_mode, MarketMode::File);
  EXPECT_EQ(c.market_cache, "m.json");
  EXPECT_EQ(c.dex_program_ids, (std::vector<std::string>{"a", "b", "c"}));
  const std::vector<Label> labels{
      {"APP_NAME", "x"}, {"ENVIRONMENT", "prod"}, {"a", "b=c"}, {"", "v"}, {"k", ""}};
  EXPECT_EQ(c.loki_custom_labels, labels);
  EXPECT_EQ(c.yellowstone_grpc_endpoint, "http://geyser");
  EXPECT_EQ(c.yellowstone_grpc_x_token, "token");
  EXPECT_EQ(c.snapshot_poll_interval_ms, UINT64_MAX);
}

}  // namespace
}  // namespace kestrom::api
