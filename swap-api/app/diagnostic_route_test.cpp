// POST /diagnostic served on 127.0.0.1 over the router of the test market file: every pool's
// accounts in its update order with the token programs' accounts parsed, one entry per direction
// checked against the pool's own quote, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async_rw_lock.h"
#include "base/testing/run_awaitable.h"
#include "core/price_tracker.h"
#include "core/route/token_route_segments.h"
#include "core/router/router_setup.h"
#include "core/testing/market_file_router.h"
#include "solana/base64.h"
#include "solana/program_ids.h"
#include "solana/token.h"
#include "swap-api/app/testing/served_api.h"

namespace kestrom::api {
namespace {

using kestrom::testing::run_awaitable;
using solana::Pubkey;
using testing::CurlResult;
using testing::json_body_of;
using testing::ServedApi;
using ::testing::StartsWith;

// `usd_value` is spliced in as raw JSON text, so the tests can send fractions, negatives and
// numbers that are too large.
std::string request_body(const Pubkey& market, std::string_view swap_mode, std::string usd_value) {
  return fmt::format(R"({{"marketAddress":"{}","swapMode":"{}","usdValue":{}}})", market, swap_mode,
                     usd_value);
}

// A missing member records a failure and returns a static null value, so chained lookups keep
// going instead of dereferencing null.
const json::Value& member(const json::Value& object, std::string_view key) {
  static const json::Value NONE;
  const json::Value* found = object.is_object() ? object.find(key) : nullptr;
  EXPECT_NE(found, nullptr) << key;
  return found ? *found : NONE;
}

class DiagnosticRouteTest : public ::testing::Test {
 protected:
  // Builds one server with POST /diagnostic on, over a router whose account map, mint repository,
  // prices and context slot are all set here.
  static void SetUpTestSuite() {
    auto file = kestrom::testing::market_file_router();
    ASSERT_TRUE(file) << file.error().full_message();
    file_ = new kestrom::testing::MarketFileRouter(std::move(*file));
    core::Router& router = file_->router;

    auto text = core::read_text_file(kestrom::testing::market_file_dir() / "accounts.json");
    ASSERT_TRUE(text);
    auto accounts = solana::rpc::testing::read_keyed_accounts(*text);
    ASSERT_TRUE(accounts);
    // The first pool's first account stays out of the map: the report shows it as null.
    priced_pool_ = file_->pools.front();
    missing_ = priced_pool_->get_accounts_to_update().front();
    amm::AccountMap map;
    for (auto& [key, account] : *accounts) {
      // Every account stays in `node_accounts_` for comparison, but the first pool's first account
      // is left out of the router's map.
      if (key != missing_) map.emplace(key, account);
      node_accounts_.emplace(key, std::move(account));
    }
    // Replaces the router's account map with the map built here before the server is made.
    router.key_to_account_map = std::make_shared<AsyncRwLock<amm::AccountMap>>(std::move(map));

    std::vector<Pubkey> mints;
    for (const amm::SharedAmm& pool : file_->pools) {
      for (const Pubkey& mint : pool->get_reserve_mints()) mints.push_back(mint);
    }
    auto client = solana::rpc::RpcClient::new_http(file_->node->url());
    auto repository = run_awaitable(core::fetch_mints_into_repository(*client, mints));
    ASSERT_TRUE(repository) << repository.error().full_message();
    router.mint_repository = std::shared_ptr<core::MintRepository>(std::move(*repository));
    // Decimals for every mint (6 for one the node lacks), so that only prices decide.
    core::DecimalsMap decimals = router.mint_repository->decimals_map();
    // try_emplace keeps the decimals the repository already knows and fills in 6 only for mints
    // that are absent.
    for (const Pubkey& mint : mints) decimals.try_emplace(mint, 6);
    router.price_tracker = std::make_shared<core::PriceTracker>(decimals);
    // Only the first pool's first mint has a price: its direction quotes, the other cannot.
    priced_mint_ = priced_pool_->get_reserve_mints().front();
    // A price of 2 for this mint alone, so the directions whose input is this mint can turn
    // dollars into an amount.
    router.price_tracker->prices.insert(priced_mint_, math::Decimal::from_u64(2));
    // The report's `slot` is expected to carry this value.
    router.amm_key_to_amm_map->record_context_slot(4242);
    served_ = new ServedApi(testing::serve_api_with(router, false, true, false));
  }

  static void TearDownTestSuite() {
    delete served_;
    // The server is deleted first, then the router's thread pool is joined, and only then the
    // market file.
    file_->router.thread_pool->join();
    delete file_;
  }

  static CurlResult diagnose(const Pubkey& market, std::string_view swap_mode = "ExactIn",
                             std::string usd_value = "100") {
    return served_->post("/diagnostic", request_body(market, swap_mode, std::move(usd_value)));
  }

  static inline kestrom::testing::MarketFileRouter* file_ = nullptr;
  static inline ServedApi* served_ = nullptr;
  static inline amm::SharedAmm priced_pool_;
  static inline Pubkey missing_;
  static inline Pubkey priced_mint_;
  static inline std::unordered_map<Pubkey, solana::Account> node_accounts_;
};

// Every pool: its accounts in update order, token accounts parsed with their mint's decimals,
// other accounts' bytes unchanged in base64, one result per direction of amm_mint_pairs.
TEST_F(DiagnosticRouteTest, EveryPoolsAccountsAndDirections) {
  // Counts the parsed token accounts over all pools; the final check requires more than 10 so that
  // the parsed branch is really exercised.
  std::size_t parsed_token_accounts = 0;
  for (const amm::SharedAmm& pool : file_->pools) {
    SCOPED_TRACE(std::string(pool->label()));
    const CurlResult answer = diagnose(pool->key());
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const json::Value report = json_body_of(answer);
    EXPECT_EQ(member(report, "slot").number().u64(), 4242u);

    const std::vector<Pubkey> keys = pool->get_accounts_to_update();
    const auto& listed = member(report, "keyedUiAccounts").elements();
    ASSERT_EQ(listed.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(member(listed[i], "pubkey").string(), keys[i].to_base58());
      const json::Value& ui = member(listed[i], "ui_account");
      const auto held = node_accounts_.find(keys[i]);
      // An account left out of the map, or one that the node file lacks, must be reported as null.
      if (keys[i] == missing_ || held == node_accounts_.end()) {
        EXPECT_TRUE(ui.is_null()) << keys[i].to_base58();
        continue;
      }
      const solana::Account& account = held->second;
      EXPECT_EQ(member(ui, "owner").string(), account.owner.to_base58());
      EXPECT_EQ(member(ui, "lamports").number().u64(), account.lamports);
      EXPECT_EQ(member(ui, "space").number().u64(), account.data.size());
      const json::Value& data = member(ui, "data");
      auto token_account = solana::unpack_token_account(account.data);
      // A token account shows its amounts when its mint's decimals are known: from the mint's
      // account in the map, or the repository's SPL Token mint.
      std::optional<std::uint8_t> mint_decimals;
      if (token_account) {
        const auto info = file_->router.mint_repository->get(token_account->mint);
        // Decimals count only for a mint owned by the SPL Token program; other mints leave the
        // account in raw form.
        if (info && info->token_program == solana::TOKEN_PROGRAM_ID) mint_decimals = info->decimals;
      }
      if (account.owner == solana::TOKEN_PROGRAM_ID && token_account && mint_decimals) {
        ASSERT_TRUE(data.is_object()) << keys[i].to_base58();
        EXPECT_EQ(member(data, "program").string(), "spl-token");
        const json::Value& info = member(member(data, "parsed"), "info");
        EXPECT_EQ(member(info, "mint").string(), token_account->mint.to_base58());
        const json::Value& amount = member(info, "tokenAmount");
        EXPECT_EQ(member(amount, "amount").string(), std::to_string(token_account->amount));
        EXPECT_EQ(member(amount, "decimals").number().u64(), *mint_decimals);
        ++parsed_token_accounts;
      } else if (account.owner == solana::TOKEN_PROGRAM_ID &&
                 account.data.size() == solana::MINT_LEN) {
        EXPECT_EQ(member(member(data, "parsed"), "type").string(), "mint");
      } else {
        // Every other account is a two-element array: the base64 bytes, then the word `base64`.
        ASSERT_TRUE(data.is_array()) << keys[i].to_base58();
        EXPECT_EQ(data.elements().at(1).string(), "base64");
        EXPECT_EQ(solana::base64_decode(data.elements().at(0).string()), account.data);
      }
    }
    // One result per direction that amm_mint_pairs yields for the pool.
    EXPECT_EQ(member(report, "swapInfoResults").elements().size(),
              core::amm_mint_pairs(*pool, true).size());
  }
  EXPECT_GT(parsed_token_accounts, 10u);
}

// The priced direction is the pool's own quote for the input mint's amount worth the dollars,
// in either swap mode; the unpriced one is a failure without an amount.
TEST_F(DiagnosticRouteTest, OneResultPerDirectionAsThePoolQuotes) {
  const auto pairs = core::amm_mint_pairs(*priced_pool_, true);
  ASSERT_EQ(pairs.size(), 2u);
  // The expected amount comes from the same price tracker, so the test follows the handler's own
  // conversion from dollars.
  const std::optional<std::uint64_t> priced =
      file_->router.price_tracker->amount_for_usd_value(priced_mint_, math::Decimal::from_u64(100));
  ASSERT_TRUE(priced);
  const std::uint64_t amount = *priced;
  ASSERT_GT(amount, 0u);
  std::size_t swap_infos = 0;
  for (const amm::SwapMode mode : {amm::SwapMode::ExactIn, amm::SwapMode::ExactOut}) {
    SCOPED_TRACE(amm::to_string(mode));
    const CurlResult answer = diagnose(priced_pool_->key(), amm::to_string(mode));
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const json::Value report = json_body_of(answer);
    const auto& results = member(report, "swapInfoResults").elements();
    ASSERT_EQ(results.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& [input, output] = pairs[i];
      // The direction whose input has no price fails with a null amount and names both of its
      // mints.
      if (input != priced_mint_) {
        const json::Value& failure = member(results[i], "quoteFailure");
        EXPECT_EQ(member(failure, "error").string(), "Could not get amount from usd value");
        EXPECT_EQ(member(failure, "input_mint").string(), input.to_base58());
        EXPECT_EQ(member(failure, "output_mint").string(), output.to_base58());
        EXPECT_TRUE(member(failure, "amount").is_null());
        continue;
      }
      // Asks the pool directly with the same amount and mode; if the pool refuses, the report must
      // carry that same error message.
      const Result<amm::Quote> quote = priced_pool_->quote({amount, input, output, mode});
      if (!quote) {
        const json::Value& failure = member(results[i], "quoteFailure");
        EXPECT_EQ(member(failure, "error").string(), quote.error().message());
        EXPECT_TRUE(member(failure, "amount").is_null());
        continue;
      }
      const json::Value& info = member(results[i], "swapInfo");
      ++swap_infos;
      EXPECT_EQ(member(info, "ammKey").string(), priced_pool_->key().to_base58());
      EXPECT_EQ(member(info, "label").string(), priced_pool_->label());
      EXPECT_EQ(member(info, "inputMint").string(), input.to_base58());
      EXPECT_EQ(member(info, "outputMint").string(), output.to_base58());
      EXPECT_EQ(member(info, "inAmount").string(), std::to_string(quote->in_amount));
      EXPECT_EQ(member(info, "outAmount").string(), std::to_string(quote->out_amount));
      EXPECT_EQ(member(info, "feeAmount").string(), std::to_string(quote->fee_amount));
      EXPECT_EQ(member(info, "feeMint").string(), quote->fee_mint.to_base58());
    }
  }
  // Requires at least one quote that succeeded in either mode, so the checks above do not pass
  // with nothing tested.
  EXPECT_GE(swap_infos, 1u);
}

TEST_F(DiagnosticRouteTest, RefusedRequests) {
  const Pubkey unknown = Pubkey::from_seed_text("diagnostic unknown market");
  CurlResult answer = diagnose(unknown);
  EXPECT_EQ(answer.status, 500u);
  // An unknown market is answered 500, not 400 as GET /market answers.
  EXPECT_EQ(answer.body, fmt::format(R"({{"error":"Missing market {}"}})", unknown));

  // 12.5 is not an integer, -1 is negative and 4294967296 is 2^32, one past the 32-bit unsigned
  // range; each is expected to be refused with 422 while the body is deserialized.
  for (const std::string usd_value : {"12.5", "-1", "4294967296"}) {
    answer = diagnose(priced_pool_->key(), "ExactIn", usd_value);
    EXPECT_EQ(answer.status, 422u) << usd_value;
    EXPECT_THAT(
        answer.body,
        StartsWith(R"({"error":"Failed to deserialize the JSON body into the target type: )"));
  }
  answer =
      served_->post("/diagnostic", request_body(priced_pool_->key(), "ExactIn", "1"), "text/plain");
  EXPECT_EQ(answer.status, 415u);

  answer = served_->get("/diagnostic");
  EXPECT_EQ(answer.status, 405u);
  // Only POST is listed, since no GET is registered for this path.
  EXPECT_EQ(testing::header_value(answer.headers, "allow"), "POST");
}

TEST_F(DiagnosticRouteTest, AbsentWithoutItsSwitch) {
  // A server built without the diagnostic switch has no such route, so the same request gets 404.
  const ServedApi plain = testing::serve_api(file_->router);
  EXPECT_EQ(plain.post("/diagnostic", request_body(priced_pool_->key(), "ExactIn", "1")).status,
            404u);
}

}  // namespace
}  // namespace kestrom::api
