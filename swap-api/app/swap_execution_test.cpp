// A served swap executes: /swap's answer for a SOL-to-token swap with wrapping, a Jito tip and a
// lookup table is decoded with @solana/web3.js, compared with /swap-instructions' groups, signed
// as the test user and run in litesvm with a no-op program at the aggregator's id, by the script
// tests/swap_execution/run_swap.js (its packages come from `npm ci` in scripts/setup).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "aggregator/deployment.h"
#include "base/async_rw_lock.h"
#include "base/testing/run_awaitable.h"
#include "core/router/address_lookup_table_cache.h"
#include "core/swap_transaction/jito.h"
#include "core/testing/swap_build_router.h"
#include "core/testing/token_accounts.h"
#include "json/write.h"
#include "solana/base64.h"
#include "solana/program_ids.h"
#include "swap-api/app/testing/served_api.h"
#include "swap-api/types/swap_request.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {
namespace {

using solana::Pubkey;

// The test user: the ed25519 key of the seed of 32 bytes 7 (Keypair.fromSeed in web3.js).
const Pubkey TEST_USER = Pubkey::from_str_unchecked("GmaDrppBC7P5ARKV8g3djiwP89vz1jLK23V2GBjuAEGB");
constexpr std::uint64_t TIP_LAMPORTS = 10'000;

const std::filesystem::path SCRIPT_DIR =
    std::filesystem::path(KESTROM_SOURCE_DIR) / "tests" / "swap_execution";

void write_account(json::Writer& out, const Pubkey& key, const solana::Account& account) {
  out.begin_object();
  out.key("pubkey").value(key.to_base58());
  out.key("owner").value(account.owner.to_base58());
  out.key("lamports").value(account.lamports);
  out.key("data").value(solana::base64_encode(account.data));
  out.end_object();
}

TEST(SwapExecution, ServedSolToTokenSwapRunsInTheVm) {
  if (!std::filesystem::exists(SCRIPT_DIR / "node_modules")) {
    if (std::getenv("KESTROM_REQUIRE_SWAP_EXECUTION")) {
      FAIL() << "tests/swap_execution has no node_modules: run scripts/setup";
    }
    GTEST_SKIP() << "tests/swap_execution has no node_modules (scripts/setup runs npm ci)";
  }
  auto built = kestrom::testing::swap_build_router();
  ASSERT_TRUE(built) << built.error().full_message();
  kestrom::testing::SwapBuildRouter& fixture = *built;
  // The quote pool's threads end before the router does, however the test ends.
  struct JoinQuotePool {
    core::Router& router;
    ~JoinQuotePool() { router.thread_pool->join(); }
  } join_quote_pool{fixture.router()};
  core::Router router = fixture.router();

  // A pool of wrapped SOL and another mint that quotes a SOL input and names the same accounts
  // on every build (a pool that draws a fee recipient would differ between /swap and
  // /swap-instructions).
  const auto leg_metas = [](const amm::SharedAmm& pool, const core::RoutePlanStep& step) {
    return pool->get_swap_and_account_metas(
        amm::SwapParams{.source_mint = step.swap_info.input_mint,
                        .destination_mint = step.swap_info.output_mint,
                        .source_token_account = Pubkey::from_seed_text("source"),
                        .destination_token_account = Pubkey::from_seed_text("destination"),
                        .token_transfer_authority = TEST_USER,
                        .in_amount = step.swap_info.in_amount,
                        .out_amount = step.swap_info.out_amount,
                        .referral_token_accounts = nullptr,
                        .aggregator_program_id = aggregator::aggregator_program_id()});
  };
  std::optional<core::RoutePlanStep> leg;
  amm::SharedAmm pool;
  std::vector<std::string> skipped;
  for (const amm::SharedAmm& candidate : fixture.file.pools) {
    const std::vector<Pubkey> mints = candidate->get_reserve_mints();
    if (mints.size() != 2) continue;
    for (std::size_t k = 0; k < 2 && !leg; ++k) {
      if (mints[k] != solana::WSOL_MINT) continue;
      auto step =
          kestrom::testing::SwapBuildRouter::leg(candidate, mints[k], mints[1 - k], 100'000'000);
      if (!step) continue;
      auto first = leg_metas(candidate, *step);
      bool stable = first.has_value();
      for (int i = 0; stable && i < 8; ++i) {
        auto again = leg_metas(candidate, *step);
        stable = again && again->account_metas == first->account_metas;
      }
      if (!stable) {
        skipped.emplace_back(candidate->label());
        continue;
      }
      leg = step;
      pool = candidate;
    }
    if (leg) break;
  }
  ASSERT_TRUE(leg) << "no wrapped-SOL pool with fixed accounts in the market file; skipped: "
                   << ::testing::PrintToString(skipped);
  const core::QuoteResponse quote = kestrom::testing::SwapBuildRouter::quote_of({*leg});

  // A lookup table of the pool's non-signing leg accounts.
  auto metas = leg_metas(pool, *leg);
  ASSERT_TRUE(metas) << metas.error().message();
  const Pubkey table_address = Pubkey::from_seed_text("swap execution lookup table");
  solana::AddressLookupTableAccount table{table_address, {}};
  for (const solana::AccountMeta& meta : metas->account_metas) {
    if (meta.is_signer || meta.pubkey == pool->program_id()) continue;
    if (std::find(table.addresses.begin(), table.addresses.end(), meta.pubkey) ==
        table.addresses.end()) {
      table.addresses.push_back(meta.pubkey);
    }
  }
  core::AddressLookupTableCache cache;
  cache.market_to_lookup_table[pool->key()] = table_address;
  cache.lookup_tables[table_address] = table;
  router.address_lookup_table_cache =
      std::make_shared<AsyncRwLock<core::AddressLookupTableCache>>(std::move(cache));

  auto state = std::make_shared<ApiState>();
  state->router = router;
  const testing::ServedApi api = testing::serve_api_state(state);

  SwapRequest request;
  request.user_public_key = TEST_USER;
  request.quote_response = quote;
  request.transaction_config.use_shared_accounts = false;
  request.transaction_config.prioritization_fee_lamports =
      PrioritizationFeeLamports{PrioritizationFeeLamports::JitoTipLamports{TIP_LAMPORTS}};
  const std::string body = swap_request_serialize(request);
  const testing::CurlResult swap = api.post_json("/swap", body);
  ASSERT_EQ(swap.status, 200u) << swap.body;
  const testing::CurlResult instructions = api.post_json("/swap-instructions", body);
  ASSERT_EQ(instructions.status, 200u) << instructions.body;

  // The output mint as the node holds it, and wrapped SOL's mint.
  const std::vector<Pubkey> mint_keys = {quote.output_mint};
  solana::rpc::RpcAccountInfoConfig config;
  config.encoding = "base64";
  auto fetched = kestrom::testing::run_awaitable(
      router.rpc_client->get_multiple_accounts_with_config(mint_keys, config));
  ASSERT_TRUE(fetched) << fetched.error().message();
  // A mint the node lacks is quoted with 6 decimals (the fixture's assumption).
  solana::Account output_mint{1'461'600, kestrom::testing::mint_data(), solana::TOKEN_PROGRAM_ID};
  if (fetched->value.at(0) && fetched->value[0]->has_value()) output_mint = **fetched->value[0];

  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("swap").raw_value(swap.body);
  out.key("instructions").raw_value(instructions.body);
  out.key("userSeed").begin_array();
  for (int i = 0; i < 32; ++i) out.value(7u);
  out.end_array();
  out.key("aggregatorProgramId").value(aggregator::aggregator_program_id().to_base58());
  out.key("outputMint").value(quote.output_mint.to_base58());
  out.key("tipLamports").value(TIP_LAMPORTS);
  out.key("wrapLamports").value(quote.in_amount);
  out.key("tipAccounts").begin_array();
  for (const Pubkey& account : core::JITO_TIP_ACCOUNTS) out.value(account.to_base58());
  out.end_array();
  out.key("lookupTables").begin_array();
  out.begin_object();
  out.key("address").value(table_address.to_base58());
  out.key("addresses").begin_array();
  for (const Pubkey& address : table.addresses) out.value(address.to_base58());
  out.end_array();
  out.end_object();
  out.end_array();
  out.key("accounts").begin_array();
  write_account(out, quote.output_mint, output_mint);
  write_account(
      out, solana::WSOL_MINT,
      solana::Account{1'461'600, kestrom::testing::mint_data(), solana::TOKEN_PROGRAM_ID});
  out.end_array();
  out.end_object();

  const std::string case_path =
      ::testing::TempDir() + "swap_execution_case_" + std::to_string(::getpid()) + ".json";
  std::ofstream(case_path) << text;
  const std::string command =
      "node '" + (SCRIPT_DIR / "run_swap.js").string() + "' '" + case_path + "' 2>&1";
  std::string output;
  int status = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    status = pclose(pipe);
  }
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("swap executed"), std::string::npos) << output;
  std::cout << "through a " << pool->label() << " pool: " << output;
}

}  // namespace
}  // namespace kestrom::api
