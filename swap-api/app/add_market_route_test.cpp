// POST /add-market served on 127.0.0.1 over a router of the test market file: markets added
// while the server runs show in GET /market; rejected bodies and markets that do not become pools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async_rw_lock.h"
#include "core/amms/market.h"
#include "core/price_tracker.h"
#include "core/testing/market_file_router.h"
#include "json/parse.h"
#include "swap-api/app/testing/served_api.h"

namespace kestrom::api {
namespace {

using solana::Pubkey;
using testing::CurlResult;
using ::testing::HasSubstr;
using testing::serve_api;
using testing::ServedApi;

// Always sends addressLookupTableAddress as null, because a body without that field is refused
// with 422.
std::string add_body(const Pubkey& address, const Pubkey& owner) {
  return fmt::format(R"({{"address":"{}","owner":"{}","addressLookupTableAddress":null}})", address,
                     owner);
}

// Returns "?" for a body that is not JSON or lacks the field, and "null" for a JSON null. A bad
// answer then shows up in the failing expectation rather than throwing.
std::string routing_group_of(const CurlResult& market) {
  auto value = json::parse(market.body);
  if (!value || !value->find("routingGroup")) return "?";
  const json::Value& group = *value->find("routingGroup");
  return group.is_null() ? "null" : group.string();
}

class AddMarketRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = kestrom::testing::market_file_router();
    ASSERT_TRUE(file) << file.error().full_message();
    file_ = std::make_unique<kestrom::testing::MarketFileRouter>(std::move(*file));
    // The price tracker starts with no decimals and the account map starts empty, so decimals
    // found later were registered while the server ran.
    file_->router.price_tracker = std::make_shared<core::PriceTracker>(core::DecimalsMap{});
    file_->router.key_to_account_map = std::make_shared<AsyncRwLock<amm::AccountMap>>();
    auto text = core::read_text_file(kestrom::testing::market_file_dir() / "accounts.json");
    ASSERT_TRUE(text);
    auto accounts = solana::rpc::testing::read_keyed_accounts(*text);
    ASSERT_TRUE(accounts);
    accounts_ = std::move(*accounts);
    // The second argument enables the route: served with false, POST /add-market answers 404.
    served_ = std::make_unique<ServedApi>(serve_api(file_->router, true));
  }
  void TearDown() override {
    served_.reset();
    file_->router.thread_pool->join();
  }

  CurlResult market_of(const Pubkey& address) const {
    return served_->get(fmt::format("/market?address={}", address));
  }

  // Linear search over the file's accounts. A null result marks a key the file lacks, which the
  // tests use to skip pools and mints.
  const solana::Account* account_of(const Pubkey& key) const {
    for (const auto& [k, account] : accounts_) {
      if (k == key) return &account;
    }
    return nullptr;
  }

  std::unique_ptr<kestrom::testing::MarketFileRouter> file_;
  std::vector<std::pair<Pubkey, solana::Account>> accounts_;
  std::unique_ptr<ServedApi> served_;
};

// Each pool of the file, its account copied to a new address, added over HTTP: the answer is {}
// whatever becomes of it, and the ones that become pools show in GET /market as "Simple" with
// the decimals of the mints the node holds known to the price tracker.
TEST_F(AddMarketRouteTest, AddsMarketsThatGetMarketThenShows) {
  int added = 0;
  for (std::size_t i = 0; i < file_->pools.size(); ++i) {
    const amm::SharedAmm& pool = file_->pools[i];
    const solana::Account* account = account_of(pool->key());
    if (!account) continue;
    // The seed text includes the pool's position, so each copy gets a distinct address.
    const Pubkey copy = Pubkey::from_seed_text(fmt::format("add market copy {}", i));
    SCOPED_TRACE(std::string(pool->label()) + " " + copy.to_base58());
    file_->node->put_account(copy, *account);
    // The account is already on the node, yet GET /market answers 400 before the POST. Storing an
    // account alone does not make a market.
    EXPECT_EQ(market_of(copy).status, 400u);

    const CurlResult answer = served_->post("/add-market", add_body(copy, pool->program_id()));
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.body, "{}");
    const CurlResult market = market_of(copy);
    // A copy that does not become a pool is skipped, not failed. added counts only those that do.
    if (market.status != 200) continue;
    ++added;
    EXPECT_EQ(routing_group_of(market), "Simple") << market.body;
    for (const Pubkey& mint : pool->get_reserve_mints()) {
      // Mints the node holds have their decimals registered.
      if (account_of(mint)) {
        EXPECT_TRUE(file_->router.price_tracker->decimals.contains(mint)) << mint.to_base58();
      }
    }
  }
  std::cout << "added " << added << " of " << file_->pools.size() << " copied markets\n";
  // At least one copied market must become a pool for the test to mean anything.
  EXPECT_GT(added, 0);
}

// Markets that do not become pools still answer {} and change nothing; a known pool keeps
// being served.
TEST_F(AddMarketRouteTest, AnswersEmptyForMarketsThatDoNotBecomePools) {
  const amm::SharedAmm& pool = file_->pools.front();
  const Pubkey absent = Pubkey::from_seed_text("add market absent");
  const Pubkey unknown_program = Pubkey::from_seed_text("add market unknown program");
  // A copy of a real pool account whose owner is changed to a program no pool uses. It is posted
  // with that owner.
  const Pubkey foreign = Pubkey::from_seed_text("add market foreign account");
  solana::Account foreign_account = *account_of(pool->key());
  foreign_account.owner = unknown_program;
  file_->node->put_account(foreign, foreign_account);
  const std::vector<std::pair<std::string, Pubkey>> cases = {
      {"absent account", absent},
      {"unknown program", foreign},
      {"known pool", pool->key()},
  };
  for (const auto& [name, address] : cases) {
    SCOPED_TRACE(name);
    const Pubkey owner = name == "unknown program" ? unknown_program : pool->program_id();
    const CurlResult answer = served_->post("/add-market", add_body(address, owner));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.body, "{}");
  }
  // Neither the absent address nor the foreign account became a market, and the already known pool
  // still routes as before.
  EXPECT_EQ(market_of(absent).status, 400u);
  EXPECT_EQ(market_of(foreign).status, 400u);
  EXPECT_EQ(routing_group_of(market_of(pool->key())), "Simple");
}

TEST_F(AddMarketRouteTest, RefusesBodiesBeforeCallingTheRouter) {
  const Pubkey address = file_->pools.front()->key();
  const Pubkey owner = file_->pools.front()->program_id();
  // An empty error string matches any body, so that case checks only the status.
  struct Case {
    std::string body;
    std::string content_type;
    unsigned status;
    std::string error;
  };
  // In order: missing lookup field, missing address, a 45-character address too long for a key, an
  // address whose first character is replaced by '0' (not in the base58 alphabet), and a valid
  // body sent as text/plain.
  const std::vector<Case> cases = {
      {fmt::format(R"({{"address":"{}","owner":"{}"}})", address, owner), "application/json", 422,
       "missing field `addressLookupTableAddress`"},
      {R"({"addressLookupTableAddress":null})", "application/json", 422, "missing field `address`"},
      {fmt::format(R"({{"address":"{}1","owner":"{}","addressLookupTableAddress":null}})",
                   std::string(44, '2'), owner),
       "application/json", 422, "Parse error: WrongSize"},
      {fmt::format(R"({{"address":"0{}","owner":"{}","addressLookupTableAddress":null}})",
                   address.to_base58().substr(1), owner),
       "application/json", 422, "Parse error: Invalid"},
      {add_body(address, owner), "text/plain", 415, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const CurlResult answer = served_->post("/add-market", c.body, c.content_type);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_THAT(answer.body, HasSubstr(c.error));
  }
  // Without its option the route does not exist.
  const ServedApi without = serve_api(file_->router, false);
  EXPECT_EQ(without.post("/add-market", add_body(address, owner)).status, 404u);
}

}  // namespace
}  // namespace kestrom::api
