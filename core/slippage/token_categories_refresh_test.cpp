/*
 * Tests one fetch cycle and the refresh task against a local DocumentServer, which serves the two
 * documents at their paths and records each requested path in order. The fetch tests run a single
 * fetch_token_categories call to completion on a fresh io_context. The refresh tests drive the
 * endless task with StillClock, which answers every wait at once and stops the loop after a set
 * number of waits. Each wait follows a cycle, so that number equals the cycles run, which the
 * tests check through request counts, the picker's state and captured log lines.
 */
#include "core/slippage/token_categories_refresh.h"

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "core/testing/document_server.h"

namespace kestrom::core {
namespace {

namespace asio = boost::asio;
using testing::DocumentServer;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// One categorised mint in "stable" and an empty "bluechip"; SLIPPAGE gives only "stable" a range,
// so "bluechip" falls back to the default range.
const std::string CATEGORIES = R"({
    "categories": [
        {"name": "stable", "mints": ["EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"]},
        {"name": "bluechip", "mints": []}
    ],
    "excluded_from_intermediate_hop_mints": []
})";
const std::string SLIPPAGE =
    R"({"slippage_base_tolerance": [{"name": "stable", "range": {"min": 5, "max": 80}}]})";

// Runs one coroutine on its own io_context. The completion handler stores the result, and run()
// returns once no work is left, so the task must finish without outside events.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T value) { out = std::move(value); });
  io.run();
  return *std::move(out);
}

Result<TokenCategories> fetch(const DocumentServer& server) {
  return run(fetch_token_categories({.base_url = server.base_url()}));
}

std::vector<std::string> names_of(const std::vector<CategorySlippageRange>& ranges) {
  std::vector<std::string> names;
  for (const auto& r : ranges) names.push_back(r.name);
  return names;
}

TEST(FetchTokenCategories, ReadsBothDocuments) {
  DocumentServer server;
  server.set("/token_categories.json", {.body = CATEGORIES});
  server.set("/slippage_config.json", {.body = SLIPPAGE});
  const auto fetched = fetch(server);
  ASSERT_TRUE(fetched) << fetched.error().message();
  ASSERT_EQ(fetched->categories.size(), 2u);
  EXPECT_EQ(fetched->categories[0].range, (Range{5, 80}));
  EXPECT_EQ(fetched->categories[1].range, DEFAULT_SLIPPAGE_RANGE);
  // One cycle reads the category document first and the slippage document second.
  EXPECT_THAT(server.requested(), ElementsAre("/token_categories.json", "/slippage_config.json"));
}

TEST(FetchTokenCategories, FailsOnAStatusOrABadDocument) {
  struct Case {
    DocumentServer::Document categories, slippage;
    std::string error;
    std::size_t requests;
  };
  // Each case pairs the two served documents with the expected message and request count. Status
  // 599 has no standard reason phrase, so the expected text carries a placeholder for it. A count
  // of 1 shows the cycle stopping after a failed category document, before asking for the slippage
  // one.
  const Case cases[] = {
      {{.status = 404, .body = "gone"},
       {.body = SLIPPAGE},
       "Token category HTTP request failed: 404 Not Found",
       1},
      {{.body = CATEGORIES},
       {.status = 500, .body = SLIPPAGE},
       "Slippage config HTTP request failed: 500 Internal Server Error",
       2},
      {{.body = CATEGORIES},
       {.status = 599, .body = SLIPPAGE},
       "Slippage config HTTP request failed: 599 <unknown status code>",
       2},
      {{.body = "{"},
       {.body = SLIPPAGE},
       "Token categories deserialization error EOF while parsing an object at line 1 column 1",
       1},
      {{.body = CATEGORIES},
       {.body = "[]"},
       "Slippage config deserialization error invalid length 0, expected struct SlippageConfig "
       "with 1 element at line 1 column 2",
       2},
  };
  for (const Case& c : cases) {
    // A fresh server per case, so requested() counts only this case's requests.
    DocumentServer server;
    server.set("/token_categories.json", c.categories);
    server.set("/slippage_config.json", c.slippage);
    const auto fetched = fetch(server);
    EXPECT_EQ(fetched ? "<ok>" : fetched.error().message(), c.error);
    EXPECT_EQ(server.requested().size(), c.requests) << c.error;
  }
}

TEST(FetchTokenCategories, ReadsTheBodyInItsCharset) {
  DocumentServer server;
  // "caf\xE9" is "café" in Latin-1.
  server.set("/token_categories.json",
             {.content_type = "application/json; charset=ISO-8859-1",
              .body = R"({"categories": [{"name": "caf)"
                      "\xE9"
                      R"(", "mints": []}], "excluded_from_intermediate_hop_mints": []})"});
  server.set("/slippage_config.json", {.body = SLIPPAGE});
  const auto fetched = fetch(server);
  ASSERT_TRUE(fetched) << fetched.error().message();
  // The Latin-1 byte was re-encoded as UTF-8 before the JSON was read.
  EXPECT_EQ(fetched->categories[0].name, "caf\xC3\xA9");

  // The charset parameter is also read when its value is quoted.
  EXPECT_EQ(decode_body_text("\x80\xE9", "text/plain; charset=\"windows-1252\""),
            "\xE2\x82\xAC\xC3\xA9");
  // With no content type the body is taken as UTF-8; the lone invalid byte becomes the three UTF-8
  // bytes of U+FFFD.
  EXPECT_EQ(decode_body_text("a\xE9", ""), "a\xEF\xBF\xBD");
  EXPECT_EQ(decode_body_text("a\xC3\xA9", "application/json; charset=utf-8"), "a\xC3\xA9");
  // An unknown charset falls back to UTF-8, which leaves valid bytes as they are.
  EXPECT_EQ(decode_body_text("a\xC3\xA9", "application/json; charset=unknown"), "a\xC3\xA9");
}

TEST(FetchTokenCategories, NoAddressMeansNoTraffic) {
  const auto fetched = run(fetch_token_categories({.base_url = ""}));
  EXPECT_FALSE(fetched);
  // Default settings take TOKEN_CATEGORY_DOCUMENTS_BASE_URL, which is empty, so the default call
  // fails too.
  EXPECT_FALSE(run(fetch_token_categories()));
}

// A clock that stands still: every wait returns at once and is recorded, until `waits` of them,
// when the test's loop is stopped.
struct StillClock {
  // A fixed instant one hour past the clock's epoch. now() always returns it, so every due time is
  // an exact multiple of 300 s from it.
  std::chrono::steady_clock::time_point start{std::chrono::hours(1)};
  std::vector<std::chrono::steady_clock::time_point> waits{};
  std::size_t stop_after = 3;

  RefreshClock clock(asio::io_context& io) {
    return RefreshClock{
        .now = [this] { return start; },
        .sleep_until = [this,
                        &io](std::chrono::steady_clock::time_point at) -> asio::awaitable<void> {
          waits.push_back(at);
          // On the last wait, io.stop() makes io.run() return, and parking on a 24 h timer keeps
          // the task from starting another cycle.
          if (waits.size() == stop_after) {
            io.stop();
            asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
            co_await never.async_wait(asio::use_awaitable);
          }
        }};
  }
};

TEST(TokenCategoriesRefreshTask, RunsTwiceAtOnceThenEveryInterval) {
  DocumentServer server;
  server.set("/token_categories.json", {.body = CATEGORIES});
  server.set("/slippage_config.json", {.body = SLIPPAGE});
  auto picker = std::make_shared<DynamicSlippageRangePicker>(TokenCategories{});

  log::LogCapture capture;
  asio::io_context io;
  StillClock still;
  asio::co_spawn(
      io, token_categories_refresh_task(picker, {.base_url = server.base_url()}, still.clock(io)),
      asio::detached);
  io.run();

  // The first wait is for start itself, the first tick, so the second cycle followed the first
  // with no delay; the third wait stopped the loop before a fourth cycle.
  EXPECT_THAT(still.waits, ElementsAre(still.start, still.start + 300s, still.start + 600s));
  EXPECT_EQ(server.requested().size(), 6u);  // three cycles of two documents
  EXPECT_THAT(names_of(picker->slippage_ranges.try_read().value()->ranges),
              ElementsAre("stable", "bluechip"));
  // The served categories hold one mint between them.
  EXPECT_EQ(picker->intermediate_tokens.try_read().value()->intermediate_tokens.size(), 1u);
  // Three successful hand-offs to the picker give six Info lines from it.
  EXPECT_EQ(capture.messages(DYNAMIC_SLIPPAGE_RANGE_PICKER_LOG_TARGET, log::Level::Info).size(),
            6u);
}

TEST(TokenCategoriesRefreshTask, AFailedCycleKeepsTheCurrentCategories) {
  DocumentServer server;
  server.set("/token_categories.json", {.body = CATEGORIES});
  server.set("/slippage_config.json", {.status = 500, .body = SLIPPAGE});
  TokenCategories current;
  current.categories = {{.name = "lst", .mints = {}, .range = {50, 300}}};
  auto picker = std::make_shared<DynamicSlippageRangePicker>(current);

  log::LogCapture capture;
  asio::io_context io;
  // Two waits, so two cycles; each fetches the category document and then gets a 500 for the
  // slippage one, which makes four requests.
  StillClock still{.stop_after = 2};
  asio::co_spawn(
      io, token_categories_refresh_task(picker, {.base_url = server.base_url()}, still.clock(io)),
      asio::detached);
  io.run();

  EXPECT_EQ(server.requested().size(), 4u);
  const auto ranges = picker->slippage_ranges.try_read().value()->ranges;
  // The failed cycles left the picker with the categories it was built with.
  EXPECT_EQ(ranges, (std::vector<CategorySlippageRange>{{"lst", {50, 300}}}));
  // Only the bodies, at debug level, before they are read.
  EXPECT_THAT(capture.messages(TOKEN_CATEGORIES_LOG_TARGET, log::Level::Debug),
              ElementsAre("Deserialize token categories from: " + CATEGORIES,
                          "Deserialize token categories from: " + CATEGORIES));
  // The two debug lines are the only log output, so a failed cycle logs nothing of its own.
  EXPECT_EQ(capture.lines().size(), 2u);
}

}  // namespace
}  // namespace kestrom::core
