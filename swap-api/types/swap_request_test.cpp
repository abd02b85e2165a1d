/*
 * Tests the swap request reader and writer. It covers the defaults of a minimal body, option
 * values against nulls and the alias, the error texts and the order in which faults are reported,
 * and how field faults rank against syntax faults in cut or trailing text. It also checks that
 * writing and then reading gives back the same request.
 */
#include "swap-api/types/swap_request.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/error.h"
#include "json/parse.h"
#include "swap-api/types/quote_response_json.h"

namespace kestrom::api {
namespace {

using Fee = PrioritizationFeeLamports;

// These are two fixed base58 public keys, used as the user key and as a second key where one is
// needed.
constexpr std::string_view USER = "So11111111111111111111111111111111111111112";
constexpr std::string_view OTHER = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
// This is a minimal quote text. Its routePlan is empty and it ends with ]}, which the fault cases
// cut off so they can add a route entry.
const std::string QUOTE = fmt::format(
    R"({{"inputMint":"{}","inAmount":"5","outputMint":"{}","outAmount":"4",)"
    R"("otherAmountThreshold":"3","swapMode":"ExactIn","slippageBps":50,"priceImpactPct":"0",)"
    R"("routePlan":[]}})",
    USER, OTHER);

// A body with the two request keys and `options` after them.
std::string body(std::string_view options = "") {
  // Doubled braces are literal braces for fmt. The comma is added only when the options text is
  // non-empty, so body() is a valid two-key object.
  return fmt::format(R"({{"userPublicKey":"{}","quoteResponse":{}{}{}}})", USER, QUOTE,
                     options.empty() ? "" : ",", options);
}

// Turns a result into the text the cases compare: "<ok>" on success, otherwise the message with
// its key path in front and its line and column removed.
std::string error_of(std::string_view text) {
  const Result<SwapRequest> r = swap_request_deserialize(text);
  return r ? "<ok>" : json::message_with_path(json::without_position(r.error()));
}

TEST(SwapRequest, DefaultsOfAMinimalBody) {
  const Result<SwapRequest> r = swap_request_deserialize(body());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->user_public_key, Pubkey::from_str_unchecked(USER));
  EXPECT_EQ(r->quote_response, *quote_response_deserialize(QUOTE));
  const TransactionConfig& c = r->transaction_config;
  // Without the key, wrap_and_unwrap_sol is true, while the other bools are false.
  EXPECT_TRUE(c.wrap_and_unwrap_sol);
  EXPECT_FALSE(c.allow_optimized_wrapped_sol_token_account);
  EXPECT_FALSE(c.as_legacy_transaction || c.use_token_ledger || c.dynamic_compute_unit_limit ||
               c.skip_user_accounts_rpc_calls || c.add_anti_mev_account ||
               c.with_addresses_by_lookup_table_address);
  // The optional options are absent, not set to some default value.
  EXPECT_FALSE(c.fee_account || c.fee_mint || c.destination_token_account || c.tracking_account ||
               c.compute_unit_price_micro_lamports || c.prioritization_fee_lamports ||
               c.use_shared_accounts || c.keyed_ui_accounts || c.program_authority_id ||
               c.dynamic_slippage || c.blockhash_slots_to_expiry || c.payer);
  // Key order does not matter; foreign keys (misspelt, other case, nested) are ignored.
  const auto reordered = swap_request_deserialize(fmt::format(
      R"({{"WrapAndUnwrapSol":false,"quoteResponse":{},"options":{{"useTokenLedger":true}},)"
      R"("userPublicKey":"{}","use_token_ledger":true}})",
      QUOTE, USER));
  ASSERT_TRUE(reordered) << reordered.error().message();
  // WrapAndUnwrapSol differs only in case, so it is ignored and the default true stays.
  EXPECT_TRUE(reordered->transaction_config.wrap_and_unwrap_sol);
  // Neither the nested options object nor the snake_case use_token_ledger is an option key, so the
  // flag stays false.
  EXPECT_FALSE(reordered->transaction_config.use_token_ledger);
}

TEST(SwapRequest, OptionValuesAndNulls) {
  // Nulls for optional options read as absent, and the alias addConsensusAccount sets
  // add_anti_mev_account. A dynamicSlippage with only maxBps leaves the first setting absent.
  const auto r = swap_request_deserialize(body(
      R"("wrapAndUnwrapSol":false,"feeAccount":null,"useSharedAccounts":false,)"
      R"("keyedUiAccounts":null,"programAuthorityId":null,"addConsensusAccount":true,)"
      R"("prioritizationFeeLamports":5000,"dynamicSlippage":{"maxBps":300},"feeMint":"OutputMint")"));
  ASSERT_TRUE(r) << r.error().message();
  const TransactionConfig& c = r->transaction_config;
  EXPECT_FALSE(c.wrap_and_unwrap_sol);
  EXPECT_FALSE(c.fee_account);
  EXPECT_EQ(c.use_shared_accounts, false);  // present and false, not absent
  EXPECT_FALSE(c.keyed_ui_accounts);
  EXPECT_FALSE(c.program_authority_id);
  EXPECT_TRUE(c.add_anti_mev_account);
  // A plain number is read as the Lamports form of the fee.
  EXPECT_EQ(c.prioritization_fee_lamports, Fee{Fee::Lamports{5000}});
  EXPECT_EQ(c.dynamic_slippage, (DynamicSlippageSettings{std::nullopt, 300}));
  EXPECT_EQ(c.fee_mint, FeeMint::OutputMint);
  // The alias is written under the main key only.
  EXPECT_NE(swap_request_serialize(*r).find(R"("addAntiMevAccount":true)"), std::string::npos);
  EXPECT_EQ(swap_request_serialize(*r).find("addConsensusAccount"), std::string::npos);
}

TEST(SwapRequest, FaultsInTheirOrder) {
  // This is the user key member alone, used to build bodies that lack the quote or repeat the key.
  const std::string user = fmt::format(R"("userPublicKey":"{}")", USER);
  // Each pair is a body and the error_of text expected for it. An empty object reports
  // userPublicKey first. USER with a 1 appended fails as Invalid, 45 ones fail as WrongSize, and
  // 0OIl uses characters that base58 leaves out. Cutting ]} off QUOTE reopens routePlan for a
  // route entry, where percent 256 is one above the u8 maximum 255. An autoMultiplier of
  // 4294967296 is one above the u32 maximum, minBps 70000 exceeds the u16 maximum 65535, and
  // feeMint variants must match in case.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "missing field `userPublicKey`"},
      {"{" + user + "}", "missing field `quoteResponse`"},
      {"[]", "invalid type: sequence, expected struct SwapRequest"},
      {R"({"quoteResponse":5})",
       "quoteResponse: invalid type: integer `5`, expected struct "
       "QuoteResponse"},
      {"{" + user + "," + user + "}", "duplicate field `userPublicKey`"},
      {fmt::format(R"({{"userPublicKey":"{}1"}})", USER), "userPublicKey: Parse error: Invalid"},
      {R"({"userPublicKey":")" + std::string(45, '1') + "\"}",
       "userPublicKey: Parse error: WrongSize"},
      {R"({"userPublicKey":"0OIl"})", "userPublicKey: Parse error: Invalid"},
      // A missing request key is reported before any bad option.
      {R"({"wrapAndUnwrapSol":null,"quoteResponse":)" + QUOTE + "}",
       "missing field `userPublicKey`"},
      // The quote is read as it is met; its faults carry the path into it.
      {R"({"quoteResponse":{}})", "quoteResponse: missing field `inputMint`"},
      {fmt::format(R"({{"quoteResponse":{}}})",
                   QUOTE.substr(0, QUOTE.size() - 2) + R"({"swapInfo":null,"percent":256}]})"),
       "quoteResponse.routePlan[0].swapInfo: invalid type: null, expected struct SwapInfo"},
      {fmt::format(R"({{"quoteResponse":{}}})",
                   QUOTE.substr(0, QUOTE.size() - 2) +
                       R"({"swapInfo":{"ammKey":"11111111111111111111111111111111","label":"l",)"
                       R"("inputMint":"11111111111111111111111111111111",)"
                       R"("outputMint":"11111111111111111111111111111111","inAmount":"1",)"
                       R"("outAmount":"1","feeAmount":"0",)"
                       R"("feeMint":"11111111111111111111111111111111"},"percent":256}]})"),
       "quoteResponse.routePlan[0].percent: invalid value: integer `256`, expected u8"},
      {body(R"("wrapAndUnwrapSol":null)"),
       "wrapAndUnwrapSol: invalid type: null, expected a boolean"},
      {body(R"("addAntiMevAccount":true,"addConsensusAccount":false)"),
       "duplicate field `addAntiMevAccount`"},
      {body(R"("payer":null,"payer":null)"), "duplicate field `payer`"},
      // Among the options the first bad one in the text is reported.
      {body(R"("programAuthorityId":256,"blockhashSlotsToExpiry":1.5)"),
       "programAuthorityId: invalid value: integer `256`, expected u8"},
      {body(R"("blockhashSlotsToExpiry":1.5,"programAuthorityId":256)"),
       "blockhashSlotsToExpiry: invalid type: floating point `1.5`, expected u8"},
      {body(R"("prioritizationFeeLamports":"5000")"),
       "prioritizationFeeLamports: data did not match any variant of untagged enum "
       "PrioritizationFeeLamports"},
      {body(R"("prioritizationFeeLamports":{"autoMultiplier":4294967296})"),
       "prioritizationFeeLamports: data did not match any variant of untagged enum "
       "PrioritizationFeeLamports"},
      {body(R"("computeUnitPriceMicroLamports":-1)"),
       "computeUnitPriceMicroLamports: data did not match any variant of untagged enum "
       "ComputeUnitPriceMicroLamports"},
      {body(R"("dynamicSlippage":50)"), "dynamicSlippage: Invalid format"},
      {body(R"("dynamicSlippage":{"minBps":70000})"),
       "dynamicSlippage.minBps: invalid value: integer `70000`, expected u16"},
      {body(R"("dynamicSlippage":{"minBps":1,"minBps":2})"),
       "dynamicSlippage: duplicate field "
       "`minBps`"},
      {body(R"("feeMint":"outputMint")"),
       "feeMint: unknown variant `outputMint`, expected `InputMint` or `OutputMint`"},
      {body(R"("feeAccount":5)"), "feeAccount: invalid type: integer `5`, expected a string"},
      {body(R"("keyedUiAccounts":{})"), "keyedUiAccounts: invalid type: map, expected a sequence"},
      {body(R"("keyedUiAccounts":[{"pubkey":"k"}])"),
       "keyedUiAccounts[0]: missing field `lamports`"},
      {body(R"("keyedUiAccounts":[{"lamports":1}])"), "keyedUiAccounts[0]: missing field `pubkey`"},
      {body(R"("keyedUiAccounts":[{"pubkey":"k","lamports":1,"data":["AA","base32"],)"
            R"("owner":"o","executable":false,"rentEpoch":0}])"),
       "keyedUiAccounts[0].data: data did not match any variant of untagged enum UiAccountData"},
  };
  // The body is streamed so that a failing case can be found.
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
}

TEST(SwapRequest, EarlyFaultsBeatLateSyntaxErrors) {
  // A request key that does not fit comes before the syntax fault: reported (a 422 later).
  EXPECT_EQ(swap_request_deserialize(R"({"userPublicKey":5,"quoteResponse":{})").error().message(),
            "invalid type: integer `5`, expected a string at line 1 column 18");
  // Options are judged only at the closing brace, which never comes: the syntax fault wins.
  std::string open = body(R"("wrapAndUnwrapSol":null)");
  // The final } becomes a comma and ] follows, so the object never closes. The ] sits at column
  // open.size() + 1, where the parser expects a key.
  open.back() = ',';
  const auto unclosed = swap_request_deserialize(open + "]");
  EXPECT_EQ(unclosed.error().message(),
            fmt::format("key must be a string at line 1 column {}", open.size() + 1));
  // The category marks this as a syntax fault rather than a data fault.
  EXPECT_EQ(json::error_info(unclosed.error())->category, json::Category::syntax);
  // With the brace the option's fault comes before the trailing text.
  EXPECT_EQ(error_of(body(R"("wrapAndUnwrapSol":null)") + ",,"),
            "wrapAndUnwrapSol: invalid type: null, expected a boolean");
  // The text stops right after the colon of userPublicKey, and its 41 characters put the
  // end-of-file fault at column 41. The null option is never judged.
  const auto cut = swap_request_deserialize(R"({"wrapAndUnwrapSol":null,"userPublicKey":)");
  EXPECT_EQ(cut.error().message(), "EOF while parsing a value at line 1 column 41");
  // Its category is eof, as opposed to the syntax category above.
  EXPECT_EQ(json::error_info(cut.error())->category, json::Category::eof);
}

TEST(SwapRequest, WriteThenReadIsIdentity) {
  const Pubkey user = Pubkey::from_str_unchecked(USER);
  const Pubkey other = Pubkey::from_str_unchecked(OTHER);
  // This keyed account has every field set, including rent_epoch at UINT64_MAX, the top of its
  // range, and params JSON.
  amm::KeyedUiAccount keyed;
  keyed.pubkey = std::string(OTHER);
  keyed.account.lamports = 2039280;
  keyed.account.data = {amm::UiAccountData::Form::Binary, "AAEC", "base64"};
  keyed.account.owner = std::string(USER);
  keyed.account.rent_epoch = UINT64_MAX;
  keyed.account.space = 3;
  keyed.params = *json::parse(R"({"routingGroup":1})");
  // The legacy-binary and jsonParsed data forms are included, so each form of account data goes
  // through the writer and the reader.
  amm::KeyedUiAccount legacy;
  legacy.pubkey = "k";
  legacy.account.data = {amm::UiAccountData::Form::LegacyBinary, "11", ""};
  amm::KeyedUiAccount parsed_data;
  parsed_data.pubkey = "p";
  parsed_data.account.data = {amm::UiAccountData::Form::JsonParsed,
                              R"({"program":"spl-token","parsed":{"a":[1]},"space":165})",
                              "jsonParsed"};

  // There are six configs. [0] has all defaults; [1] has options present with false, zero or empty
  // values that must stay distinct from absent ones; [2] has all twenty options set; [3] to [5]
  // cover the remaining fee and price forms.
  std::vector<TransactionConfig> configs(6);
  configs[1].wrap_and_unwrap_sol = false;
  configs[1].use_shared_accounts = false;
  // Zero lamports must come back as a present zero, not as absent.
  configs[1].prioritization_fee_lamports = Fee{Fee::Lamports{0}};
  configs[1].dynamic_slippage = DynamicSlippageSettings{};
  // This is aggregate initialisation. The twenty values follow the order for_each_option lists the
  // options, from wrapAndUnwrapSol false to withAddressesByLookupTableAddress true; 255 is the u8
  // maximum, used for programAuthorityId.
  configs[2] = {false,
                true,
                other,
                FeeMint::InputMint,
                other,
                user,
                ComputeUnitPriceMicroLamports{ComputeUnitPriceMicroLamports::MicroLamports{7}},
                Fee{Fee::PriorityLevelWithMaxLamports{PriorityLevel::High, 9, true}},
                true,
                true,
                true,
                true,
                true,
                std::vector{keyed, legacy, parsed_data},
                255,
                DynamicSlippageSettings{50, 300},
                0,
                true,
                other,
                true};
  configs[3].compute_unit_price_micro_lamports =
      ComputeUnitPriceMicroLamports{ComputeUnitPriceMicroLamports::Auto{}};
  configs[3].prioritization_fee_lamports = Fee{Fee::JitoTipLamportsWithPayer{1, other}};
  // An empty but present list, to be told apart from null.
  configs[3].keyed_ui_accounts = std::vector<amm::KeyedUiAccount>{};
  // 4294967295 is the u32 maximum and the largest multiplier the reader accepts, one below the
  // case rejected in FaultsInTheirOrder.
  configs[4].prioritization_fee_lamports = Fee{Fee::AutoMultiplier{4294967295}};
  configs[4].fee_mint = FeeMint::OutputMint;
  configs[5].prioritization_fee_lamports = Fee{Fee::Disabled{}};
  configs[5].use_shared_accounts = true;

  for (std::size_t i = 0; i < configs.size(); ++i) {
    // Each config is written, read back and written again.
    SwapRequest request{user, *quote_response_deserialize(QUOTE), configs[i]};
    const std::string text = swap_request_serialize(request);
    const Result<SwapRequest> back = swap_request_deserialize(text);
    // The index names the config that failed.
    ASSERT_TRUE(back) << i << ": " << back.error().message();
    EXPECT_EQ(back->user_public_key, user);
    EXPECT_EQ(back->quote_response, request.quote_response);
    // The writer keeps every value apart, so equal texts mean equal requests (keyed accounts
    // have no comparison of their own).
    EXPECT_EQ(swap_request_serialize(*back), text) << i;
    // These options have present-but-empty forms, so they are also compared directly.
    EXPECT_EQ(back->transaction_config.prioritization_fee_lamports,
              configs[i].prioritization_fee_lamports);
    EXPECT_EQ(back->transaction_config.dynamic_slippage, configs[i].dynamic_slippage);
    // use_shared_accounts is an optional bool, so false in config 1 and true in config 5 must each
    // come back present.
    EXPECT_EQ(back->transaction_config.use_shared_accounts, configs[i].use_shared_accounts);
  }

  // An all-default request writes all twenty options, absent ones as null.
  EXPECT_EQ(swap_request_serialize(SwapRequest{user, {}, {}}),
            fmt::format(R"({{"userPublicKey":"{}","quoteResponse":{},"wrapAndUnwrapSol":true,)"
                        R"("allowOptimizedWrappedSolTokenAccount":false,"feeAccount":null,)"
                        R"("feeMint":null,"destinationTokenAccount":null,"trackingAccount":null,)"
                        R"("computeUnitPriceMicroLamports":null,"prioritizationFeeLamports":null,)"
                        R"("asLegacyTransaction":false,"useSharedAccounts":null,)"
                        R"("useTokenLedger":false,"dynamicComputeUnitLimit":false,)"
                        R"("skipUserAccountsRpcCalls":false,"keyedUiAccounts":null,)"
                        R"("programAuthorityId":null,"dynamicSlippage":null,)"
                        R"("blockhashSlotsToExpiry":null,"addAntiMevAccount":false,"payer":null,)"
                        R"("withAddressesByLookupTableAddress":false}})",
                        USER, quote_response_text({})));
}

}  // namespace
}  // namespace kestrom::api
