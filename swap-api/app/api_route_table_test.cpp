// The API served on 127.0.0.1 over a router built from the test market file and the node double,
// asked with the curl command over HTTP/1.1 and h2c.
#include "swap-api/app/api_route_table.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "core/testing/market_file_router.h"
#include "json/parse.h"
#include "solana/rpc/rpc_client.h"
#include "swap-api/server/app_error.h"
#include "swap-api/server/http_server.h"
#include "swap-api/server/testing/curl.h"

namespace kestrom::api {
namespace {

using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;
using ::testing::Contains;
using testing::CurlResult;
using ::testing::HasSubstr;
using testing::header_value;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::run_curl;
using ::testing::UnorderedElementsAreArray;

// The value GET /version must echo back unchanged.
const std::string COMMIT = "0123456789abcdef0123456789abcdef01234567";
// A key that belongs to no pool or mint of the file, so the tests below also use it as an unknown
// market and an untraded mint.
const solana::Pubkey LOOKUP_TABLE = solana::Pubkey::from_seed_text("api test lookup table");

// Owns one running server together with the base URL it answers on.
struct Served {
  std::unique_ptr<HttpServer> server;
  std::string base;

  // The quoted URL of `target` for the curl command line.
  std::string url(std::string_view target) const { return "'" + base + std::string(target) + "'"; }
  // The options come before the quoted URL, and empty options give a plain GET.
  CurlResult get(std::string_view target, const std::string& options = "") const {
    return run_curl(options + " " + url(target));
  }
};

// Starts a server over `router` with all three switches off and no observer; port 0 lets the
// system pick a free port.
Served serve(core::Router router) {
  auto state = std::make_shared<ApiState>();
  state->router = std::move(router);
  state->environment = "test";
  state->commit_hash = COMMIT;
  auto server =
      HttpServer::start(api_route_table(state, false, false, false, nullptr), "127.0.0.1", 0, 2);
  EXPECT_TRUE(server) << server.error().message();
  Served out{std::move(*server), {}};
  // The base URL uses the port the server actually bound, not the 0 it was asked for.
  out.base = fmt::format("http://127.0.0.1:{}", out.server->port());
  return out;
}

// If the body is not JSON, the failure is recorded and a default value is returned so that the
// caller's checks keep running.
json::Value parse_body(const CurlResult& result) {
  auto value = json::parse(result.body);
  EXPECT_TRUE(value) << result.body;
  return value ? std::move(*value) : json::Value();
}

std::vector<std::string> strings_of(const json::Value& array) {
  std::vector<std::string> out;
  for (const json::Value& element : array.elements()) out.push_back(element.string());
  return out;
}

class ApiServerTest : public ::testing::Test {
 protected:
  // Built once for the whole suite: four servers over copies of one router that differ in their
  // indexed route maps, their quote counters or their blockhash provider.
  static void SetUpTestSuite() {
    auto file = kestrom::testing::market_file_router({});
    ASSERT_TRUE(file) << file.error().full_message();
    // Kept behind a raw pointer because it outlives every test and is deleted in
    // TearDownTestSuite.
    file_ = new kestrom::testing::MarketFileRouter(std::move(*file));
    core::Router& router = file_->router;
    // The first pool of the file names a lookup table; the others name none.
    with_table_ = file_->pools.front()->key();
    without_table_ = file_->pools.back()->key();
    // The market-to-table entry is written before any server is built.
    router.address_lookup_table_cache->try_write().value()->market_to_lookup_table.emplace(
        with_table_, LOOKUP_TABLE);
    // Two cached blockhashes, 50 slots apart.
    ASSERT_TRUE(file_->refresh_blockhash());
    // The first refresh caches the node's starting slot, which the blockhash test takes to be
    // 1000; the second caches slot 1050.
    file_->node->set_slot(1050);
    ASSERT_TRUE(file_->refresh_blockhash());
    // GET /health reports this value as `contextSlot`.
    router.amm_key_to_amm_map->record_context_slot(1049);
    (*router.geyser_stream_slots)[0] = 1048;
    main_ = new Served(serve(router));

    core::Router indexed = router;
    // Only this copy gets indexed route maps; the main server keeps none and answers that they are
    // disabled.
    indexed.indexed_route_maps =
        core::compute_router_indexes(file_->pools, true, {}).indexed_route_maps;
    indexed_ = new Served(serve(indexed));

    // Every thread of the quote pool busy, the last quote posted long ago.
    core::Router occupied = router;
    // New shared pointers are assigned to the copy's members, so the main router's counters are
    // left unchanged.
    occupied.running_quote_count = std::make_shared<std::atomic<std::uint64_t>>(1);
    occupied.last_quote_unix_timestamp = std::make_shared<std::atomic<std::uint64_t>>(0);
    occupied_ = new Served(serve(occupied));

    core::Router no_blockhash = router;
    // The provider is copied and its map is replaced with an empty one, so this server has no
    // blockhash while the original provider keeps both of its entries.
    auto provider = std::make_shared<core::BlockhashProvider>(*router.blockhash_provider);
    provider->map = std::make_shared<core::SlotToBlockhashAndBlockHeight>();
    no_blockhash.blockhash_provider = provider;
    no_blockhash_ = new Served(serve(no_blockhash));
  }

  static void TearDownTestSuite() {
    // The servers are deleted before the market file they were built from.
    for (Served* s : {main_, indexed_, occupied_, no_blockhash_}) delete s;
    delete file_;
  }

  static inline kestrom::testing::MarketFileRouter* file_ = nullptr;
  static inline solana::Pubkey with_table_, without_table_;
  static inline Served* main_ = nullptr;
  static inline Served* indexed_ = nullptr;
  static inline Served* occupied_ = nullptr;
  static inline Served* no_blockhash_ = nullptr;
};

TEST_F(ApiServerTest, AnswersOutsideTheTableThroughTheLayers) {
  // A path outside the table still passes through the CORS layer, so its empty 404 carries the
  // CORS headers.
  const CurlResult missing = main_->get("/no-such-path");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(header_value(missing.headers, "access-control-allow-origin"), "*");
  EXPECT_EQ(header_value(missing.headers, "access-control-expose-headers"), "*");
  EXPECT_EQ(header_value(missing.headers, "vary"),
            "origin, access-control-request-method, access-control-request-headers");

  // A path of the table asked with a method it lacks gives 405, and HEAD is listed next to GET.
  const CurlResult wrong = main_->get("/health", "-X POST");
  EXPECT_EQ(wrong.status, 405u);
  EXPECT_EQ(header_value(wrong.headers, "allow"), "GET,HEAD");

  // HEAD: the GET answer's status and headers, no body.
  const CurlResult get = main_->get("/health");
  const CurlResult head = main_->get("/health", "-I");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.body, "");
  // HEAD's content-length must equal the length of the body that GET returns for the same path.
  EXPECT_EQ(header_value(head.headers, "content-length"), std::to_string(get.body.size()));
  EXPECT_EQ(header_value(head.headers, "content-type"), "application/json");

  // A preflight on a path of the table and on one outside it.
  for (const char* path : {"/markets", "/swap", "/no-such-path"}) {
    const CurlResult preflight = main_->get(
        path,
        "-X OPTIONS -H 'Origin: https://example.org' -H 'Access-Control-Request-Method: POST'");
    EXPECT_EQ(preflight.status, 200u) << path;
    EXPECT_EQ(preflight.body, "") << path;
    EXPECT_EQ(header_value(preflight.headers, "access-control-allow-origin"), "*") << path;
    EXPECT_EQ(header_value(preflight.headers, "access-control-allow-methods"), "*") << path;
    EXPECT_EQ(header_value(preflight.headers, "access-control-allow-headers"), "*") << path;
    EXPECT_EQ(header_value(preflight.headers, "access-control-max-age"), "86400") << path;
  }

  // The switched routes are absent while their switches are off.
  EXPECT_EQ(main_->get("/quote-and-simulate").status, 404u);
  // The servers of this suite are started with every switch off.
  EXPECT_EQ(main_->get("/diagnostic", "-X POST").status, 404u);
  EXPECT_EQ(main_->get("/add-market", "-X POST").status, 404u);
}

TEST_F(ApiServerTest, VersionOverHttp1AndH2c) {
  const std::string body = R"({"commitHash":")" + COMMIT + R"("})";
  const CurlResult h1 = main_->get("/version");
  EXPECT_EQ(h1.status, 200u);
  EXPECT_EQ(h1.body, body);
  EXPECT_THAT(h1.headers, HasSubstr("HTTP/1.1 200"));
  // Prior knowledge makes curl speak HTTP/2 from the first byte, without an upgrade, so this
  // checks the h2c path.
  const CurlResult h2 = main_->get("/version", "--http2-prior-knowledge");
  EXPECT_EQ(h2.status, 200u);
  EXPECT_EQ(h2.body, body);
  EXPECT_THAT(h2.headers, HasSubstr("HTTP/2 200"));
  EXPECT_EQ(header_value(h2.headers, "access-control-allow-origin"), "*");
}

TEST_F(ApiServerTest, HealthInItsThreeStates) {
  const CurlResult healthy = main_->get("/health");
  ASSERT_EQ(healthy.status, 200u) << healthy.body;
  const json::Value health = parse_body(healthy);
  const json::Value& latest = *health.find("latestBlockhashWithMetadata");
  EXPECT_EQ(latest.find("blockhash")->string(), NodeDouble::derived_blockhash(1050));
  // The newest cached blockhash, at slot 1050, is expected to report 1200 as its last valid block
  // height.
  EXPECT_EQ(latest.find("lastValidBlockHeight")->number().u64(), 1200u);
  // The bound only checks that the value is in milliseconds since the epoch and not in seconds.
  EXPECT_GT(latest.find("fetchedAt")->number().u64(), 1'600'000'000'000u);  // milliseconds
  std::vector<std::uint64_t> slots;
  for (const json::Value& slot : health.find("geyserSlots")->elements()) {
    slots.push_back(slot.number().u64());
  }
  EXPECT_EQ(slots, (std::vector<std::uint64_t>{1048, 0, 0, 0, 0, 0}));
  EXPECT_EQ(health.find("contextSlot")->number().u64(), 1049u);

  const CurlResult occupied = occupied_->get("/health");
  EXPECT_EQ(occupied.status, 500u);
  EXPECT_EQ(occupied.body, R"({"error":"Thread pool is fully occupied"})");

  // This error is checked over HTTP/2 to cover the failure path on h2c as well.
  const CurlResult empty = no_blockhash_->get("/health", "--http2-prior-knowledge");
  EXPECT_EQ(empty.status, 500u);
  EXPECT_EQ(empty.body, R"({"error":"Missing latest blockhash"})");
}

TEST_F(ApiServerTest, BlockhashBySlotsToExpiry) {
  // The route answers the blockhash as an array of bytes, so the base58 text is parsed and printed
  // in the same form.
  const auto bytes_of = [](const std::string& base58) {
    const core::Blockhash hash = core::parse_blockhash(base58).value();
    return fmt::format("[{}]", fmt::join(hash, ","));
  };
  const std::string newest = bytes_of(NodeDouble::derived_blockhash(1050));
  const std::string older = bytes_of(NodeDouble::derived_blockhash(1000));
  struct Case {
    std::string query;
    unsigned status;
    std::string body_start;  // the answer's body starts with this
  };
  // An empty query picks the newest blockhash; 118 gives 1050 + 118 - 118 = 1050, still the
  // newest; 119 gives 1051, past the newest cached slot, hence 500; 256 and abc are refused while
  // the query is parsed, before the handler runs.
  const std::vector<Case> cases = {
      {"", 200, R"({"blockhash":)" + newest},
      {"?slotsToExpiry=118", 200, R"({"blockhash":)" + newest},
      // Newest 1050 + 60 - 118 = 992: the first cached slot at or after it is 1000.
      {"?slotsToExpiry=60", 200, R"({"blockhash":)" + older},
      {"?slotsToExpiry=119", 500, R"({"error":"Slots to expiry is too large"})"},
      {"?slotsToExpiry=256", 400, "Failed to deserialize query string: "},
      {"?slotsToExpiry=abc", 400, "Failed to deserialize query string: "},
  };
  for (const Case& c : cases) {
    const CurlResult answer = main_->get("/blockhash" + c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_THAT(answer.body, ::testing::StartsWith(c.body_start)) << c.query;
    // Refusals made during query parsing are answered as plain text, not JSON.
    if (c.status == 400) {
      EXPECT_EQ(header_value(answer.headers, "content-type"), "text/plain; charset=utf-8");
    }
  }
  const json::Value newest_answer = parse_body(main_->get("/blockhash"));
  EXPECT_EQ(newest_answer.find("lastValidBlockHeight")->number().u64(), 1200u);
  // Here `fetchedAt` is an object holding `secs_since_epoch`, unlike the millisecond number that
  // /health returns.
  EXPECT_NE(newest_answer.find("fetchedAt")->find("secs_since_epoch"), nullptr);
  EXPECT_EQ(no_blockhash_->get("/blockhash").body, R"({"error":"Missing latest blockhash"})");
}

TEST_F(ApiServerTest, MarketsAndTokensListTheRouter) {
  std::vector<std::string> pools, mints;
  std::set<std::string> mint_set;
  for (const amm::SharedAmm& pool : file_->pools) {
    pools.push_back(pool->key().to_base58());
    // A set collects the mints because pools share mints, and /tokens is expected to list each
    // mint once.
    for (const solana::Pubkey& mint : pool->get_reserve_mints()) mint_set.insert(mint.to_base58());
  }
  mints.assign(mint_set.begin(), mint_set.end());
  EXPECT_THAT(strings_of(parse_body(main_->get("/markets"))), UnorderedElementsAreArray(pools));
  EXPECT_THAT(strings_of(parse_body(main_->get("/tokens"))), UnorderedElementsAreArray(mints));

  const json::Value labels = parse_body(main_->get("/program-id-to-label"));
  // Only the number of labels is compared, not their values.
  EXPECT_EQ(labels.members().size(), file_->router.program_id_to_label.size());
}

TEST_F(ApiServerTest, MarketFoundMissingAndWithoutAddress) {
  const amm::SharedAmm& pool = file_->pools.front();
  const core::AmmMetadata metadata =
      file_->router.amm_key_to_amm_metadata_map->get(pool->key()).value();
  std::string mints;
  for (const solana::Pubkey& mint : pool->get_reserve_mints()) {
    // Builds the quoted, comma-separated mint list exactly as the answer prints it.
    mints += (mints.empty() ? "\"" : ",\"") + mint.to_base58() + "\"";
  }
  const CurlResult found = main_->get("/market?address=" + with_table_.to_base58());
  EXPECT_EQ(found.status, 200u);
  // The full body is compared as text, so the order of the members and the string form of
  // `accountsLen` both matter.
  EXPECT_EQ(found.body, fmt::format(R"({{"label":"{}","programId":"{}","mints":[{}],)"
                                    R"("routingGroup":"Simple","addressLookupTableAddress":"{}",)"
                                    R"("accountsLen":"{}"}})",
                                    pool->label(), pool->program_id().to_base58(), mints,
                                    LOOKUP_TABLE.to_base58(), metadata.swap_accounts_len));

  const json::Value no_table =
      parse_body(main_->get("/market?address=" + without_table_.to_base58()));
  // A pool without an entry in the table cache answers null for the address instead of leaving the
  // member out.
  EXPECT_TRUE(no_table.find("addressLookupTableAddress")->is_null());
  EXPECT_EQ(no_table.find("label")->string(), file_->pools.back()->label());
  EXPECT_EQ(no_table.find("routingGroup")->string(), "Simple");

  const std::string unknown = LOOKUP_TABLE.to_base58();
  // A key that parses but names no market gives 400 with an error code, whereas a missing or
  // unparseable address gives 500.
  const CurlResult missing = main_->get("/market?address=" + unknown);
  EXPECT_EQ(missing.status, 400u);
  EXPECT_EQ(missing.body,
            R"({"error":"Market )" + unknown + R"( not found","errorCode":"MARKET_NOT_FOUND"})");

  const CurlResult no_address = main_->get("/market");
  EXPECT_EQ(no_address.status, 500u);
  EXPECT_EQ(no_address.body, R"({"error":"Missing query parameter address"})");
  const CurlResult bad = main_->get("/market?address=not-a-key");
  EXPECT_EQ(bad.status, 500u);
  EXPECT_THAT(bad.body, HasSubstr("Query parameter address cannot be parsed: "));
}

TEST_F(ApiServerTest, TokenTradability) {
  const std::string traded = file_->pools.front()->get_reserve_mints().front().to_base58();
  EXPECT_EQ(main_->get("/token?address=" + traded).body, R"({"tradable":true})");
  // An untraded key is still answered 200, with `tradable` set to false.
  const CurlResult other = main_->get("/token?address=" + LOOKUP_TABLE.to_base58());
  EXPECT_EQ(other.status, 200u);
  EXPECT_EQ(other.body, R"({"tradable":false})");
  EXPECT_EQ(main_->get("/token").body, R"({"error":"Missing query parameter address"})");
}

TEST_F(ApiServerTest, IndexedRouteMapDisabledAndEnabled) {
  const CurlResult disabled = main_->get("/indexed-route-map");
  EXPECT_EQ(disabled.status, 400u);
  EXPECT_EQ(disabled.body,
            R"({"error":"Indexed route maps are disabled","errorCode":"NOT_SUPPORTED"})");

  const CurlResult enabled = indexed_->get("/indexed-route-map");
  EXPECT_EQ(enabled.status, 200u);
  // The cache header is sent only on the enabled answer and is checked again on the HTTP/2 request
  // below.
  EXPECT_EQ(header_value(enabled.headers, "cache-control"), "max-age=300");
  const json::Value map = parse_body(enabled);
  // The index's mint keys must be exactly the mints listed by /tokens.
  EXPECT_THAT(strings_of(*map.find("mintKeys")),
              UnorderedElementsAreArray(strings_of(parse_body(main_->get("/tokens")))));
  EXPECT_FALSE(map.find("indexedRouteMap")->members().empty());
  const CurlResult direct =
      indexed_->get("/indexed-route-map?onlyDirectRoutes=true", "--http2-prior-knowledge");
  EXPECT_EQ(direct.status, 200u);
  EXPECT_EQ(header_value(direct.headers, "cache-control"), "max-age=300");
}

TEST_F(ApiServerTest, FailedAnswersAreLoggedAsResponseFailed) {
  // The capture keeps this crate's lines down to debug level, so the per-request lines are seen as
  // well.
  log::LogCapture capture("kestrom_swap_api=debug");
  EXPECT_EQ(occupied_->get("/health").status, 500u);
  EXPECT_EQ(main_->get("/health").status, 200u);
  std::vector<log::CapturedLine> failures;
  for (const log::CapturedLine& line : capture.lines("kestrom_swap_api")) {
    if (line.level == log::Level::Error) failures.push_back(line);
  }
  // Only the 500 answer produces an error line; the 200 answer from the same route produces none.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "response failed");
  EXPECT_EQ(failures[0].field("classification"), "Status code: 500");
  EXPECT_TRUE(failures[0].field("latency_ms"));
  EXPECT_THAT(capture.messages("kestrom_swap_api"), Contains("finished processing request"));
}

// An RPC failure that reaches a caller names the node without its URL's path and query, which
// often carry an access key.
TEST(ApiErrorText, AnRpcFailureNeverShowsTheUrlPathOrQuery) {
  auto node = NodeDouble::start().value();
  // The URL gets a path and an `api-key` query appended, and the asserts below check that neither
  // shows up anywhere.
  const std::string url = node->url() + "/v1/secret-path?api-key=hunter2";
  auto client = solana::rpc::RpcClient::new_http(url);
  // One fault answers with an HTTP 503 status and the other drops the connection; both must hide
  // the URL in the same way.
  for (const NodeFault& fault : {NodeFault::http_error(503), NodeFault::drop()}) {
    node->clear_faults();
    node->inject_fault("", fault, 0);
    auto slot = kestrom::testing::run_awaitable(
        client->get_slot_with_commitment(solana::rpc::Commitment::Confirmed));
    ASSERT_FALSE(slot);
    // The error itself names the node by its redacted URL; with context added, only the
    // context's text is answered.
    const HttpAnswer direct = app_error_into_response(slot.error());
    // The direct error names the node by its URL with `/...` in place of the path and query.
    EXPECT_THAT(direct.body, HasSubstr(node->url() + "/..."));
    const HttpAnswer wrapped =
        app_error_into_response(slot.error().context("Failed to get the slot"));
    EXPECT_EQ(wrapped.body, R"({"error":"Failed to get the slot"})");
    for (const HttpAnswer& answer : {direct, wrapped}) {
      EXPECT_EQ(answer.status, 500u);
      EXPECT_THAT(answer.body, Not(HasSubstr("secret-path"))) << answer.body;
      EXPECT_THAT(answer.body, Not(HasSubstr("hunter2"))) << answer.body;
    }
    // The full message, with every cause, must not contain the key either.
    EXPECT_THAT(slot.error().full_message(), Not(HasSubstr("hunter2")));
  }
}

}  // namespace
}  // namespace kestrom::api
