// POST /swap-instructions, /swap, /multiple-swap-instructions and GET /quote-and-simulate served
// on 127.0.0.1 over the router of the test market file with the node double, asked with curl.
#include <mutex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/deployment.h"
#include "aggregator/route_instructions.h"
#include "base/testing/run_awaitable.h"
#include "core/testing/fake_slippage_server.h"
#include "core/testing/swap_build_router.h"
#include "core/testing/token_accounts.h"
#include "json/parse.h"
#include "json/write.h"
#include "solana/associated_token.h"
#include "solana/base64.h"
#include "solana/hash.h"
#include "solana/program_ids.h"
#include "solana/versioned_transaction.h"
#include "swap-api/app/testing/served_api.h"
#include "swap-api/app/testing/swap_routes_peers.h"
#include "swap-api/handlers/quote_and_simulate.h"
#include "swap-api/handlers/swap_handlers.h"
#include "swap-api/types/auxiliary_answers.h"
#include "swap-api/types/quote_response_json.h"
#include "swap-api/types/swap_request.h"
#include "swap-api/types/swap_response.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {
namespace {

using solana::Pubkey;
using testing::CurlResult;
using ::testing::HasSubstr;
using testing::json_body_of;
using testing::ServedApi;

// A fixed key made from seed text; body_of names it as the user of every swap request in this
// suite.
const Pubkey USER = Pubkey::from_seed_text("swap routes user");
// The second caller word given to both servers: a request whose mode header carries exactly this
// word counts as an internal caller, as the query word "vorblek" does.
constexpr std::string_view MODE_WORD = "KSTRM";

// Tests compare the first 8 bytes of the aggregator instruction's data with this value to tell
// which route instruction was built.
solana::Discriminator discriminator_of(aggregator::RouteInstruction kind) {
  return solana::instruction_discriminator(aggregator::instruction_name(kind));
}

// The data of the aggregator's instruction in a served transaction (base64).
std::vector<std::uint8_t> route_data_of_transaction(const std::vector<std::uint8_t>& bytes) {
  // Program ids are looked up among the static account keys only, and the first instruction whose
  // program is the aggregator is returned.
  auto transaction = solana::VersionedTransaction::deserialize(bytes);
  EXPECT_TRUE(transaction) << transaction.error().message();
  // A failed decode is recorded without stopping the test, and the empty result makes the callers'
  // size assertions fail instead of reading past the end.
  if (!transaction) return {};
  const auto keys = transaction->message.static_account_keys();
  for (const auto& instruction : transaction->message.instructions()) {
    if (keys[instruction.program_id_index] == aggregator::aggregator_program_id()) {
      return instruction.data;
    }
  }
  // Without an aggregator instruction the caller gets empty data, so its own checks on the bytes
  // fail too.
  ADD_FAILURE() << "no aggregator instruction";
  return {};
}

// The data of `swapInstruction` in a swap-instructions answer.
std::vector<std::uint8_t> route_data_of_answer(const json::Value& answer) {
  const json::Value* instruction = answer.find("swapInstruction");
  EXPECT_NE(instruction, nullptr);
  if (!instruction) return {};
  // The instruction's data is base64 text; if it cannot be decoded the failure is recorded and
  // empty bytes come back.
  auto bytes = solana::base64_decode(instruction->find("data")->string());
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// Every test in the suite shares one set of peers (router fixture with its node double and the
// fake slippage service) and two served APIs, made once per suite; SetUp resets the shared node
// and event list so tests do not see each other's state.
class SwapRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The peers are released to a raw pointer and deleted in TearDownTestSuite; a null result
    // stops suite setup here.
    peers_ = testing::start_swap_routes_peers().release();
    ASSERT_NE(peers_, nullptr);
    // Both pointers point into peers_ and stay valid only until peers_ is deleted.
    fixture_ = &peers_->fixture;
    slippage_ = &peers_->slippage;
    const core::Router& router = fixture_->router();

    // Each server gets its own ApiState over a copy of the router, the two internal caller words
    // and an event sink shared by both servers.
    const auto serve = [](core::Router r) {
      auto state = std::make_shared<ApiState>();
      state->router = std::move(r);
      state->swap_routes.caller_words = {"vorblek", std::string(MODE_WORD)};
      // Events are reported from the threads that serve requests while the test reads them, so the
      // list is guarded by events_mutex_.
      state->swap_routes.report_event = [](ErrorEvent event) {
        std::lock_guard lock(events_mutex_);
        events_.push_back(std::move(event));
      };
      return new ServedApi(testing::serve_api_state(state, true));
    };
    main_ = serve(router);
    // The second server differs from the first only in allowing circular arbitrage.
    core::Router circular = router;
    circular.allow_circular_arbitrage = true;
    circular_ = serve(circular);
  }
  // The servers are deleted before the peers that own the fixture their routers were copied from.
  static void TearDownTestSuite() {
    delete main_;
    delete circular_;
    delete peers_;
  }
  // Faults, recorded requests and events are cleared, and the simulation answer is set back to a
  // success using 90,000 units, so each test starts from the same node state.
  void SetUp() override {
    node().clear_faults();
    node().clear_requests();
    node().set_simulation_value(*json::parse(R"({"err":null,"logs":[],"unitsConsumed":90000})"));
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }

  static solana::rpc::testing::NodeDouble& node() { return fixture_->node(); }
  // Returns a copy taken under the lock, so callers can index it while servers keep appending.
  static std::vector<ErrorEvent> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // The default options are an empty TransactionConfig, so each test sets only the fields it
  // checks.
  static std::string body_of(const core::QuoteResponse& quote, TransactionConfig options = {}) {
    SwapRequest request;
    request.user_public_key = USER;
    request.quote_response = quote;
    request.transaction_config = std::move(options);
    return swap_request_serialize(request);
  }

  static inline testing::SwapRoutesPeers* peers_ = nullptr;
  static inline kestrom::testing::SwapBuildRouter* fixture_ = nullptr;
  static inline kestrom::testing::FakeSlippageServer* slippage_ = nullptr;
  static inline ServedApi* main_ = nullptr;
  static inline ServedApi* circular_ = nullptr;
  static inline std::mutex events_mutex_;
  static inline std::vector<ErrorEvent> events_;
};

// The three POST routes share request parsing, so most tests run each case against all of them.
const std::vector<std::string> ALL_ROUTES = {"/swap-instructions", "/swap",
                                             "/multiple-swap-instructions"};

TEST_F(SwapRoutesTest, CircularSwapsNeedCircularArbitrageAndNoSharedAccounts) {
  const Pubkey a = fixture_->mint_a;
  const Pubkey b = fixture_->mint_b;
  // A leg from a to b of 1,000,000 and a leg back from b to a of its output make a quote whose
  // input and output mint are both a.
  auto first = *kestrom::testing::SwapBuildRouter::leg(fixture_->raydium_cp, a, b, 1'000'000);
  auto back = *kestrom::testing::SwapBuildRouter::leg(fixture_->raydium_cp, b, a,
                                                      first.swap_info.out_amount);
  const core::QuoteResponse circular = kestrom::testing::SwapBuildRouter::quote_of({first, back});
  struct Case {
    const ServedApi* server;
    std::optional<bool> use_shared_accounts;
    unsigned status;
    std::string error_code;
    std::string error;
  };
  const std::string shared_text =
      "Usage of shared accounts is prohibited for arbitrage transactions, set useSharedAccounts "
      "to false";
  // The main server refuses whatever useSharedAccounts says; the circular server refuses when the
  // flag is absent or true, so an absent flag counts as true, and only an explicit false is
  // served.
  const std::vector<Case> cases = {
      {main_, std::nullopt, 400, "CIRCULAR_ARBITRAGE_IS_DISABLED",
       "Input and output mints are not allowed to be equal"},
      {main_, false, 400, "CIRCULAR_ARBITRAGE_IS_DISABLED",
       "Input and output mints are not allowed to be equal"},
      {circular_, std::nullopt, 400, "NOT_SUPPORTED", shared_text},
      {circular_, true, 400, "NOT_SUPPORTED", shared_text},
      {circular_, false, 200, "", ""},
  };
  for (const std::string& route : ALL_ROUTES) {
    for (const Case& c : cases) {
      SCOPED_TRACE(route + (c.server == main_ ? " main " : " circular ") +
                   (c.use_shared_accounts ? std::to_string(*c.use_shared_accounts) : "absent"));
      TransactionConfig options;
      options.use_shared_accounts = c.use_shared_accounts;
      // Requests are cleared per case so the zero count below shows that a refusal is given before
      // the node is asked anything.
      node().clear_requests();
      const CurlResult answer = c.server->post_json(route, body_of(circular, options));
      ASSERT_EQ(answer.status, c.status) << answer.body;
      // Served cases only need the status; the error fields exist only on refusals.
      if (c.status == 200) continue;
      EXPECT_EQ(node().total_request_count(), 0u);
      const json::Value body = json_body_of(answer);
      EXPECT_EQ(body.find("errorCode")->string(), c.error_code);
      EXPECT_EQ(body.find("error")->string(), c.error);
    }
  }
}

// The slippage service is asked only for an internal caller: the query word exactly, or the
// mode header word.
TEST_F(SwapRoutesTest, InternalCallersByQueryWordOrModeHeader) {
  struct Case {
    std::string query;
    std::string header;
    bool internal;
  };
  // The query word must match exactly, case included, and must not be empty; the header word must
  // be exactly KSTRM, while the header name's case does not matter, and a matching header makes
  // the caller internal even when the query word is wrong.
  const std::vector<Case> cases = {
      {"?internal=vorblek", "", true},
      {"?internal=Vorblek", "", false},
      {"?internal=vorbleks", "", false},
      {"?internal=", "", false},
      {"", "-H 'mode: KSTRX'", false},
      {"", "-H 'mode: KSTR'", false},
      {"?internal=other", "-H 'Mode: KSTRM'", true},
  };
  const std::string body = body_of(fixture_->one_hop());
  for (const std::string& route : ALL_ROUTES) {
    for (const Case& c : cases) {
      SCOPED_TRACE(route + c.query + " " + c.header);
      // The fake slippage service keeps its history across tests, so only the growth during this
      // request is counted.
      const std::size_t before = slippage_->slippage_requests().size();
      const CurlResult answer = main_->post_json(route + c.query, body, c.header);
      ASSERT_EQ(answer.status, 200u) << answer.body;
      EXPECT_EQ(slippage_->slippage_requests().size() - before, c.internal ? 1u : 0u);
    }
  }
}

// With the mode header and no authority id, /swap draws from 8 to 15, the instruction routes from
// 0 to 7; an id of 8 is refused even then.
TEST_F(SwapRoutesTest, ModeHeaderMovesOnlySwapIntoThePrivateRange) {
  const std::string header = "-H 'mode: KSTRM'";
  const std::string body = body_of(fixture_->two_hops());
  // The id is drawn on each request, so several requests are made to catch a draw outside its
  // range; byte 8, just after the discriminator, is where the tests read the program authority id.
  for (int i = 0; i < 6; ++i) {
    const CurlResult swap = main_->post_json("/swap", body, header);
    ASSERT_EQ(swap.status, 200u) << swap.body;
    auto answer = swap_response_deserialize(swap.body);
    ASSERT_TRUE(answer);
    const auto data = route_data_of_transaction(answer->swap_transaction);
    ASSERT_GT(data.size(), 8u);
    EXPECT_GE(data[8], 8);
    EXPECT_LE(data[8], 15);

    const CurlResult instructions = main_->post_json("/swap-instructions", body, header);
    ASSERT_EQ(instructions.status, 200u) << instructions.body;
    const auto route = route_data_of_answer(json_body_of(instructions));
    ASSERT_GT(route.size(), 8u);
    EXPECT_LE(route[8], 7);
  }
  // An explicit id of 8 lies outside the public range [0;7] and is refused on every route even
  // with the mode header.
  TransactionConfig id8;
  id8.program_authority_id = 8;
  for (const std::string& route : ALL_ROUTES) {
    const CurlResult refused = main_->post_json(route, body_of(fixture_->two_hops(), id8), header);
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body,
              R"({"error":"The program authority id must be within the public program id range )"
              R"([0;7]","errorCode":"NOT_SUPPORTED"})");
  }
}

// On /swap a token ledger request is refused with status 500 and a fixed message, while
// /swap-instructions answers with a non-null tokenLedgerInstruction.
TEST_F(SwapRoutesTest, TokenLedgerOnlyInInstructionsMode) {
  TransactionConfig options;
  options.use_token_ledger = true;
  const std::string body = body_of(fixture_->one_hop(), options);
  const CurlResult swap = main_->post_json("/swap", body);
  EXPECT_EQ(swap.status, 500u);
  EXPECT_EQ(swap.body, R"({"error":"Please use instructions mode to use token ledger"})");
  // The build ran first.
  EXPECT_EQ(node().request_count("getRecentPrioritizationFees"), 1u);
  const CurlResult instructions = main_->post_json("/swap-instructions", body);
  ASSERT_EQ(instructions.status, 200u) << instructions.body;
  const json::Value answer = json_body_of(instructions);
  const json::Value* ledger = answer.find("tokenLedgerInstruction");
  ASSERT_NE(ledger, nullptr);
  EXPECT_FALSE(ledger->is_null());
}

// Above 1,232 bytes one event goes to error reporting and the answer is the same.
TEST_F(SwapRoutesTest, TransactionSizeReport) {
  const core::QuoteResponse quote = fixture_->one_hop();
  const ErrorEventSink sink = [](ErrorEvent event) {
    std::lock_guard lock(events_mutex_);
    events_.push_back(std::move(event));
  };
  // The limit is inclusive: 1,232 bytes reports nothing and 1,233 reports one event.
  report_if_too_large(1'232, quote, sink);
  EXPECT_TRUE(events().empty());
  report_if_too_large(1'233, quote, sink);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].message, "Swap transaction too large");
  ASSERT_EQ(events()[0].extra.size(), 2u);
  // The first extra is the length as text; the second is the quote as JSON, which must deserialize
  // back to the same quote.
  EXPECT_EQ(events()[0].extra[0], (std::pair<std::string, std::string>{"len", "1233"}));
  EXPECT_EQ(events()[0].extra[1].first, "quote_response");
  auto echoed = quote_response_deserialize(events()[0].extra[1].second);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(*echoed, quote);

  // Served: a small version-0 swap and a legacy two-hop swap with every optional account.
  struct Case {
    core::QuoteResponse quote;
    TransactionConfig options;
  };
  // Legacy format plus the anti-MEV, tracking, fee and payer accounts and a Jito tip give a
  // two-hop transaction enough bytes to pass the limit.
  TransactionConfig large;
  large.as_legacy_transaction = true;
  large.add_anti_mev_account = true;
  large.tracking_account = Pubkey::from_seed_text("tracking");
  large.fee_account = Pubkey::from_seed_text("fee account");
  large.payer = Pubkey::from_seed_text("payer");
  large.prioritization_fee_lamports =
      PrioritizationFeeLamports{PrioritizationFeeLamports::JitoTipLamports{1'000}};
  std::size_t reported = 0;
  for (const Case& c : {Case{quote, {}}, Case{fixture_->two_hops(), large}}) {
    const std::size_t before = events().size();
    const CurlResult swap = main_->post_json("/swap", body_of(c.quote, c.options));
    ASSERT_EQ(swap.status, 200u) << swap.body;
    auto answer = swap_response_deserialize(swap.body);
    ASSERT_TRUE(answer);
    const std::size_t len = answer->swap_transaction.size();
    const std::size_t events_now = events().size() - before;
    // The served transaction's own length decides whether an event is expected, so the check holds
    // whatever size each case comes to.
    EXPECT_EQ(events_now, len > MAX_TRANSACTION_SIZE ? 1u : 0u) << len;
    if (events_now == 1) {
      EXPECT_EQ(events().back().extra[0].second, std::to_string(len));
      ++reported;
    }
  }
  // Exactly one of the two cases must cross the limit, so the reporting path is exercised once and
  // the plain path once.
  EXPECT_EQ(reported, 1u) << "the large case should exceed the limit";
}

// One answer per plan, in the plans' order, each as /swap-instructions builds that plan alone.
TEST_F(SwapRoutesTest, MultipleSwapInstructionsAnswersEveryPlanInOrder) {
  core::QuoteResponse quote = fixture_->one_hop();
  const core::QuoteResponse two = fixture_->two_hops();
  // The best plan's quote is given mint_b as its output mint.
  quote.output_mint = fixture_->mint_b;
  core::QuoteResponse other = quote;
  other.in_amount = two.in_amount;
  // The second plan is the first leg of the two-hop quote taken alone, with the two-hop quote's
  // input amount.
  other.out_amount = two.route_plan.front().swap_info.out_amount;
  other.other_amount_threshold = other.out_amount;
  other.route_plan = {two.route_plan.front()};
  other.route_plan.front().swap_info.in_amount = two.in_amount;
  // The other plan is listed with half the leg's output as its amount and threshold.
  quote.other_route_plans = std::vector<core::OtherQuoteAmount>{
      core::OtherQuoteAmount{.route_plan = other.route_plan,
                             .in_amount = other.in_amount,
                             .out_amount = other.out_amount / 2,
                             .other_amount_threshold = other.out_amount / 2}};
  // Halving the single quote's amounts too makes it the quote /swap-instructions would build for
  // that other plan alone.
  other.out_amount /= 2;
  other.other_amount_threshold = other.out_amount;
  TransactionConfig options;
  // Without an id the instruction routes draw one from 0 to 7, so a fixed id keeps the route data
  // of separate calls comparable.
  options.program_authority_id = 2;

  const CurlResult multiple =
      main_->post_json("/multiple-swap-instructions", body_of(quote, options));
  ASSERT_EQ(multiple.status, 200u) << multiple.body;
  const json::Value list = json_body_of(multiple);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.elements().size(), 2u);
  // The best plan alone is the same quote without its other plans.
  core::QuoteResponse first = quote;
  first.other_route_plans.reset();
  for (std::size_t i = 0; i < 2; ++i) {
    const core::QuoteResponse& alone = i == 0 ? first : other;
    const CurlResult single = main_->post_json("/swap-instructions", body_of(alone, options));
    ASSERT_EQ(single.status, 200u) << single.body;
    // Only the aggregator instruction's data is compared, element i of the list against the single
    // answer for plan i.
    EXPECT_EQ(route_data_of_answer(list.elements()[i]), route_data_of_answer(json_body_of(single)))
        << i;
  }
}

TEST_F(SwapRoutesTest, BuildResultsOfTheOtherKindAreRefused) {
  // Each answer function is called directly with the build result kind it does not take, which
  // gives status 500 and that function's own error text.
  const core::SwapBuildResult list = std::vector<core::SwapTransactionParts>{};
  const core::SwapBuildResult single = core::SwapTransactionParts{};
  struct Case {
    HttpAnswer answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {swap_instructions_answer(list),
       "post_swap_instructions only supports building instructions for the best route"},
      {swap_answer(list, SwapRequest{}, SwapRouteSettings{}),
       "build_swap_transaction_with_metadata only supports building for the best route"},
      {multiple_swap_instructions_answer(single),
       "post_swap_instructions only supports building instructions for mutiple quoted routes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer.status, 500u);
    // The body must match the expected text byte for byte, so each message's exact spelling is
    // what the test checks.
    EXPECT_EQ(c.answer.body, R"({"error":")" + c.error + R"("})");
  }
}

// --- GET /quote-and-simulate ---

std::string quote_and_simulate_target(const Pubkey& in, const Pubkey& out, std::string extra = "") {
  // The amount is fixed at 1,000,000; extra is appended as given, so it must start with '&'.
  return fmt::format("/quote-and-simulate?inputMint={}&outputMint={}&amount=1000000{}", in, out,
                     extra);
}

json::Value simulation_with_account(const Pubkey& mint, std::uint64_t amount) {
  // A token account of the given mint holding the given amount, in the layout token_account_data
  // builds, returned as the only account of a successful simulation.
  const std::string data =
      solana::base64_encode(kestrom::testing::token_account_data(mint, amount));
  return *json::parse(fmt::format(
      R"({{"err":null,"logs":[],"accounts":[{{"lamports":2039280,"data":["{}","base64"],)"
      R"("owner":"TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA","executable":false,)"
      R"("rentEpoch":0,"space":165}}],"unitsConsumed":1000}})",
      data));
}

TEST_F(SwapRoutesTest, QuoteAndSimulateMeasuresTheDefaultWalletsOutput) {
  const Pubkey in = fixture_->mint_a;
  const Pubkey out = fixture_->mint_b;
  // After the simulation the watched output account holds 990, which the answer reports as the
  // amount change.
  node().set_simulation_value(simulation_with_account(out, 990));
  const CurlResult answer = main_->get(quote_and_simulate_target(in, out));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const json::Value body = json_body_of(answer);
  const json::Value* result = body.find("swapSimulationResult");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->find("simulatedAmountChange")->number().u64(), 990u);
  auto quote = quote_response_from_value(*body.find("quoteResponse"));
  ASSERT_TRUE(quote) << quote.error().message();
  // The percent difference is (out_amount - 990) / 990; with an out_amount of 1,000 that is 10 /
  // 990, about 0.010101, as checked below.
  const double expected = (double(quote->out_amount) - 990.0) / 990.0;
  EXPECT_DOUBLE_EQ(body.find("percentDifference")->number().to_double(), expected);
  core::QuoteResponse thousand;
  thousand.out_amount = 1'000;
  EXPECT_NEAR(*percent_difference(thousand, 990), 0.010101, 1e-6);

  // The simulation watched the default wallet's account of the output mint, and /swap built a
  // shared-accounts route (useSharedAccounts true unless the query says false).
  const auto requests = node().requests();
  // The search runs from the newest request, so it finds the simulation of this request.
  auto simulate = std::find_if(requests.rbegin(), requests.rend(),
                               [](const auto& r) { return r.method == "simulateTransaction"; });
  ASSERT_NE(simulate, requests.rend());
  // With no userPublicKey in the query, the account watched is the default simulation wallet's
  // associated token account for the output mint.
  const std::string watched =
      solana::get_associated_token_address(aggregator::default_simulation_wallet(), out)
          .to_base58();
  EXPECT_THAT(json::to_string(simulate->params), HasSubstr(R"("addresses":[")" + watched));
  auto bytes = solana::base64_decode(body.find("swapTransaction")->string());
  ASSERT_TRUE(bytes);
  auto data = route_data_of_transaction(*bytes);
  ASSERT_GE(data.size(), 8u);
  EXPECT_TRUE(
      std::equal(data.begin(), data.begin() + 8,
                 discriminator_of(aggregator::RouteInstruction::SharedAccountsRoute).begin()));

  const CurlResult plain =
      main_->get(quote_and_simulate_target(in, out, "&useSharedAccounts=false"));
  ASSERT_EQ(plain.status, 200u) << plain.body;
  const json::Value plain_answer = json_body_of(plain);
  ASSERT_NE(plain_answer.find("swapTransaction"), nullptr) << plain.body;
  bytes = solana::base64_decode(plain_answer.find("swapTransaction")->string());
  ASSERT_TRUE(bytes);
  data = route_data_of_transaction(*bytes);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 8,
                         discriminator_of(aggregator::RouteInstruction::Route).begin()));
}

TEST_F(SwapRoutesTest, QuoteAndSimulateAmountsFromTheSimulation) {
  const std::string failure = aggregator_failure_line();
  struct Case {
    std::string name;
    std::string simulation;
    std::optional<std::uint64_t> change;
  };
  // An amount is read only when the simulation fails with the slippage error and the logs end with
  // the aggregator's failure line; it is taken from "Right: " lines, with or without the "Program
  // log: " prefix, within the last five lines counting the failure line, and the oldest match
  // wins: of Right: 1, Right: 7, Right: 55, b, c and the failure line, Right: 1 is six lines up,
  // so 7 is read.
  const std::vector<Case> cases = {
      {"slippage failure with Right: 1234",
       R"({"err":{"InstructionError":[3,{"Custom":6001}]},"logs":["Program log: x",)"
       R"("Program log: Right: 1234","Program log: y",")" +
           failure + R"("],"accounts":null})",
       1234},
      {"the oldest Right: among the last five wins",
       R"({"err":{"InstructionError":[3,{"Custom":6001}]},"logs":["Right: 1","Right: 7",)"
       R"("Right: 55","b","c",")" +
           failure + R"("]})",
       7},
      {"other failure",
       R"({"err":"AccountNotFound","logs":["Program log: Right: 1234"],"accounts":null})",
       std::nullopt},
      {"digits beyond 64 bits",
       R"({"err":{"InstructionError":[3,{"Custom":6001}]},"logs":["Right: 99999999999999999999",")" +
           failure + R"("]})",
       std::nullopt},
      {"account missing after the simulation", R"({"err":null,"logs":[],"accounts":[null]})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node().set_simulation_value(*json::parse(c.simulation));
    const CurlResult answer =
        main_->get(quote_and_simulate_target(fixture_->mint_a, fixture_->mint_b));
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const json::Value body = json_body_of(answer);
    const json::Value* change = body.find("swapSimulationResult")->find("simulatedAmountChange");
    // A read amount also gives a percent difference, and the failed simulation's error is still
    // passed on in the answer.
    if (c.change) {
      EXPECT_EQ(change->number().u64(), *c.change);
      EXPECT_FALSE(body.find("percentDifference")->is_null());
      EXPECT_FALSE(body.find("swapSimulationResult")
                       ->find("simulateTransactionResult")
                       ->find("err")
                       ->is_null());
    } else {
      EXPECT_TRUE(change->is_null());
      EXPECT_TRUE(body.find("percentDifference")->is_null());
    }
  }
  // The search stops five lines up: a match six lines up is not seen.
  const std::vector<std::string> logs = {"Right: 9", "a", "b", "c", "d", failure};
  EXPECT_EQ(right_amount_from_logs(logs), std::nullopt);
  const std::vector<std::string> five = {"Right: 9", "b", "c", "d", failure};
  EXPECT_EQ(right_amount_from_logs(five), 9u);
}

// Selling into wrapped SOL measures the wallet's lamports, counting its wrapped-SOL account's
// lamports before the swap when that account exists.
TEST_F(SwapRoutesTest, QuoteAndSimulateMeasuresLamportsForNativeOutput) {
  std::optional<Pubkey> other;
  // Any two-mint pool that holds wrapped SOL and can quote its other mint into wrapped SOL will
  // do.
  for (const amm::SharedAmm& pool : fixture_->file.pools) {
    const std::vector<Pubkey> mints = pool->get_reserve_mints();
    if (mints.size() != 2) continue;
    for (std::size_t k = 0; k < 2 && !other; ++k) {
      if (mints[k] != solana::WSOL_MINT) continue;
      if (kestrom::testing::SwapBuildRouter::leg(pool, mints[1 - k], mints[k], 1'000'000)) {
        other = mints[1 - k];
      }
    }
  }
  ASSERT_TRUE(other) << "no wrapped-SOL pool";
  const Pubkey user = Pubkey::from_seed_text("native output user");
  const Pubkey wrapped = solana::get_associated_token_address(user, solana::WSOL_MINT);
  // The user holds 5,000,000 lamports before the swap, and its wrapped-SOL account holds 2,039,280
  // lamports and no tokens.
  node().put_account(user, solana::Account{5'000'000, {}, solana::SYSTEM_PROGRAM_ID});
  std::vector<std::uint8_t> wrapped_data =
      kestrom::testing::token_account_data(solana::WSOL_MINT, 0);
  // Bytes 32 to 64 of a token account hold its owner, here set to the user.
  std::copy(user.bytes().begin(), user.bytes().end(), wrapped_data.begin() + 32);  // its owner
  node().put_account(wrapped, solana::Account{2'039'280, wrapped_data, solana::TOKEN_PROGRAM_ID});
  // After the simulation the user holds 5,000,000 + 2,039,280 + 777 lamports; subtracting both
  // accounts' lamports from before leaves a change of 777.
  node().set_simulation_value(*json::parse(
      fmt::format(R"({{"err":null,"logs":[],"accounts":[{{"lamports":{},"data":["","base64"],)"
                  R"("owner":"11111111111111111111111111111111","executable":false,"rentEpoch":0,)"
                  R"("space":0}}]}})",
                  5'000'000 + 2'039'280 + 777)));
  const CurlResult answer = main_->get(
      quote_and_simulate_target(*other, solana::WSOL_MINT, "&userPublicKey=" + user.to_base58()));
  // The accounts are removed right after the call, before any assertion can stop the test, so
  // later tests never see them.
  node().remove_account(user);
  node().remove_account(wrapped);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const json::Value body = json_body_of(answer);
  EXPECT_EQ(body.find("swapSimulationResult")->find("simulatedAmountChange")->number().u64(), 777u);
  const auto requests = node().requests();
  auto simulate = std::find_if(requests.rbegin(), requests.rend(),
                               [](const auto& r) { return r.method == "simulateTransaction"; });
  ASSERT_NE(simulate, requests.rend());
  // Only the user's own address is watched for a native output, not its wrapped-SOL account.
  EXPECT_THAT(json::to_string(simulate->params),
              HasSubstr(R"("addresses":[")" + user.to_base58() + "\"]"));
}

TEST_F(SwapRoutesTest, QuoteAndSimulateFailures) {
  const Pubkey unknown = Pubkey::from_seed_text("quote and simulate unknown mint");
  // The plain quote route refuses the unknown mint with 400, and its body is echoed inside the 500
  // answer of /quote-and-simulate.
  const CurlResult quote = main_->get(
      fmt::format("/quote?inputMint={}&outputMint={}&amount=1000000", fixture_->mint_a, unknown));
  ASSERT_EQ(quote.status, 400u);
  struct Case {
    std::string target;
    std::string error;
  };
  // An unquoted auto fee setting is refused with some error whose text is not checked; a
  // useSharedAccounts that is not a boolean gives a parse error.
  const std::vector<Case> cases = {
      {quote_and_simulate_target(fixture_->mint_a, unknown), "get_quote error: " + quote.body},
      {quote_and_simulate_target(fixture_->mint_a, fixture_->mint_b,
                                 "&prioritizationFeeLamports=auto"),
       ""},
      {quote_and_simulate_target(fixture_->mint_a, fixture_->mint_b, "&useSharedAccounts=yes"),
       "Query parameter useSharedAccounts cannot be parsed: ParseBoolError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const CurlResult answer = main_->get(c.target);
    EXPECT_EQ(answer.status, 500u) << answer.body;
    const json::Value body = json_body_of(answer);
    ASSERT_NE(body.find("error"), nullptr);
    if (!c.error.empty()) {
      EXPECT_EQ(body.find("error")->string(), c.error);
    }
  }
  // A failed simulation call answers without naming the node.
  node().inject_fault("simulateTransaction", solana::rpc::testing::NodeFault::http_error(503));
  const CurlResult failed =
      main_->get(quote_and_simulate_target(fixture_->mint_a, fixture_->mint_b));
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, R"({"error":"RPC client error"})");

  // The word in JSON quotes is a setting.
  const CurlResult quoted = main_->get(quote_and_simulate_target(
      fixture_->mint_a, fixture_->mint_b, "&prioritizationFeeLamports=%22auto%22"));
  EXPECT_EQ(quoted.status, 200u) << quoted.body;
}

}  // namespace
}  // namespace kestrom::api
