// Writing the API's answers: a quote answer with a three-step route plan (and one further route
// plan), and a swap-instructions answer of 40 instructions with 10 accounts each; both through
// their answer makers, as a route hands them out. Also reading the quote answer back, as a swap
// request does.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "swap-api/types/answers.h"
#include "swap-api/types/quote_response_json.h"

namespace {

using namespace kestrom;
using solana::Pubkey;

// Every fixture key is derived from a name under the "bench:" prefix. The quote uses key("sol")
// both as its input mint and as the first step's input.
Pubkey key(const std::string& name) {
  return Pubkey::from_seed_text("bench:" + name);
}

// The three steps chain sol, msol, usdt and usdc. Step i swaps mints[i] into mints[i+1] and ends
// with 100, and its first amount falls by 7,654,321 per step: 1,000,000,000, then 992,345,679,
// then 984,691,358.
core::QuoteResponse three_step_quote() {
  core::QuoteResponse q;
  q.input_mint = key("sol");
  q.in_amount = 1'000'000'000;
  q.output_mint = key("usdc");
  q.out_amount = 171'234'567;
  q.other_amount_threshold = 170'378'394;
  q.slippage_bps = 50;
  q.computed_auto_slippage = 50;
  // The parse result is dereferenced directly, so the literal must parse.
  q.price_impact_pct = *math::Decimal::from_str("0.0001234567890123");
  const char* labels[] = {"Whirlpool", "Raydium CP", "Meteora DAMM v2"};
  const Pubkey mints[] = {key("sol"), key("msol"), key("usdt"), key("usdc")};
  for (int i = 0; i < 3; ++i) {
    q.route_plan.push_back({{key("pool" + std::to_string(i)), labels[i], mints[i], mints[i + 1],
                             1'000'000'000ULL - static_cast<std::uint64_t>(i) * 7'654'321,
                             987'654'321, 2'500'000, mints[i]},
                            100});
  }
  q.context_slot = 312'345'678;
  q.time_taken = 0.003141592;
  q.swap_usd_value = *math::Decimal::from_str("171.23456789");
  q.simpler_route_used = false;
  // The one further plan reuses the first step, plus the quote's USD value and price impact.
  q.other_route_plans = std::vector<core::OtherQuoteAmount>{
      {{q.route_plan[0]}, q.swap_usd_value, q.price_impact_pct, 1, 2, 3, std::nullopt}};
  return q;
}

// Forty instructions in all: two compute-budget, 36 setup (n = 2 to 37), one swap (n = 38) and one
// cleanup (n = 39). The response also carries two lookup tables and a fixed fetch time.
api::SwapInstructionsResponse forty_instructions() {
  api::SwapInstructionsResponse r;
  // Instruction n uses program key n % 4 and accounts numbered n*10 to n*10+9. Only the first
  // account has the first flag set; even-indexed ones have the second. It carries 24 + n % 9 data
  // bytes, all equal to n. For n = 38 that gives program2, accounts 380 to 389, and 26 bytes.
  const auto instruction = [](int n) {
    solana::Instruction ix;
    ix.program_id = key("program" + std::to_string(n % 4));
    for (int a = 0; a < 10; ++a) {
      ix.accounts.push_back({key("account" + std::to_string(n * 10 + a)), a == 0, a % 2 == 0});
    }
    ix.data.assign(static_cast<std::size_t>(24 + n % 9), static_cast<std::uint8_t>(n));
    return ix;
  };
  core::SwapInstructions& g = r.instructions;
  g.compute_budget_instructions = {instruction(0), instruction(1)};
  for (int n = 2; n < 38; ++n) g.setup_instructions.push_back(instruction(n));
  g.swap_instruction = instruction(38);
  g.cleanup_instruction = instruction(39);
  g.address_lookup_table_addresses = {key("table0"), key("table1")};
  r.prioritization_fee_lamports = 12'345;
  r.compute_unit_limit = 1'400'000;
  r.prioritization_type = api::PrioritizationType{api::ComputeBudgetPrioritization{50'000, 48'000}};
  r.blockhash_with_metadata.fetched_at =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  return r;
}

void BM_QuoteAnswer3Steps(benchmark::State& state) {
  const core::QuoteResponse quote = three_step_quote();
  for (auto _ : state) {
    api::HttpAnswer answer = api::quote_response_json(quote);
    benchmark::DoNotOptimize(answer.body.data());
  }
  // The body size is taken once after the loop, so it is reported without being timed.
  state.counters["bytes"] = static_cast<double>(api::quote_response_json(quote).body.size());
}
BENCHMARK(BM_QuoteAnswer3Steps);

void BM_ReadQuoteAnswer3Steps(benchmark::State& state) {
  // The text is written once beforehand, so the loop times reading alone.
  const std::string text = api::quote_response_text(three_step_quote());
  for (auto _ : state) {
    auto quote = api::quote_response_deserialize(text);
    benchmark::DoNotOptimize(quote);
  }
}
BENCHMARK(BM_ReadQuoteAnswer3Steps);

void BM_SwapInstructionsAnswer40(benchmark::State& state) {
  const api::SwapInstructionsResponse response = forty_instructions();
  for (auto _ : state) {
    // Only the answer maker runs inside the loop; the response is built once outside it.
    api::HttpAnswer answer = api::swap_instructions_response_json(response);
    benchmark::DoNotOptimize(answer.body.data());
  }
  state.counters["bytes"] =
      static_cast<double>(api::swap_instructions_response_json(response).body.size());
}
BENCHMARK(BM_SwapInstructionsAnswer40);

}  // namespace
