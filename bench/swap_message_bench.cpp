// Compiling the message of a version-0 swap: a three-leg shared-accounts route (the route
// instruction's 13 fixed accounts and 12 per leg), compute budget, one account creation, the
// wrapped-SOL close; about 45 keys, most of them found in one of two full 256-address lookup
// tables. Also the legacy message of the same swap and the unsigned transaction bytes as POST
// /swap hands them out. Repetitions give the median.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "aggregator/associated_token_ix.h"
#include "core/swap_transaction/compile_swap_message.h"
#include "core/swap_transaction/route_instruction.h"
#include "solana/compute_budget.h"
#include "solana/program_ids.h"
#include "solana/token_instruction.h"
#include "solana/versioned_transaction.h"

namespace {

using namespace kestrom;
using solana::AccountMeta;
using solana::AddressLookupTableAccount;
using solana::Instruction;
using solana::Pubkey;

// The same name always gives the same key, so "authority" in the route accounts, in every leg and
// in the second table is one account.
Pubkey key(const std::string& name) {
  return Pubkey::from_seed_text("bench:" + name);
}

struct SwapFixture {
  Pubkey user = key("user");
  core::SwapInstructions groups;
  std::vector<AddressLookupTableAccount> tables;
  // The blockhash is built from the bytes of a derived key, so it is the same on every run.
  solana::Hash blockhash{key("blockhash").bytes()};

  SwapFixture() {
    const Pubkey input_mint = solana::WSOL_MINT, middle_mint = key("mint 1"),
                 output_mint = key("mint 2");
    core::RouteInstructionAccounts accounts{
        .user = user,
        .program_authority = key("authority"),
        .user_source_token_account = key("user source"),
        .program_source_token_account = key("program source"),
        .input_token_program = solana::TOKEN_PROGRAM_ID,
        .user_destination_token_account = key("user destination"),
        .program_destination_token_account = key("program destination"),
        .output_token_program = solana::TOKEN_PROGRAM_ID,
        .input_mint = input_mint,
        .output_mint = output_mint,
        .use_shared_accounts = true,
    };
    groups.swap_instruction.program_id = key("aggregator");
    // The fixed accounts the route instruction needs for these shared-accounts settings; the legs'
    // accounts are appended after them.
    groups.swap_instruction.accounts = *core::choose_swap_instruction(accounts);
    groups.swap_instruction.data.assign(60, 7);
    std::vector<Pubkey> leg_keys;
    // Each of the three legs adds 12 accounts in this order, and leg_keys keeps all 36 in the same
    // order for the tables below; the token program and the authority recur in every leg, so the
    // 36 include repeated keys.
    for (int leg = 0; leg < 3; ++leg) {
      const std::string p = "leg " + std::to_string(leg) + " ";
      const std::vector<AccountMeta> metas = {
          AccountMeta::readonly(key(p + "program")),
          AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
          AccountMeta::readonly(key("authority")),
          AccountMeta::writable(key(p + "pool")),
          AccountMeta::writable(key(p + "vault a")),
          AccountMeta::writable(key(p + "vault b")),
          AccountMeta::writable(key(p + "oracle")),
          AccountMeta::readonly(key(p + "config")),
          AccountMeta::writable(key(p + "ticks 0")),
          AccountMeta::writable(key(p + "ticks 1")),
          AccountMeta::writable(key(p + "ticks 2")),
          AccountMeta::readonly(key(p + "bitmap")),
      };
      for (const auto& m : metas) {
        groups.swap_instruction.accounts.push_back(m);
        leg_keys.push_back(m.pubkey);
      }
    }
    // A limit of 1,400,000 compute units at a price of 10,000.
    groups.compute_budget_instructions = {solana::set_compute_unit_limit(1'400'000),
                                          solana::set_compute_unit_price(10'000)};
    groups.setup_instructions = {aggregator::create_associated_token_account_idempotent_ix(
        user, user, output_mint, solana::TOKEN_PROGRAM_ID)};
    groups.cleanup_instruction =
        solana::close_account(solana::TOKEN_PROGRAM_ID, key("user source"), user, user);

    // Two full tables: the first holds the first two legs' accounts, the second the last leg's,
    // the mints and the programs; the rest of each is other markets' accounts.
    std::mt19937 rng(5);
    // Pads the wanted keys with other names up to 256 addresses, then shuffles them with the
    // shared generator seeded 5, so the wanted keys sit at fixed but scattered positions; the
    // second call's order depends on the first call's draws.
    const auto fill = [&](std::vector<Pubkey> wanted, const std::string& name) {
      AddressLookupTableAccount t{.key = key(name), .addresses = std::move(wanted)};
      for (int i = 0; t.addresses.size() < 256; ++i)
        t.addresses.push_back(key(name + " other " + std::to_string(i)));
      std::shuffle(t.addresses.begin(), t.addresses.end(), rng);
      return t;
    };
    // The first 24 leg keys are those of legs 0 and 1, twelve each.
    tables.push_back(fill({leg_keys.begin(), leg_keys.begin() + 24}, "table 1"));
    // Leg 2's twelve keys, then the three mints, both program token accounts and the authority.
    std::vector<Pubkey> second(leg_keys.begin() + 24, leg_keys.end());
    for (const Pubkey& k : {input_mint, middle_mint, output_mint, key("program source"),
                            key("program destination"), key("authority")})
      second.push_back(k);
    tables.push_back(fill(second, "table 2"));
  }
};

// keys is the static keys plus every index loaded through a lookup table; static is how many keys
// the message carries itself.
void report_keys(benchmark::State& state, const solana::VersionedMessage& m) {
  std::size_t loaded = 0;
  for (const auto& l : m.address_table_lookups())
    loaded += l.writable_indexes.size() + l.readonly_indexes.size();
  state.counters["keys"] = static_cast<double>(m.static_account_keys().size() + loaded);
  state.counters["static"] = static_cast<double>(m.static_account_keys().size());
}

// legacy selects the legacy message form instead of version 0; both forms get the same fixture and
// tables.
void BM_CompileSwapMessage(benchmark::State& state, bool legacy) {
  const SwapFixture f;
  const auto compile = [&] {
    return core::compile_swap_message(std::nullopt, f.user, f.groups, f.tables, legacy,
                                      f.blockhash);
  };
  for (auto _ : state) {
    auto m = compile();
    benchmark::DoNotOptimize(m);
  }
  // The counters come from one more compile after the loop, so counting them adds nothing to the
  // timed iterations.
  report_keys(state, *compile());
}

void BM_CompileAndSerializeV0(benchmark::State& state) {
  const SwapFixture f;
  std::size_t size = 0;
  for (auto _ : state) {
    auto m =
        core::compile_swap_message(std::nullopt, f.user, f.groups, f.tables, false, f.blockhash);
    // The compiled message is moved into an unsigned transaction and serialized; the size reported
    // is that of the last iteration's bytes.
    auto bytes = solana::VersionedTransaction::unsigned_of(std::move(*m)).serialize();
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// Fifteen repetitions, reporting only the aggregates, of which the median is the one read.
BENCHMARK_CAPTURE(BM_CompileSwapMessage, v0, false)->Repetitions(15)->ReportAggregatesOnly(true);
// The same benchmark with legacy set to true, reported under the name legacy.
BENCHMARK_CAPTURE(BM_CompileSwapMessage, legacy, true)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompileAndSerializeV0)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace
