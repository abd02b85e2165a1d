#include "core/swap_transaction/prioritization_and_compute_units.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "aggregator/deployment.h"
#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "core/router_error.h"
#include "core/swap_transaction/jito.h"
#include "core/testing/instruction_vectors.h"
#include "json/write.h"
#include "solana/compute_budget.h"
#include "solana/program_ids.h"
#include "solana/rpc/convert_rpc_error.h"
#include "solana/rpc/testing/node_double.h"
#include "solana/system_instruction.h"

namespace kestrom::core {
namespace {

using kestrom::testing::run_awaitable;
using solana::AccountMeta;
using solana::Pubkey;
using solana::rpc::RpcClient;
using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;
using ::testing::HasSubstr;
using Choice = PrioritizationFeeChoice;
using Fee = PrioritizationFeeLamports;
using Price = ComputeUnitPriceMicroLamports;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("prioritization:") + std::string(name));
}

const Pubkey USER = key("user");
const Pubkey POOL = key("pool");
const Pubkey VAULT = key("vault");

// The swap instruction's metas: two writable keys, one twice, and read-only ones.
const std::vector<AccountMeta> SWAP_ACCOUNTS = {
    AccountMeta::readonly(USER, true), AccountMeta::writable(POOL),
    AccountMeta::readonly(key("program")), AccountMeta::writable(VAULT),
    AccountMeta::writable(POOL)};

std::unique_ptr<NodeDouble> start_node() {
  auto node = NodeDouble::start();
  EXPECT_TRUE(node.has_value()) << node.error().message();
  return std::move(*node);
}

std::string keys_json(const std::vector<Pubkey>& keys) {
  std::string text = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    text += (i ? ",\"" : "\"") + keys[i].to_base58() + "\"";
  }
  return text + "]";
}

TEST(Prioritization, NormalisationTakesOneOptionOrRefusesBoth) {
  const Fee tip{Fee::JitoTipLamports{10'000}};
  const Price price{Price::MicroLamports{5}};
  EXPECT_EQ(normalize_prioritization_request(std::nullopt, std::nullopt).value(),
            PrioritizationRequest{Fee{Fee::Auto{}}});
  EXPECT_EQ(normalize_prioritization_request(std::nullopt, tip).value(),
            PrioritizationRequest{tip});
  EXPECT_EQ(normalize_prioritization_request(price, std::nullopt).value(),
            PrioritizationRequest{price});

  auto both = normalize_prioritization_request(Price{Price::Auto{}}, Fee{Fee::Disabled{}});
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().message(),
            "Compute unit price and prioritization fee are mutually exclusive");
  const RouterError* route_error = as_router_error(both.error());
  ASSERT_NE(route_error, nullptr);
  EXPECT_EQ(api_error_code(*route_error), "INVALID_COMPUTE_UNIT_PRICE_AND_PRIORITIZATION_FEE");
}

TEST(Prioritization, EstimatesAgainstTheNode) {
  auto node = start_node();
  auto client = RpcClient::new_http(node->url());
  const std::string writable = keys_json({POOL, VAULT});

  // 25 samples, answered out of slot order: the five oldest carry fees that would win if they
  // counted; the   // newest 20 carry 10, 20, ..., 200 in shuffled order, the old ones stand among them.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> twenty_five;
  for (std::uint64_t i = 0; i < 20; ++i) {
    const std::uint64_t rank = (i * 7) % 20;
    twenty_five.push_back({100 + rank, 10 * (rank + 1)});
  }
  for (std::uint64_t slot = 1; slot <= 5; ++slot) {
    twenty_five.insert(twenty_five.begin() + 8, {slot, 1'000'000});
  }
  // 30 samples: the last 20 as answered carry 1..20 (mean 10.5), the first 10 a large fee and
  // the newest slots, which the percentile estimate does not look at.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> thirty;
  for (std::uint64_t i = 0; i < 10; ++i) thirty.push_back({900 + i, 5'000'000});
  for (std::uint64_t i = 1; i <= 20; ++i) thirty.push_back({i, i});

  struct Case {
    std::string name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;
    std::optional<PriorityLevel> level;  // none: the auto estimate
    bool global = false;
    std::string params;
    std::string result;  // the estimate, or the error
  };
  const std::vector<Case> cases = {
      {"auto over 25 samples: index 17 of the newest 20, doubled", twenty_five, std::nullopt,
       false, "[" + writable + "]", "360"},
      {"auto over 3 samples: the largest, doubled", {{5, 7}, {6, 3}, {4, 5}}, std::nullopt, false,
       "[" + writable + "]", "14"},
      {"auto over one sample", {{5, 9}}, std::nullopt, false, "[" + writable + "]", "18"},
      {"auto doubling saturates", {{5, U64_MAX - 1}}, std::nullopt, false, "[" + writable + "]",
       std::to_string(U64_MAX)},
      {"auto without samples", {}, std::nullopt, false, "[" + writable + "]",
       "No priority fee available"},
      {"percentile over 30 samples: mean of the last 20, rounded down", thirty,
       PriorityLevel::High, false, "[" + writable + R"(,{"percentile":5000}])", "10"},
      {"veryHigh asks for percentile 7500", {{1, 4}, {2, 8}}, PriorityLevel::VeryHigh, false,
       "[" + writable + R"(,{"percentile":7500}])", "6"},
      {"global sends no keys", {{1, 4}}, PriorityLevel::Medium, true,
       R"([[],{"percentile":2500}])", "4"},
      {"percentile mean of the largest fees does not wrap", {{1, U64_MAX}, {2, U64_MAX}},
       PriorityLevel::Medium, false, "[" + writable + R"(,{"percentile":2500}])",
       std::to_string(U64_MAX)},
      {"percentile without samples", {}, PriorityLevel::Medium, false,
       "[" + writable + R"(,{"percentile":2500}])", "Prioritization fees was empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node->clear_requests();
    node->set_prioritization_fees(c.samples);
    auto estimate =
        c.level ? run_awaitable(triton_prioritization_fee_estimate(*client, SWAP_ACCOUNTS,
                                                                   *c.level, c.global))
                : run_awaitable(get_prioritization_fee_micro_lamports(*client, SWAP_ACCOUNTS));
    EXPECT_EQ(estimate ? std::to_string(*estimate) : estimate.error().message(), c.result);
    const auto requests = node->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "getRecentPrioritizationFees");
    EXPECT_EQ(json::to_string(requests[0].params), c.params);
  }
}

TEST(Prioritization, FailedEstimateIsLoggedWithoutCredentialsAndReportedPlainly) {
  auto node = start_node();
  auto client = RpcClient::new_http("http://user:SECRET@127.0.0.1:" +
                                    std::to_string(node->port()) + "/SECRET?api-key=SECRET");
  node->inject_fault("getRecentPrioritizationFees", NodeFault::rpc_error(-32005, "Node is behind"),
                     0);
  log::LogCapture capture(solana::rpc::CLIENT_EXTENSION_LOG_TARGET);
  auto automatic = run_awaitable(get_prioritization_fee_micro_lamports(*client, SWAP_ACCOUNTS));
  auto percentile = run_awaitable(
      triton_prioritization_fee_estimate(*client, SWAP_ACCOUNTS, PriorityLevel::High, false));
  auto choice = run_awaitable(
      prioritization_fee_choice(*client, SWAP_ACCOUNTS, PrioritizationRequest{Fee{Fee::Auto{}}}));
  for (const auto* failed : {&automatic, &percentile}) {
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error().message(), "RPC client error");
  }
  ASSERT_FALSE(choice.has_value());
  EXPECT_EQ(choice.error().message(), "RPC client error");
  const auto logged = capture.messages(solana::rpc::CLIENT_EXTENSION_LOG_TARGET, log::Level::Error);
  ASSERT_EQ(logged.size(), 3u);
  for (const std::string& line : logged) {
    EXPECT_THAT(line, HasSubstr("Node is behind"));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("SECRET")));
  }
}

TEST(Prioritization, RequestsResolveIntoChoices) {
  auto node = start_node();
  auto client = RpcClient::new_http(node->url());
  // Auto estimate: the fee at index 2 of three, doubled, 2 × 60; percentile estimate: the mean,
  // 50.
  node->set_prioritization_fees({{1, 40}, {2, 60}, {3, 50}});
  const Pubkey payer = key("tip payer");
  struct Case {
    std::string name;
    PrioritizationRequest request;
    Choice choice;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"auto", {Fee{Fee::Auto{}}}, {Choice::PriceCapped{120}}, 1},
      {"compute-unit price auto", {Price{Price::Auto{}}}, {Choice::PriceCapped{120}}, 1},
      {"compute-unit price", {Price{Price::MicroLamports{777}}}, {Choice::PriceCapped{777}}, 0},
      {"autoMultiplier 3", {Fee{Fee::AutoMultiplier{3}}},
       {Choice::PriceWithMaxLamports{360, 300'000}}, 1},
      {"priority level with a ceiling",
       {Fee{Fee::PriorityLevelWithMaxLamports{PriorityLevel::Medium, 4'000, false}}},
       {Choice::PriceWithMaxLamports{50, 4'000}}, 1},
      {"lamports", {Fee{Fee::Lamports{5'000}}}, {Choice::Lamports{5'000}}, 0},
      {"tip", {Fee{Fee::JitoTipLamports{10'000}}}, {Choice::JitoTip{std::nullopt, 10'000}}, 0},
      {"tip with payer", {Fee{Fee::JitoTipLamportsWithPayer{20'000, payer}}},
       {Choice::JitoTip{payer, 20'000}}, 0},
      {"disabled", {Fee{Fee::Disabled{}}}, {Choice::Disabled{}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node->clear_requests();
    auto choice = run_awaitable(prioritization_fee_choice(*client, SWAP_ACCOUNTS, c.request));
    ASSERT_TRUE(choice.has_value()) << choice.error().full_message();
    EXPECT_EQ(*choice, c.choice);
    EXPECT_EQ(node->total_request_count(), c.requests);
  }

  // An estimate that no multiplier can scale within 64 bits.
  node->set_prioritization_fees({{1, U64_MAX / 2}});
  auto overflow = run_awaitable(prioritization_fee_choice(
      *client, SWAP_ACCOUNTS, PrioritizationRequest{Fee{Fee::AutoMultiplier{3}}}));
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().message(),
            "Overflow when computing prioritization fee lamports with auto multiplier");
}

TEST(Prioritization, ConversionsRoundDownAndRefuseOverflow) {
  EXPECT_EQ(lamports_from_compute_unit_price(1'000'000, 200'000), 200'000u);
  EXPECT_EQ(lamports_from_compute_unit_price(999'999, 1), 0u);
  EXPECT_EQ(lamports_from_compute_unit_price(U64_MAX, 2), std::nullopt);
  EXPECT_EQ(lamports_from_compute_unit_price(U64_MAX, 1), U64_MAX / 1'000'000);
  EXPECT_EQ(compute_unit_price_from_lamports(100'000, 200'000), 500'000u);
  EXPECT_EQ(compute_unit_price_from_lamports(2'000'000'000, 1'400'000), 1'428'571'428u);
  EXPECT_EQ(compute_unit_price_from_lamports(1, 0), std::nullopt);
  EXPECT_EQ(compute_unit_price_from_lamports(U64_MAX / 1'000'000 + 1, 1), std::nullopt);
}

TEST(Prioritization, ComputePrioritizationTable) {
  using Type = PrioritizationType;
  struct Case {
    std::string name;
    Choice choice;
    std::uint32_t limit;
    // Expected, when it succeeds: the price instruction's price, the type and the fee.
    std::optional<std::uint64_t> price;
    std::optional<Type> type;
    std::uint64_t fee = 0;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a capped price above the cap spends the cap", {Choice::PriceCapped{1'000'000}}, 200'000,
       500'000, Type{Type::ComputeBudget{500'000, 1'000'000}}, 100'000, ""},
      {"a fee of exactly the cap keeps the price", {Choice::PriceCapped{100'000}}, 1'000'000,
       100'000, Type{Type::ComputeBudget{100'000, 100'000}}, 100'000, ""},
      {"a capped price below the cap", {Choice::PriceCapped{1'000}}, 200'000, 1'000,
       Type{Type::ComputeBudget{1'000, 1'000}}, 200, ""},
      {"a ceiling of 0 leaves no price", {Choice::PriceWithMaxLamports{5'000, 0}}, 200'000,
       std::nullopt, Type{Type::ComputeBudget{0, 5'000}}, 0, ""},
      {"a ceiling above the fee", {Choice::PriceWithMaxLamports{3'000, 300'000}}, 1'400'000,
       3'000, Type{Type::ComputeBudget{3'000, 3'000}}, 4'200, ""},
      {"a price of 0", {Choice::PriceCapped{0}}, 200'000, std::nullopt,
       Type{Type::ComputeBudget{0, 0}}, 0, ""},
      {"lamports above 2,000,000,000 are cut", {Choice::Lamports{5'000'000'000}}, 1'400'000,
       1'428'571'428, Type{Type::ComputeBudget{1'428'571'428, std::nullopt}}, 1'999'999'999, ""},
      {"lamports", {Choice::Lamports{10'000}}, 200'000, 50'000,
       Type{Type::ComputeBudget{50'000, std::nullopt}}, 10'000, ""},
      {"limit 0 keeps a capped price at fee 0", {Choice::PriceCapped{5'000}}, 0, 5'000,
       Type{Type::ComputeBudget{5'000, 5'000}}, 0, ""},
      {"limit 0 with lamports", {Choice::Lamports{1'000}}, 0, {}, {}, 0,
       "Overflow when computing compute unit price"},
      {"limit 0 with cut lamports", {Choice::Lamports{5'000'000'000}}, 0, {}, {}, 0,
       "Overflow when computing compute unit price micro lamports"},
      {"a price whose fee overflows", {Choice::PriceCapped{U64_MAX}}, 1'400'000, {}, {}, 0,
       "Overflow when computing prioritization fee"},
      {"disabled", {Choice::Disabled{}}, 200'000, std::nullopt, std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = compute_prioritization(USER, c.choice, c.limit);
    if (!c.error.empty()) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().full_message();
    EXPECT_EQ(outcome->compute_budget_instruction,
              c.price ? std::optional(solana::set_compute_unit_price(*c.price)) : std::nullopt);
    EXPECT_EQ(outcome->tip_instruction, std::nullopt);
    EXPECT_EQ(outcome->prioritization_type, c.type);
    EXPECT_EQ(outcome->prioritization_fee_lamports, c.fee);
    EXPECT_EQ(outcome->compute_unit_limit, c.limit);
  }
}

TEST(Prioritization, TipsGoToATipAccountFromTheUserOrThePayer) {
  const Pubkey payer = key("tip payer");
  std::set<Pubkey> tip_accounts;
  for (int i = 0; i < 400; ++i) {
    const bool with_payer = i % 2 == 1;
    auto outcome = compute_prioritization(
        USER, Choice{Choice::JitoTip{with_payer ? std::optional(payer) : std::nullopt, 10'000}},
        1'400'000);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->tip_instruction.has_value());
    const solana::Instruction& tip = *outcome->tip_instruction;
    const Pubkey to = tip.accounts.at(1).pubkey;
    ASSERT_NE(std::find(JITO_TIP_ACCOUNTS.begin(), JITO_TIP_ACCOUNTS.end(), to),
              JITO_TIP_ACCOUNTS.end());
    tip_accounts.insert(to);
    EXPECT_EQ(tip, solana::system_transfer(with_payer ? payer : USER, to, 10'000));
    EXPECT_EQ(outcome->compute_budget_instruction, std::nullopt);
    EXPECT_EQ(outcome->prioritization_type,
              PrioritizationType{PrioritizationType::Jito{10'000}});
    EXPECT_EQ(outcome->prioritization_fee_lamports, 10'000u);
    EXPECT_EQ(outcome->compute_unit_limit, 1'400'000u);
  }
  EXPECT_EQ(tip_accounts.size(), JITO_TIP_ACCOUNTS.size());
}

TEST(Prioritization, TipAndPriceInstructionsEncodeAsTheReference) {
  auto tip = compute_prioritization(USER, Choice{Choice::JitoTip{std::nullopt, 1}}, 200'000);
  ASSERT_TRUE(tip.has_value());
  kestrom::testing::expect_matches_instruction_vector(*tip->tip_instruction, "transfer", 2, "1");
  auto price = compute_prioritization(USER, Choice{Choice::PriceCapped{100'000}}, 1'000'000);
  ASSERT_TRUE(price.has_value());
  kestrom::testing::expect_matches_instruction_vector(*price->compute_budget_instruction,
                                                      "set_compute_unit_price", 0, "100000");
}

TEST(Prioritization, AntiMevPickDrawsEveryMarkerAccount) {
  std::set<Pubkey> seen;
  for (int i = 0; i < 400; ++i) {
    const Pubkey account = pick_anti_mev_account();
    ASSERT_NE(std::find(aggregator::ANTI_MEV_ACCOUNTS.begin(),
                        aggregator::ANTI_MEV_ACCOUNTS.end(), account),
              aggregator::ANTI_MEV_ACCOUNTS.end());
    seen.insert(account);
  }
  EXPECT_EQ(seen.size(), aggregator::ANTI_MEV_ACCOUNT_COUNT);
}

}  // namespace
}  // namespace kestrom::core
