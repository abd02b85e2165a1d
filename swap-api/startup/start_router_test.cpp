/*
 * Tests `router_new_input` against a file-mode baseline. A table of option edits checks both the
 * exact log lines captured and where each bad option stops the reading. A second test checks that
 * the switches, the exclude-only selection and the token-category sources are carried into the
 * settings.
 */
#include "swap-api/startup/start_router.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace kestrom::api {
namespace {

// Two keys that parse, used as distinct program ids.
const std::string KEY_A = "11111111111111111111111111111111";
const std::string KEY_B = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";

// The baseline has no geyser settings, so every case logs the poll-mode warning first.
Config file_config() {
  Config config;
  config.rpc_url = "http://127.0.0.1:1";
  config.market_mode = MarketMode::File;
  config.market_cache = "markets.json";
  // Total 16, webserver 2, update 4, which gives a CPU-bound pool of 10.
  config.thread_config = {16, 2, 4};
  return config;
}

// The settings' log lines in order, and where each failure stops them.
TEST(RouterNewInput, LogsItsStepsAndFailsWhereEachOptionIsRead) {
  // Captureless lambdas convert to the `edit` function pointer.
  struct Case {
    std::string name;
    void (*edit)(Config&);
    std::string error;  // empty: succeeds
    std::vector<std::string> lines;
  };
  const std::string poll = "Running in poll mode, this mode is not recommended";
  const std::string source = "Using market cache kind: File { path: \"markets.json\" }";
  const std::string pool = "Running router with 10 threads in the CPU bound work thread pool";
  // The cases follow the order in which options are read; `lines` shows how far reading got before
  // the failure.
  const Case cases[] = {
      {"defaults", [](Config&) {}, "", {poll, source, pool}},
      {"bad filter mint",
       [](Config& c) { c.filter_markets_with_mints = {{"0"}}; },
       R"(Invalid --filter-markets-with-mints entry "0": Parse error: Invalid)",
       {poll}},
      {"no market file",
       [](Config& c) { c.market_cache.reset(); },
       "Market mode file but no market cache path specified",
       {poll}},
      {"bad dex id",
       [](Config& c) {
         // The first id is valid and the 45-character second one fails with WrongSize, so one bad
         // entry rejects the whole list.
         c.dex_program_ids = {{KEY_A, std::string(45, '1')}};
       },
       R"(Invalid --dex-program-ids entry ")" + std::string(45, '1') +
           R"(": Parse error: WrongSize)",
       {poll, source}},
      {"bad excluded dex id",
       [](Config& c) { c.exclude_dex_program_ids = {{"notakey"}}; },
       R"(Invalid --exclude-dex-program-ids entry "notakey": Parse error: WrongSize)",
       {poll, source}},
      {"both selections",
       [](Config& c) {
         c.dex_program_ids = {{KEY_A}};
         c.exclude_dex_program_ids = {{KEY_B}};
       },
       "Cannot set dexes and exclude dexes at the same time",
       {poll, source}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = file_config();
    c.edit(config);
    // The capture is made after the edit and before the call, so it holds only this call's lines.
    log::LogCapture capture("kestrom_swap_api");
    auto input = router_new_input(config);
    // The log lines are checked before the error branch, so failing cases verify them too.
    EXPECT_EQ(capture.messages("kestrom_swap_api"), c.lines);
    if (!c.error.empty()) {
      ASSERT_FALSE(input);
      EXPECT_EQ(input.error().full_message(), c.error);
      continue;
    }
    ASSERT_TRUE(input) << input.error().full_message();
    // (16 - 2) - 4 = 10 threads left for the CPU-bound pool.
    EXPECT_EQ(input->thread_pool_size, 10u);
    EXPECT_EQ(input->update_thread_count, 4u);
    EXPECT_EQ(input->rpc_url, "http://127.0.0.1:1");
    // No mint entries leaves the filter absent.
    EXPECT_FALSE(input->filter_markets_with_mints);
  }
}

TEST(RouterNewInput, CarriesTheSwitchesAndTheSelection) {
  Config config = file_config();
  // Only excluded ids are given, so building the selection succeeds.
  config.exclude_dex_program_ids = {{KEY_B}};
  config.secondary_rpc_urls = {"http://b"};
  config.qwex_url = "http://qwex";
  config.snapshot_poll_interval_ms = 50;
  config.disable_swap_cache_loading = true;
  config.allow_circular_arbitrage = true;
  config.api_config.enable_new_dexes = true;
  auto input = router_new_input(config);
  ASSERT_TRUE(input) << input.error().full_message();
  ASSERT_TRUE(input->program_id_selection);
  // The excluded key is excluded, and any other key such as KEY_A is not.
  EXPECT_TRUE(core::is_program_excluded(*input->program_id_selection,
                                        solana::Pubkey::parse(KEY_B).value()));
  EXPECT_FALSE(core::is_program_excluded(*input->program_id_selection,
                                         solana::Pubkey::parse(KEY_A).value()));
  EXPECT_EQ(input->secondary_rpc_urls, config.secondary_rpc_urls);
  EXPECT_EQ(input->qwex_url, "http://qwex");
  EXPECT_EQ(input->snapshot_poll_interval_ms, 50u);
  EXPECT_TRUE(input->disable_swap_cache_loading && input->allow_circular_arbitrage &&
              input->enable_new_dexes);
  // A switch left unset stays false.
  EXPECT_FALSE(input->enable_external_amm_loading);
  // Without published documents the router starts on the compiled-in categories.
  ASSERT_TRUE(input->fetch_token_categories && input->default_token_categories);
  // Calls the fallback pointer and expects a truthy result.
  EXPECT_TRUE(input->default_token_categories());
}

}  // namespace
}  // namespace kestrom::api
