/*
 * Pins the exact log text of requests, responses and transaction settings. Whole strings are
 * compared where field order matters, and fragments are searched where only one field is of
 * interest. Inputs come from a real query parse or from records filled field by field, so each
 * record's defaults also appear in the expected text.
 */
#include "swap-api/types/debug_text.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "swap-api/types/quote_query.h"

namespace kestrom::api {
namespace {

constexpr std::string_view SOL = "So11111111111111111111111111111111111111112";
constexpr std::string_view USDC = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";

TEST(DebugText, QuoteRequestListsEveryFieldInOrder) {
  // The query lists dexes as B,A, which prints sorted as Include({"A", "B"}). routingConstraints
  // is percent-encoded JSON that ends up as a quoted, escaped text. slippage_bps reads 50 even
  // though the query never gives it.
  auto form = quote_query_form_from_query(
      fmt::format("inputMint={}&outputMint={}&amount=5&platformFeeBps=20&dexes=B,A&quoteType=rbp"
                  "&routingConstraints=%7B%22maxhop%22%3A2%7D&restrictIntermediateTokens=false",
                  SOL, USDC));
  core::QuoteRequest request = *quote_request_from_query(*std::move(form));
  // Set by hand so the last field reads Some(true).
  request.is_canary_or_preprod = true;
  EXPECT_EQ(debug_text(request),
            fmt::format("QuoteRequest {{ input_mint: {}, output_mint: {}, amount: 5, swap_mode: "
                        "ExactIn, slippage_bps: 50, minimize_slippage: false, platform_fee_bps: "
                        "Some(20), dexes_selection: Some(Include({{\"A\", \"B\"}})), "
                        "experimental_dexes: None, only_direct_routes: false, "
                        "as_legacy_transaction: false, restrict_intermediate_tokens: Some(false), "
                        "max_accounts: None, quote_type: Some(\"rbp\"), routing_constraints: "
                        "Some(\"{{\\\"maxhop\\\":2}}\"), token_category_based_intermediate_tokens: "
                        "None, prefer_simple_routing: None, use_incurred_slippage_for_quoting: "
                        "None, get_top_number_of_quotes: None, is_canary_or_preprod: Some(true) }}",
                        SOL, USDC));
  // Clearing one optional turns only that field into None.
  request.platform_fee_bps.reset();
  EXPECT_NE(debug_text(request).find("platform_fee_bps: None,"), std::string::npos);
}

TEST(DebugText, QuoteResponseAndNestedRecords) {
  core::QuoteResponse q;
  // Every other field keeps its default, so this first text shows an empty route plan.
  q.input_mint = Pubkey::from_str_unchecked(SOL);
  q.swap_mode = amm::SwapMode::ExactOut;
  q.time_taken = 0.25;
  q.price_impact_pct = *math::Decimal::from_str("0.0012");
  const std::string empty = debug_text(q);
  EXPECT_NE(empty.find("route_plan: []"), std::string::npos) << empty;
  EXPECT_NE(empty.find("swap_mode: ExactOut,"), std::string::npos) << empty;
  EXPECT_NE(empty.find("price_impact_pct: 0.0012,"), std::string::npos) << empty;
  EXPECT_NE(empty.find("time_taken: 0.25,"), std::string::npos) << empty;
  // rfind from position 0 checks that the text begins with the type name.
  EXPECT_EQ(empty.rfind("QuoteResponse { input_mint: ", 0), 0u);

  core::RoutePlanStep step;
  step.swap_info.label = "Raydium \"CP\"";
  step.swap_info.in_amount = 10;
  step.percent = 100;
  q.route_plan = {step};
  q.platform_fee = core::PlatformFee{7, 20};
  // A one-pair map prints as {"k": "v"}, with both key and value quoted.
  q.most_reliable_amms_quote_report = core::MostReliablePoolQuoteReport{{{"k", "v"}}};
  const std::string full = debug_text(q);
  EXPECT_NE(full.find("platform_fee: Some(PlatformFee { amount: 7, fee_bps: 20 })"),
            std::string::npos)
      << full;
  // The step prints its SwapInfo inline; only the opening of that nested form is matched.
  EXPECT_NE(full.find("route_plan: [RoutePlanStep { swap_info: SwapInfo { amm_key: 1111"),
            std::string::npos)
      << full;
  // The label's quotes appear escaped inside the quoted text.
  EXPECT_NE(full.find("label: \"Raydium \\\"CP\\\"\", "), std::string::npos) << full;
  EXPECT_NE(full.find("}, percent: 100 }]"), std::string::npos) << full;
  EXPECT_NE(full.find("most_reliable_amms_quote_report: Some(MostReliablePoolQuoteReport { info: "
                      "{\"k\": \"v\"} })"),
            std::string::npos)
      << full;
  EXPECT_EQ(debug_text(amm::SwapMode::ExactIn), "ExactIn");
}

TEST(DebugText, TransactionConfigAndSettings) {
  // Only a few members are set, but the expected text lists every member in for_each_option's
  // order, showing the defaults of the rest, such as wrap_and_unwrap_sol true.
  TransactionConfig config;
  config.prioritization_fee_lamports = PrioritizationFeeLamports{
      PrioritizationFeeLamports::PriorityLevelWithMaxLamports{PriorityLevel::VeryHigh, 100, false}};
  config.dynamic_slippage = DynamicSlippageSettings{std::nullopt, 300};
  config.program_authority_id = 7;
  amm::KeyedUiAccount keyed;
  keyed.pubkey = "k";
  // The encoding base64+zstd must print as Base64Zstd through the lookup table.
  keyed.account.data = {amm::UiAccountData::Form::Binary, "AA==", "base64+zstd"};
  config.keyed_ui_accounts = std::vector{keyed};
  EXPECT_EQ(
      debug_text(config),
      "TransactionConfig { wrap_and_unwrap_sol: true, allow_optimized_wrapped_sol_token_account: "
      "false, fee_account: None, fee_mint: None, destination_token_account: None, "
      "tracking_account: None, compute_unit_price_micro_lamports: None, "
      "prioritization_fee_lamports: Some(PriorityLevelWithMaxLamports { priority_level: VeryHigh, "
      "max_lamports: 100, global: false }), as_legacy_transaction: false, use_shared_accounts: "
      "None, use_token_ledger: false, dynamic_compute_unit_limit: false, "
      "skip_user_accounts_rpc_calls: false, keyed_ui_accounts: Some([KeyedUiAccount { pubkey: "
      "\"k\", ui_account: UiAccount { lamports: 0, data: Binary(\"AA==\", Base64Zstd), owner: "
      "\"\", "
      "executable: false, rent_epoch: 0, space: None }, params: None }]), program_authority_id: "
      "Some(7), dynamic_slippage: Some(DynamicSlippageSettings { min_bps: None, max_bps: "
      "Some(300) }), blockhash_slots_to_expiry: None, add_anti_mev_account: false, payer: None, "
      "with_addresses_by_lookup_table_address: false }");
  using Fee = PrioritizationFeeLamports;
  // A single-value fee prints as Name(value), while Disabled prints by its name alone.
  EXPECT_EQ(debug_text(Fee{Fee::Lamports{5000}}), "Lamports(5000)");
  EXPECT_EQ(debug_text(Fee{Fee::AutoMultiplier{3}}), "AutoMultiplier(3)");
  EXPECT_EQ(debug_text(Fee{Fee::Disabled{}}), "Disabled");
  EXPECT_EQ(debug_text(ComputeUnitPriceMicroLamports{ComputeUnitPriceMicroLamports::Auto{}}),
            "Auto");
  EXPECT_EQ(debug_text(FeeMint::InputMint), "InputMint");
  // try_new(150, 2) prints as 1.50, keeping its scale, and -12 keeps its sign inside Some.
  EXPECT_EQ(debug_text(DynamicSlippageReport{300, 99, -12, *math::Decimal::try_new(150, 2),
                                             "blue\"chip", 500, std::nullopt, 20, 30, true}),
            "DynamicSlippageReport { slippage_bps: 300, other_amount: Some(99), "
            "simulated_incurred_slippage_bps: Some(-12), amplification_ratio: Some(1.50), "
            "category_name: \"blue\\\"chip\", heuristic_max_slippage_bps: 500, "
            "qwex_slippage_bps: None, failed_txn_est_slippage: 20, ema_est_slippage: 30, "
            "use_incurred_slippage_for_quoting: Some(true) }");
}

}  // namespace
}  // namespace kestrom::api
