// Swap building over the router of the test market file with the node double: the checks that
// run before any request reaches the node, the shared-accounts and simple-pool rules, the groups
// of the result, the priority, dynamic slippage and the build per quoted plan.
#include "core/router/build_swap_transaction.h"

#include <algorithm>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/deployment.h"
#include "aggregator/route_instructions.h"
#include "base/async_rw_lock.h"
#include "base/testing/run_awaitable.h"
#include "core/router/address_lookup_table_cache.h"
#include "core/router_error.h"
#include "core/testing/fake_slippage_server.h"
#include "core/testing/swap_build_router.h"
#include "json/parse.h"
#include "protos/qwex.pb.h"
#include "solana/compute_budget.h"
#include "solana/hash.h"
#include "solana/program_ids.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::core {
namespace {

using kestrom::testing::run_awaitable;
using ::testing::HasSubstr;

// A fixed user key derived from seed text, so every build in the suite signs for the same account.
const Pubkey USER = Pubkey::from_seed_text("swap build user");

// The router and node double are built once for the whole suite. Each test resets only the node's
// recorded requests, faults and simulation answer.
class BuildSwapTransactionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = kestrom::testing::swap_build_router();
    ASSERT_TRUE(built) << built.error().full_message();
    fixture_ = new kestrom::testing::SwapBuildRouter(std::move(*built));
  }
  static void TearDownTestSuite() {
    // The router's thread pool is joined before the fixture is deleted, so no pool thread outlives
    // the router it uses.
    fixture_->router().thread_pool->join();
    delete fixture_;
  }
  void SetUp() override {
    node().clear_requests();
    node().clear_faults();
    // Every simulation reports 100,000 units consumed; the priority test derives its limit of
    // 125,000 from this.
    node().set_simulation_value(*json::parse(R"({"err":null,"logs":[],"unitsConsumed":100000})"));
  }

  static Router& router() { return fixture_->router(); }
  static solana::rpc::testing::NodeDouble& node() { return fixture_->node(); }

  // `with_router` lets a test build against a modified copy of the router; without one the shared
  // router is copied.
  static Result<SwapBuildResult> build(const QuoteResponse& quote, TransactionConfig options,
                                       SwapBuildSwitches switches = {},
                                       std::optional<Router> with_router = std::nullopt) {
    return run_awaitable(build_swap_transaction_with_metadata(with_router.value_or(router()), USER,
                                                              quote, std::move(options), switches));
  }
  // On a failed build an empty default is returned after the failed expectation, so the checks
  // that follow fail instead of crashing.
  static SwapTransactionParts single(Result<SwapBuildResult> result) {
    EXPECT_TRUE(result) << result.error().full_message();
    if (!result) return {};
    EXPECT_TRUE(std::holds_alternative<SwapTransactionParts>(*result));
    return std::get<SwapTransactionParts>(std::move(*result));
  }

  static inline kestrom::testing::SwapBuildRouter* fixture_ = nullptr;
};

// The first 8 bytes of the instruction data; the data must hold at least 8 bytes.
std::array<std::uint8_t, 8> discriminator_of(const solana::Instruction& instruction) {
  std::array<std::uint8_t, 8> out{};
  std::copy_n(instruction.data.begin(), 8, out.begin());
  return out;
}

// The discriminator expected for an instruction kind, derived from its name.
solana::Discriminator discriminator_of(aggregator::RouteInstruction kind) {
  return solana::instruction_discriminator(aggregator::instruction_name(kind));
}

// Ids 7 and 0 are accepted whatever the range, and 8, 15, 16 and 255 are refused in both ranges.
// The error must carry a RouterError detail.
TEST(CheckProgramAuthorityId, AcceptsThePublicRangeAndDrawsFromTheCallersRange) {
  EXPECT_EQ(check_program_authority_id(false, 7).value(), 7);
  EXPECT_EQ(check_program_authority_id(true, 0).value(), 0);
  for (const bool private_range : {false, true}) {
    for (const std::uint8_t id : {8, 15, 16, 255}) {
      auto refused = check_program_authority_id(private_range, id);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(),
                "The program authority id must be within the public program id range [0;7]");
      ASSERT_NE(refused.error().detail<RouterError>(), nullptr);
    }
  }
  std::set<int> ordinary, internal;
  // 400 draws per range make missing one of the eight ids practically impossible, so each set must
  // hold all eight.
  for (int i = 0; i < 400; ++i) {
    ordinary.insert(*check_program_authority_id(false, std::nullopt));
    internal.insert(*check_program_authority_id(true, std::nullopt));
  }
  EXPECT_EQ(ordinary, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(internal, (std::set<int>{8, 9, 10, 11, 12, 13, 14, 15}));
}

// Requests refused by the checks of swap building never reach the node.
TEST_F(BuildSwapTransactionTest, RefusesBeforeAnyNodeRequest) {
  // Each case must fail with the given message and leave the node's request count at zero.
  struct Case {
    std::string name;
    TransactionConfig options;
    SwapBuildSwitches switches;
    std::string error;
  };
  // A compute-unit price and an automatic fee together, which the priority normalisation refuses.
  TransactionConfig both;
  both.compute_unit_price_micro_lamports =
      ComputeUnitPriceMicroLamports{ComputeUnitPriceMicroLamports::MicroLamports{5}};
  both.prioritization_fee_lamports = PrioritizationFeeLamports{PrioritizationFeeLamports::Auto{}};
  // Refused even with the private range and an internal caller, as `{true, true, false}` requests.
  TransactionConfig id8;
  id8.program_authority_id = 8;
  // 119 slots to expiry is refused as too large.
  TransactionConfig far_expiry;
  far_expiry.blockhash_slots_to_expiry = 119;
  // Even an empty list of keyed accounts is refused while external loading is off.
  TransactionConfig keyed;
  keyed.keyed_ui_accounts = std::vector<amm::KeyedUiAccount>{};
  TransactionConfig shared_simple;  // the pool is made Simple below
  shared_simple.use_shared_accounts = true;
  const std::vector<Case> cases = {
      {"both priority settings",
       both,
       {},
       "Compute unit price and prioritization fee are mutually exclusive"},
      {"authority id 8, internal, private range",
       id8,
       {true, true, false},
       "The program authority id must be within the public program id range [0;7]"},
      {"slots to expiry 119", far_expiry, {}, "Slots to expiry is too large"},
      {"keyed accounts, external loading off",
       keyed,
       {},
       "External AMM loading is disabled but keyed ui accounts was provided"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node().clear_requests();
    auto result = build(fixture_->one_hop(), c.options, c.switches);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(node().total_request_count(), 0u);
  }
}

// A single hop uses the plain route instruction, while two hops use the shared-accounts route.
TEST_F(BuildSwapTransactionTest, OneHopIsPlainTwoHopsShareAccounts) {
  TransactionConfig options;
  options.program_authority_id = 3;
  SwapTransactionParts one = single(build(fixture_->one_hop(), options));
  EXPECT_EQ(discriminator_of(one.instructions.instructions.swap_instruction),
            discriminator_of(aggregator::RouteInstruction::Route));
  SwapTransactionParts two = single(build(fixture_->two_hops(), options));
  const solana::Instruction& swap = two.instructions.instructions.swap_instruction;
  EXPECT_EQ(discriminator_of(swap),
            discriminator_of(aggregator::RouteInstruction::SharedAccountsRoute));
  // The authority of id 3 signs nothing but is the second account of the shared route.
  EXPECT_EQ(swap.accounts.at(1).pubkey, aggregator::program_authorities()[3]);
  // Byte 8 is the first byte after the 8-byte discriminator.
  EXPECT_EQ(swap.data.at(8), 3);  // the id follows the discriminator
  EXPECT_EQ(swap.program_id, aggregator::aggregator_program_id());

  // Without an id, a shared route names an authority of the caller's range.
  for (const bool private_range : {false, true}) {
    SwapTransactionParts drawn =
        single(build(fixture_->two_hops(), {}, {private_range, false, false}));
    const std::uint8_t id = drawn.instructions.instructions.swap_instruction.data.at(8);
    EXPECT_EQ(id >= 8, private_range) << int(id);
    EXPECT_EQ(drawn.instructions.instructions.swap_instruction.accounts.at(1).pubkey,
              aggregator::program_authorities()[id]);
  }
}

// Two routers differ from the shared one only in their metadata. In `simple` the second pool is
// marked Simple; `unknown` has no metadata at all.
TEST_F(BuildSwapTransactionTest, SimplePoolRules) {
  Router simple = router();
  simple.amm_key_to_amm_metadata_map = std::make_shared<AmmMetadataMap>();
  for (const amm::SharedAmm& pool : fixture_->file.pools) {
    auto metadata = router().amm_key_to_amm_metadata_map->get(pool->key());
    if (!metadata) continue;
    if (pool == fixture_->second_pool) metadata->routing_group = RoutingGroup::Simple;
    simple.amm_key_to_amm_metadata_map->insert(pool->key(), *metadata);
  }
  Router unknown = router();
  unknown.amm_key_to_amm_metadata_map = std::make_shared<AmmMetadataMap>();

  // Both routers refuse shared accounts when the option is set, so a pool with no metadata counts
  // as Simple here.
  for (const Router* r : {&simple, &unknown}) {
    TransactionConfig shared;
    shared.use_shared_accounts = true;
    auto refused = build(fixture_->two_hops(), shared, {}, *r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Simple AMMs are not supported with shared accounts");
    // With the option absent the same route quietly uses the plain instruction.
    SwapTransactionParts plain = single(build(fixture_->two_hops(), {}, {}, *r));
    EXPECT_EQ(discriminator_of(plain.instructions.instructions.swap_instruction),
              discriminator_of(aggregator::RouteInstruction::Route));
  }
}

// The anti-MEV account sits second to last and the tracking account last, both read-only and
// neither signing.
TEST_F(BuildSwapTransactionTest, AntiFrontRunningThenTrackingAccountEndTheSwap) {
  const Pubkey tracking = Pubkey::from_seed_text("tracking account");
  TransactionConfig options;
  options.add_anti_mev_account = true;
  options.tracking_account = tracking;
  SwapTransactionParts parts = single(build(fixture_->one_hop(), options));
  const auto& accounts = parts.instructions.instructions.swap_instruction.accounts;
  ASSERT_GE(accounts.size(), 2u);
  const solana::AccountMeta& anti_mev = accounts[accounts.size() - 2];
  EXPECT_NE(std::find(aggregator::ANTI_MEV_ACCOUNTS.begin(), aggregator::ANTI_MEV_ACCOUNTS.end(),
                      anti_mev.pubkey),
            aggregator::ANTI_MEV_ACCOUNTS.end());
  EXPECT_EQ(accounts.back(), solana::AccountMeta::readonly(tracking));
  EXPECT_FALSE(anti_mev.is_writable);
  EXPECT_FALSE(anti_mev.is_signer);
}

// The priority: neither option prices as "auto"; a compute-unit price follows the limit; a tip
// leaves the limit alone and goes into the other instructions.
TEST_F(BuildSwapTransactionTest, PriorityAsPriceOrTip) {
  // Both configurations ask for a dynamic compute-unit limit; `automatic` differs only in an
  // explicit Auto fee.
  TransactionConfig neither;
  neither.dynamic_compute_unit_limit = true;
  TransactionConfig automatic = neither;
  automatic.prioritization_fee_lamports =
      PrioritizationFeeLamports{PrioritizationFeeLamports::Auto{}};
  SwapTransactionParts a = single(build(fixture_->one_hop(), neither));
  SwapTransactionParts b = single(build(fixture_->one_hop(), automatic));
  // No fee option and an explicit Auto fee give the same prioritization type and fee.
  EXPECT_EQ(a.instructions.prioritization_type, b.instructions.prioritization_type);
  EXPECT_EQ(a.instructions.prioritization_fee_lamports, b.instructions.prioritization_fee_lamports);
  // 100,000 units consumed: a limit of 125,000, then the price.
  EXPECT_EQ(a.instructions.compute_unit_limit, 125'000u);
  ASSERT_EQ(a.instructions.instructions.compute_budget_instructions.size(), 2u);
  EXPECT_EQ(a.instructions.instructions.compute_budget_instructions[0],
            solana::set_compute_unit_limit(125'000));
  // A compute-unit price adds nothing outside the compute-budget instructions.
  EXPECT_TRUE(a.instructions.instructions.other_instructions.empty());

  // A tip keeps the full 1,400,000 limit as its only budget instruction and adds one
  // system-program instruction carrying the 12,345 lamports.
  TransactionConfig tip;
  tip.prioritization_fee_lamports =
      PrioritizationFeeLamports{PrioritizationFeeLamports::JitoTipLamports{12'345}};
  SwapTransactionParts tipped = single(build(fixture_->one_hop(), tip));
  EXPECT_EQ(tipped.instructions.instructions.compute_budget_instructions,
            std::vector<solana::Instruction>{solana::set_compute_unit_limit(1'400'000)});
  ASSERT_EQ(tipped.instructions.instructions.other_instructions.size(), 1u);
  EXPECT_EQ(tipped.instructions.instructions.other_instructions[0].program_id,
            solana::SYSTEM_PROGRAM_ID);
  EXPECT_EQ(tipped.instructions.prioritization_fee_lamports, 12'345u);
}

// The user-account fetch goes to the stub client; the estimate and the simulation still reach
// the node.
TEST_F(BuildSwapTransactionTest, SkippingUserAccountCallsSpareOnlyThatFetch) {
  // Each pass asks for a dynamic limit, so the fee estimate and the simulation run whether or not
  // the user-account fetch is skipped.
  TransactionConfig options;
  options.dynamic_compute_unit_limit = true;
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    options.skip_user_accounts_rpc_calls = skip;
    node().clear_requests();
    single(build(fixture_->one_hop(), options));
    // One getMultipleAccounts request for the user's accounts without the skip, none with it.
    EXPECT_EQ(node().request_count("getMultipleAccounts"), skip ? 0u : 1u);
    EXPECT_EQ(node().request_count("getRecentPrioritizationFees"), 1u);
    EXPECT_EQ(node().request_count("simulateTransaction"), 1u);
  }
}

// A failed fee estimate fails the swap, whatever the simulation does.
TEST_F(BuildSwapTransactionTest, FailedEstimateFailsTheSwap) {
  TransactionConfig options;
  options.dynamic_compute_unit_limit = true;
  // The fault makes the fee estimate fail, which surfaces as "RPC client error".
  node().inject_fault("getRecentPrioritizationFees",
                      solana::rpc::testing::NodeFault::rpc_error(-32000, "down"));
  auto result = build(fixture_->one_hop(), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "RPC client error");
  // A failed simulation does not: it is reported.
  node().inject_fault("simulateTransaction",
                      solana::rpc::testing::NodeFault::rpc_error(-32000, "down"));
  SwapTransactionParts parts = single(build(fixture_->one_hop(), options));
  EXPECT_TRUE(parts.instructions.simulation_error.has_value());
  // With the simulation failing, the limit falls back to 1,400,000 and the failure is kept in
  // `simulation_error`.
  EXPECT_EQ(parts.instructions.compute_unit_limit, 1'400'000u);
}

// Dynamic slippage rewrites only the two slippage bytes before the platform fee byte.
TEST_F(BuildSwapTransactionTest, DynamicSlippagePatchesTwoBytes) {
  TransactionConfig plain;
  plain.program_authority_id = 1;
  TransactionConfig dynamic = plain;
  // A dynamic slippage range of 300 to 400 bps; the chosen value must fall inside it.
  dynamic.dynamic_slippage = DynamicSlippageSettings{std::uint16_t{300}, std::uint16_t{400}};
  const QuoteResponse quote = fixture_->one_hop();
  SwapTransactionParts a = single(build(quote, plain));
  SwapTransactionParts b = single(build(quote, dynamic));
  const auto& before = a.instructions.instructions.swap_instruction.data;
  const auto& after = b.instructions.instructions.swap_instruction.data;
  ASSERT_EQ(before.size(), after.size());
  ASSERT_TRUE(b.instructions.dynamic_slippage_report.has_value());
  const std::uint16_t bps = b.instructions.dynamic_slippage_report->slippage_bps;
  EXPECT_GE(bps, 300);
  EXPECT_LE(bps, 400);
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The two bytes before the last one are the slippage in little-endian order; 350 bps would be
    // 0x5E then 0x01.
    if (i == before.size() - 3 || i == before.size() - 2) continue;
    EXPECT_EQ(before[i], after[i]) << i;
  }
  EXPECT_EQ(after[after.size() - 3], bps & 0xff);
  EXPECT_EQ(after[after.size() - 2], bps >> 8);
  // Without dynamic slippage that byte holds the low byte of the quote's own slippage.
  EXPECT_EQ(before[before.size() - 3], quote.slippage_bps & 0xff);
}

// The slippage service is asked only for an internal caller, with dynamic slippage or not.
TEST_F(BuildSwapTransactionTest, AsksTheSlippageServiceOnlyForInternalCallers) {
  kestrom::testing::FakeSlippageServer service;
  ASSERT_NE(service.start(), 0);
  Router with_service = router();
  with_service.qwex_url = service.url();
  TransactionConfig options;
  options.dynamic_slippage = DynamicSlippageSettings{};
  // Dynamic slippage without an internal caller sends the service nothing.
  single(build(fixture_->one_hop(), options, {false, false, false}, with_service));
  EXPECT_EQ(service.slippage_requests().size(), 0u);
  // An internal caller asks the service once even without dynamic slippage.
  single(build(fixture_->one_hop(), TransactionConfig{}, {false, true, false}, with_service));
  EXPECT_EQ(service.slippage_requests().size(), 1u);
  service.stop();
}

TEST_F(BuildSwapTransactionTest, TokenLedgerAndLookupTableAddresses) {
  TransactionConfig options;
  options.use_token_ledger = true;
  options.with_addresses_by_lookup_table_address = true;
  SwapTransactionParts parts = single(build(fixture_->one_hop(), options));
  // The ledger instruction's first account must be one of the aggregator's token ledgers, and the
  // swap switches to the token-ledger route.
  const auto& ledger = parts.instructions.instructions.token_ledger_instruction;
  ASSERT_TRUE(ledger.has_value());
  const auto& ledgers = aggregator::token_ledgers();
  EXPECT_NE(std::find(ledgers.begin(), ledgers.end(), ledger->accounts.at(0).pubkey),
            ledgers.end());
  EXPECT_EQ(discriminator_of(parts.instructions.instructions.swap_instruction),
            discriminator_of(aggregator::RouteInstruction::RouteWithTokenLedger));
  // The address map is present because it was asked for, but empty because the shared router maps
  // no pool to a table.
  ASSERT_TRUE(parts.instructions.addresses_by_lookup_table_address.has_value());
  EXPECT_TRUE(parts.instructions.addresses_by_lookup_table_address->empty());
  EXPECT_TRUE(parts.lookup_tables.empty());

  // The tables of the route's pools reach the result, for every plan.
  const Pubkey address = Pubkey::from_seed_text("raydium cp table");
  // A table holding the two mints, mapped below from the Raydium CP pool's key.
  const solana::AddressLookupTableAccount table{address, {fixture_->mint_a, fixture_->mint_b}};
  AddressLookupTableCache cache;
  cache.market_to_lookup_table[fixture_->raydium_cp->key()] = address;
  cache.lookup_tables[address] = table;
  Router with_table = router();
  with_table.address_lookup_table_cache =
      std::make_shared<AsyncRwLock<AddressLookupTableCache>>(std::move(cache));
  QuoteResponse quote = fixture_->two_hops();
  // The extra plan repeats the quote's own plan, so both results must name the same single table.
  quote.other_route_plans = std::vector<OtherQuoteAmount>{
      OtherQuoteAmount{.route_plan = quote.route_plan,
                       .in_amount = quote.in_amount,
                       .out_amount = quote.out_amount,
                       .other_amount_threshold = quote.other_amount_threshold}};
  options.use_token_ledger = false;
  // `{false, false, true}` builds every quoted plan and returns a list.
  auto result = build(quote, options, {false, false, true}, with_table);
  ASSERT_TRUE(result) << result.error().full_message();
  for (const SwapTransactionParts& plan : std::get<std::vector<SwapTransactionParts>>(*result)) {
    EXPECT_EQ(plan.lookup_tables, std::vector<solana::AddressLookupTableAccount>{table});
    EXPECT_EQ(plan.instructions.instructions.address_lookup_table_addresses,
              std::vector<Pubkey>{address});
    EXPECT_EQ(
        plan.instructions.addresses_by_lookup_table_address,
        (AddressesByLookupTableAddress{
            {address.to_base58(), {fixture_->mint_a.to_base58(), fixture_->mint_b.to_base58()}}}));
  }
}

// All quoted routes: one result per plan, the quote's own first; the first failure fails all.
TEST_F(BuildSwapTransactionTest, BuildsEveryQuotedPlan) {
  QuoteResponse quote = fixture_->one_hop();
  const QuoteResponse two = fixture_->two_hops();
  // A one-hop quote whose other plan is the two-hop route.
  quote.other_route_plans = std::vector<OtherQuoteAmount>{
      OtherQuoteAmount{.route_plan = two.route_plan,
                       .in_amount = two.in_amount,
                       .out_amount = two.out_amount,
                       .other_amount_threshold = two.other_amount_threshold}};
  // Every plan copy keeps the quote's output mint, which is set here to `mint_b`.
  quote.output_mint = fixture_->mint_b;
  TransactionConfig options;
  // Shared accounts are turned off for this build.
  options.use_shared_accounts = false;
  auto result = build(quote, options, {false, false, true});
  ASSERT_TRUE(result) << result.error().full_message();
  auto* list = std::get_if<std::vector<SwapTransactionParts>>(&*result);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  // The two plans must produce different swap instruction data.
  EXPECT_NE((*list)[0].instructions.instructions.swap_instruction.data,
            (*list)[1].instructions.instructions.swap_instruction.data);
  EXPECT_EQ(quoted_routes(quote).at(1).in_amount, two.in_amount);
  EXPECT_EQ(quoted_routes(quote).at(1).route_plan, two.route_plan);

  // A plan through a pool nobody knows fails the whole list.
  quote.other_route_plans->front().route_plan.front().swap_info.amm_key =
      Pubkey::from_seed_text("no such pool");
  auto failed = build(quote, options, {false, false, true});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("not found"));
}

// Calls the assembly directly with a hand-built state, skipping check_program_authority_id, so id
// 16 reaches the authority lookup and fails there.
TEST_F(BuildSwapTransactionTest, AuthorityIdBeyondTheTableFailsAssembly) {
  SwapBuildState state;
  state.rpc_client = router().rpc_client;
  state.user_accounts_client = router().rpc_client;
  state.amm_map =
      std::shared_ptr<const AmmMap>(router().amm_key_to_amm_map, &router().amm_key_to_amm_map->map);
  state.amm_metadata_map = router().amm_key_to_amm_metadata_map;
  state.mint_repository = router().mint_repository;
  SwapInstructionsInput input{
      .user = USER, .quote = fixture_->one_hop(), .program_authority_id = 16};
  auto result = run_awaitable(build_swap_instructions(state, std::move(input)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Missing program authority for program_authority_id 16");
}

}  // namespace
}  // namespace kestrom::core
