/*
 * Turns a quote and the request's options into the instruction groups of one swap, then fixes
 * their compute-unit limit, slippage and priority. build_swap_instructions first runs plan_swap,
 * which decides shared accounts, swaps in the caller's own pools, picks the program authority and
 * reads the transfer-fee flags. It then awaits the user token-account setup, and
 * provisional_groups builds the route instruction under the largest compute-unit limit. Only after
 * that are the simulation and the fee estimate awaited together, and finish_groups replaces the
 * limit, patches the slippage and appends the priority instructions. Each stage returns a Result,
 * and the first failure ends the build.
 */
#include "core/swap_transaction/build_swap_instructions.h"

#include <exception>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "aggregator/deployment.h"
#include "aggregator/route_instructions.h"
#include "core/external_amms.h"
#include "core/router_error.h"
#include "core/swap_transaction/jito.h"
#include "core/swap_transaction/route_instruction.h"
#include "core/swap_transaction/user_token_accounts.h"
#include "solana/compute_budget.h"
#include "solana/program_ids.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::core {

namespace asio = boost::asio;

namespace {

// Carries a failed fee estimate out of the joint wait, so that the wait ends the simulation.
struct FeeEstimateFailed : std::exception {
  explicit FeeEstimateFailed(Error e) : error(std::move(e)) {}
  const char* what() const noexcept override { return "fee estimate failed"; }
  Error error;
};

// The parameters are taken by value, so the coroutine frame owns the shared client and its own
// copy of the swap accounts while it is suspended.
asio::awaitable<PrioritizationFeeChoice> fee_estimate_or_throw(
    std::shared_ptr<solana::rpc::RpcClient> client, std::vector<solana::AccountMeta> swap_accounts,
    PrioritizationRequest request) {
  Result<PrioritizationFeeChoice> choice =
      co_await prioritization_fee_choice(*client, swap_accounts, std::move(request));
  // Throwing instead of returning the error is what ends the joint wait: the && awaitable operator
  // cancels the other branch only when one of them throws, while a returned error would still wait
  // for the simulation.
  if (!choice) throw FeeEstimateFailed(std::move(choice).error());
  co_return std::move(*choice);
}

Result<const TokenAccountEntry*> find_entry(const TokenAccountsByMint& accounts, const Pubkey& mint,
                                            std::string_view message) {
  // The returned pointer points into `accounts`, so it is valid only while that map lives
  // unchanged; a mint with no entry becomes an error carrying `message`.
  auto it = accounts.find(mint);
  if (it == accounts.end()) return fail(std::string(message));
  return &it->second;
}

// The launchpad swaps that pay from the user's wallet itself.
bool pays_from_user_wallet(const aggregator::Swap& swap) {
  // Every variant not listed returns false, so the user account stays read-only in the route
  // instruction for it.
  switch (aggregator::swap_variant(swap)) {
    case 49:
    case 50:
    case 54:
    case 55:
      return true;
    default:
      return false;
  }
}

AddressesByLookupTableAddress addresses_by_lookup_table_address(
    const std::vector<solana::AddressLookupTableAccount>& tables) {
  AddressesByLookupTableAddress out;
  for (const solana::AddressLookupTableAccount& table : tables) {
    // Entries are keyed by the base58 table address; if two tables share a key, clear() makes the
    // later table's list replace the earlier one instead of appending to it.
    std::vector<std::string>& addresses = out[table.key.to_base58()];
    addresses.clear();
    for (const Pubkey& address : table.addresses) addresses.push_back(address.to_base58());
  }
  return out;
}

}  // namespace

Result<void> check_shared_accounts_support(bool use_shared_accounts, bool has_simple_amm) {
  if (use_shared_accounts && has_simple_amm) {
    return fail(RouterError(
        RouterError::NotSupported{"Simple AMMs are not supported with shared accounts"}));
  }
  return {};
}

// Returns true at the first step whose pool has no metadata, so an unknown pool counts as Simple
// and rules out shared accounts; an empty route returns false.
bool route_has_simple_amm(const RoutePlan& route_plan, const AmmMetadataMap& metadata) {
  for (const RoutePlanStep& step : route_plan) {
    std::optional<AmmMetadata> found = metadata.get(step.swap_info.amm_key);
    if (!found || found->routing_group == RoutingGroup::Simple) return true;
  }
  return false;
}

bool decide_shared_accounts(std::optional<bool> requested, bool has_simple_amm,
                            const QuoteResponse& quote) {
  // An explicit request wins even with a simple pool, and check_shared_accounts_support then
  // rejects true. For example, in a route A→B→C with output C, the first step pays out B, so
  // shared accounts are chosen; a single A→C step returns false.
  if (requested) return *requested;
  if (has_simple_amm) return false;
  for (const RoutePlanStep& step : quote.route_plan) {
    if (step.swap_info.output_mint != quote.output_mint) return true;
  }
  return false;
}

namespace {

// What the steps before the user-account fetch decide.
struct SwapPlan {
  bool use_shared_accounts = false;
  // Either the router's map or a new map of the caller's pools; the router's map is held as const
  // and is not altered here.
  std::shared_ptr<const AmmMap> amm_map;
  std::shared_ptr<const MintRepository> mints;
  Pubkey program_authority;
  // A mint absent from `mints` counts as having no transfer fee.
  bool input_transfer_fee = false;
  bool output_transfer_fee = false;
};

Result<SwapPlan> plan_swap(const SwapBuildState& state, const SwapInstructionsInput& input) {
  const QuoteResponse& quote = input.quote;
  const TransactionConfig& options = input.options;
  SwapPlan plan;
  // Simple pools and shared accounts, read before the caller's pools are loaded.
  const bool has_simple_amm = route_has_simple_amm(quote.route_plan, *state.amm_metadata_map);
  plan.use_shared_accounts =
      decide_shared_accounts(options.use_shared_accounts, has_simple_amm, quote);
  // Failing here returns before any external pools are loaded.
  KESTROM_TRY(check_shared_accounts_support(plan.use_shared_accounts, has_simple_amm));

  // The caller's pools replace the router's maps for this swap.
  plan.amm_map = state.amm_map;
  plan.mints = state.mint_repository;
  if (options.keyed_ui_accounts) {
    // Keyed accounts given while loading is disabled is an error, not a silent fallback to the
    // router's pools.
    if (!state.enable_external_amm_loading) {
      return fail("External AMM loading is disabled but keyed ui accounts was provided");
    }
    SwapAmmsAndMints external = KESTROM_TRY(
        load_external_amms(*state.amm_map, *state.mint_repository, quote.route_plan,
                           *options.keyed_ui_accounts, amm::AmmContext{state.clock_ref}));
    // The new map holds only the pools in external.amms, while the mint repository starts as a
    // copy of the router's with the external mints inserted on top of it.
    auto own_amms = std::make_shared<AmmMap>();
    for (auto& [key, pool] : external.amms) own_amms->insert(key, std::move(pool));
    auto own_mints = std::make_shared<MintRepository>();
    own_mints->merge(*state.mint_repository);
    for (const auto& [mint, info] : external.mints) own_mints->insert(mint, info);
    plan.amm_map = std::move(own_amms);
    plan.mints = std::move(own_mints);
  }

  const auto& authorities = aggregator::program_authorities();
  // program_authority_id indexes the deployment's authority list; with eight authorities, id 8
  // fails here instead of reading past the end.
  if (input.program_authority_id >= authorities.size()) {
    return failf("Missing program authority for program_authority_id {}",
                 input.program_authority_id);
  }
  plan.program_authority = authorities[input.program_authority_id];

  // The lambda reads plan.mints, so it must run after the caller's mints replaced the router's, or
  // an external mint's fee config would be missed.
  const auto transfer_fee = [&](const Pubkey& mint) {
    std::optional<MintInfo> info = plan.mints->get(mint);
    return info && info->has_transfer_fee_config;
  };
  plan.input_transfer_fee = transfer_fee(quote.input_mint);
  plan.output_transfer_fee = transfer_fee(quote.output_mint);
  return plan;
}

MintAccountMap accounts_by_mint(const TokenAccountsByMint& entries) {
  MintAccountMap out;
  // Keeps only each entry's token account, the form route_plan_with_metadata reads.
  for (const auto& [mint, entry] : entries) out.emplace(mint, entry.token_account);
  return out;
}

// The route instruction and the provisional groups: the limit at its largest, no price, no tip.
Result<SwapInstructions> provisional_groups(const SwapBuildState& state,
                                            const SwapInstructionsInput& input,
                                            const SwapPlan& swap,
                                            UserTokenAccounts token_accounts) {
  const QuoteResponse& quote = input.quote;
  const TransactionConfig& options = input.options;
  const bool exact_in = quote.swap_mode == SwapMode::ExactIn;

  // These maps are locals whose addresses go into plan_input, so they must outlive the
  // route_plan_with_metadata call below.
  const MintAccountMap user_accounts = accounts_by_mint(token_accounts.user_token_accounts);
  const MintAccountMap program_accounts = accounts_by_mint(token_accounts.program_token_accounts);
  RoutePlanWithMetadataInput plan_input;
  plan_input.referral_token_accounts = state.referral_token_accounts.get();
  plan_input.route_plan = &quote.route_plan;
  plan_input.user = input.user;
  // With shared accounts the program authority moves the tokens; otherwise the user is the
  // authority the route sees.
  plan_input.program_authority = swap.use_shared_accounts ? swap.program_authority : input.user;
  plan_input.input_mint = quote.input_mint;
  plan_input.output_mint = quote.output_mint;
  plan_input.amm_key_to_amm_map = swap.amm_map.get();
  plan_input.program_token_accounts = &program_accounts;
  plan_input.user_token_accounts = &user_accounts;
  plan_input.destination_token_account = options.destination_token_account;
  plan_input.use_shared_accounts = swap.use_shared_accounts;
  plan_input.input_from_user_account = swap.use_shared_accounts && swap.input_transfer_fee;
  plan_input.output_to_user_account = swap.output_transfer_fee;
  plan_input.destination_from_user_accounts = options.fee_account.has_value();
  RoutePlanWithMetadata plan = KESTROM_TRY(route_plan_with_metadata(plan_input));

  // All four entries are required, so the account setup must yield both a user and a program entry
  // for both mints even when shared accounts are off.
  const TokenAccountEntry* program_source =
      KESTROM_TRY(find_entry(token_accounts.program_token_accounts, quote.input_mint,
                             "Missing program source token account for input mint"));
  const TokenAccountEntry* user_source =
      KESTROM_TRY(find_entry(token_accounts.user_token_accounts, quote.input_mint,
                             "Missing user source token account for input mint"));
  const TokenAccountEntry* program_destination =
      KESTROM_TRY(find_entry(token_accounts.program_token_accounts, quote.output_mint,
                             "Missing program destination token account for output mint"));
  const TokenAccountEntry* user_destination =
      KESTROM_TRY(find_entry(token_accounts.user_token_accounts, quote.output_mint,
                             "Missing user destination token account for output mint"));

  // A transfer-fee input is not moved through the program's account; a transfer-fee output is
  // paid straight to where it ends.
  Pubkey program_source_account = program_source->token_account;
  // For example, with shared accounts and a transfer-fee input, the program source becomes the
  // user's source account, so the tokens skip the program's account.
  if (swap.use_shared_accounts && swap.input_transfer_fee) {
    program_source_account = user_source->token_account;
  }
  Pubkey program_destination_account = program_destination->token_account;
  // With a transfer-fee output, an explicit destination is used only when no fee account is set;
  // with a fee account, or with no destination, the user's destination account is used.
  if (swap.output_transfer_fee) {
    program_destination_account = options.destination_token_account && !options.fee_account
                                      ? *options.destination_token_account
                                      : user_destination->token_account;
  }

  // Set when any of the four entries belongs to the Token-2022 program, and then passed as the
  // extra program account.
  bool token_2022 = false;
  for (const TokenAccountEntry* entry :
       {user_source, program_source, program_destination, user_destination}) {
    token_2022 = token_2022 || entry->token_program == solana::TOKEN_2022_PROGRAM_ID;
  }
  bool user_is_writable = false;
  // The user becomes writable as soon as any route step is one of the variants
  // pays_from_user_wallet lists.
  for (const aggregator::RouteStep& step : plan.route_steps) {
    user_is_writable = user_is_writable || pays_from_user_wallet(step.swap);
  }

  // fee_on_output_mint follows the request's fee_mint when set, and otherwise is the output mint
  // for ExactIn and the input mint for ExactOut.
  const RouteInstructionAccounts route_accounts{
      .user = input.user,
      .program_authority = swap.program_authority,
      .user_source_token_account = user_source->token_account,
      .program_source_token_account = program_source_account,
      .input_token_program = user_source->token_program,
      .user_destination_token_account = user_destination->token_account,
      .program_destination_token_account = program_destination_account,
      .output_token_program = user_destination->token_program,
      .input_mint = quote.input_mint,
      .output_mint = quote.output_mint,
      .token_ledger = input.token_ledger,
      .fee_account = options.fee_account,
      .destination_token_account = options.destination_token_account,
      .token_2022_program =
          token_2022 ? std::optional<Pubkey>(solana::TOKEN_2022_PROGRAM_ID) : std::nullopt,
      .use_shared_accounts = swap.use_shared_accounts,
      .exact_out = !exact_in,
      .user_is_writable = user_is_writable,
      .fee_on_output_mint = options.fee_mint ? *options.fee_mint == FeeMint::OutputMint : exact_in};
  // The variant's own accounts come first, then the route's accounts; the optional anti-MEV and
  // tracking accounts are appended last, so the positions of the others do not move.
  std::vector<solana::AccountMeta> metas = KESTROM_TRY(choose_swap_instruction(route_accounts));
  metas.insert(metas.end(), plan.account_metas.begin(), plan.account_metas.end());
  if (options.add_anti_mev_account) {
    metas.push_back(solana::AccountMeta::readonly(pick_anti_mev_account()));
  }
  if (options.tracking_account) {
    metas.push_back(solana::AccountMeta::readonly(*options.tracking_account));
  }
  // ExactIn sends in_amount with out_amount as the quoted amount, and ExactOut the reverse: an
  // ExactIn quote of 1000 in and 250 out gives amount 1000 and quoted_amount 250. Without a
  // platform fee the fee is 0 bps.
  std::vector<std::uint8_t> data = KESTROM_TRY(swap_instruction_data(RouteInstructionData{
      .route_plan = std::move(plan.route_steps),
      .amount = exact_in ? quote.in_amount : quote.out_amount,
      .quoted_amount = exact_in ? quote.out_amount : quote.in_amount,
      .slippage_bps = quote.slippage_bps,
      .use_shared_accounts = swap.use_shared_accounts,
      .use_token_ledger = input.token_ledger.has_value(),
      .exact_out = !exact_in,
      .program_authority_id = input.program_authority_id,
      .platform_fee_bps = quote.platform_fee ? quote.platform_fee->fee_bps : std::uint8_t{0}}));

  SwapInstructions groups;
  groups.swap_instruction =
      solana::Instruction{aggregator::aggregator_program_id(), std::move(metas), std::move(data)};
  groups.token_ledger_instruction =
      aggregator::set_token_ledger_data(input.token_ledger, user_source->token_account);
  groups.setup_instructions = std::move(token_accounts.setup_instructions);
  groups.cleanup_instruction = std::move(token_accounts.cleanup_instruction);
  // The largest limit lets the simulation run without hitting it; finish_groups replaces this
  // instruction with the simulated limit.
  groups.compute_budget_instructions = {
      solana::set_compute_unit_limit(solana::MAX_COMPUTE_UNIT_LIMIT)};
  for (const solana::AddressLookupTableAccount& table : input.lookup_tables) {
    groups.address_lookup_table_addresses.push_back(table.key);
  }
  return groups;
}

// The limit, the dynamic slippage and the priority once the simulation and the estimate are in.
Result<void> finish_groups(const SwapInstructionsInput& input, SimulationOutcome outcome,
                           const PrioritizationFeeChoice& choice,
                           SwapInstructionsWithMetadata& out) {
  const QuoteResponse& quote = input.quote;
  SwapInstructions& groups = out.instructions;
  // The simulation's numbers are kept in `out` for the answer as well as used below.
  out.compute_unit_limit = outcome.compute_unit_limit;
  out.simulation_slot = outcome.simulation_slot;
  out.simulation_error = std::move(outcome.simulation_error);
  // Replaces the whole compute-budget vector, dropping the largest-limit instruction; the price
  // instruction, if any, is appended after it further down.
  groups.compute_budget_instructions = {solana::set_compute_unit_limit(out.compute_unit_limit)};

  if (input.dynamic_slippage) {
    const DynamicSlippageInput& dynamic = *input.dynamic_slippage;
    // When both mints are in the "stable" category, the service's answer is still passed but
    // marked unusable.
    const bool answer_usable = !(dynamic.context.input_category == "stable" &&
                                 dynamic.context.output_category == "stable");
    // The amount the quote promised on the side the swap does not fix: out_amount for ExactIn,
    // in_amount for ExactOut.
    const std::uint64_t quoted_other_amount =
        quote.swap_mode == SwapMode::ExactIn ? quote.out_amount : quote.in_amount;
    DynamicSlippageReport report = estimate_slippage(
        outcome.other_amount, quoted_other_amount, quote.swap_mode, dynamic.context,
        dynamic.qwex_answer.get(), answer_usable, quote.use_incurred_slippage_for_quoting);
    // Rewrites the slippage inside the instruction data already serialized by provisional_groups;
    // a failed patch ends the build.
    KESTROM_TRY(patch_slippage_bps(groups.swap_instruction.data, report.slippage_bps));
    out.dynamic_slippage_report = std::move(report);
  }

  PrioritizationOutcome priority =
      KESTROM_TRY(compute_prioritization(input.user, choice, out.compute_unit_limit));
  if (priority.compute_budget_instruction) {
    groups.compute_budget_instructions.push_back(std::move(*priority.compute_budget_instruction));
  }
  // The tip lands in other_instructions, which the message places after the swap and cleanup.
  if (priority.tip_instruction) groups.other_instructions.push_back(*priority.tip_instruction);
  out.prioritization_type = priority.prioritization_type;
  out.prioritization_fee_lamports = priority.prioritization_fee_lamports;

  if (input.options.with_addresses_by_lookup_table_address) {
    // Only built on request, from the same lookup tables whose keys provisional_groups listed.
    out.addresses_by_lookup_table_address = addresses_by_lookup_table_address(input.lookup_tables);
  }
  return {};
}

}  // namespace

asio::awaitable<Result<SwapInstructionsWithMetadata>> build_swap_instructions(
    SwapBuildState state, SwapInstructionsInput input) {
  using namespace asio::experimental::awaitable_operators;
  Result<SwapPlan> swap = plan_swap(state, input);
  if (!swap) co_return fail(std::move(swap).error());

  // These references into `input` stay valid for the whole coroutine, since `input` is a parameter
  // held in its frame.
  const QuoteResponse& quote = input.quote;
  const TransactionConfig& options = input.options;
  UserTokenAccountsRequest accounts_request{.user = input.user,
                                            .payer = options.payer.value_or(input.user),
                                            .input_mint = quote.input_mint,
                                            .output_mint = quote.output_mint,
                                            .route_plan = quote.route_plan,
                                            .wrap_and_unwrap_sol = options.wrap_and_unwrap_sol,
                                            .allow_optimized_wrapped_sol_token_account =
                                                options.allow_optimized_wrapped_sol_token_account,
                                            .wrap_amount = wrap_amount_of(quote),
                                            .use_shared_accounts = swap->use_shared_accounts,
                                            .program_authority = swap->program_authority};
  // Uses the swap's mint repository, which holds the caller's mints when keyed accounts were
  // loaded, and the client that may be a stub.
  Result<UserTokenAccounts> token_accounts = co_await setup_user_token_accounts(
      std::move(accounts_request), *swap->mints, *state.user_accounts_client);
  if (!token_accounts) co_return fail(std::move(token_accounts).error());

  SwapInstructionsWithMetadata out;
  Result<SwapInstructions> groups =
      provisional_groups(state, input, *swap, std::move(*token_accounts));
  if (!groups) co_return fail(std::move(groups).error());
  out.instructions = std::move(*groups);

  // The simulation and the fee estimate together; a failed estimate ends the simulation.
  std::vector<Pubkey> amm_keys;
  // The route's pool keys, one per step in route order, for the simulation's failure diagnosis.
  for (const RoutePlanStep& step : quote.route_plan) amm_keys.push_back(step.swap_info.amm_key);
  SimulationInput simulation{
      .settings = {.as_legacy_transaction = options.as_legacy_transaction,
                   .dynamic_compute_unit_limit = options.dynamic_compute_unit_limit,
                   .dynamic_slippage = options.dynamic_slippage.has_value(),
                   .payer = options.payer},
      .user = input.user,
      .instructions = out.instructions,
      .lookup_tables = input.lookup_tables,
      .amm_keys = amm_keys,
      .diagnose_failing_pool = input.diagnose_failing_pool};
  std::optional<Error> estimate_error;
  std::optional<std::tuple<SimulationOutcome, PrioritizationFeeChoice>> joined;
  // The && operator runs both branches concurrently and yields both values as a tuple; when one
  // branch throws, the other is cancelled and the exception is rethrown here.
  try {
    joined = co_await (simulate_swap(*state.rpc_client, std::move(simulation)) &&
                       fee_estimate_or_throw(state.rpc_client,
                                             out.instructions.swap_instruction.accounts,
                                             input.prioritization));
  } catch (const FeeEstimateFailed& failed) {
    // Only a failed estimate is caught; any other exception leaves this coroutine.
    estimate_error = failed.error;
  }
  // Past this point the joint wait completed without throwing, so `joined` holds both values.
  if (estimate_error) co_return fail(std::move(*estimate_error));

  Result<void> finished =
      finish_groups(input, std::move(std::get<0>(*joined)), std::get<1>(*joined), out);
  if (!finished) co_return fail(std::move(finished).error());
  co_return out;
}

}  // namespace kestrom::core
