#pragma once
// Test helper: the API route table over a router, served on 127.0.0.1 and asked with curl.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/router/router.h"
#include "json/parse.h"
#include "swap-api/app/api_route_table.h"
#include "swap-api/server/http_server.h"
#include "swap-api/server/testing/curl.h"

namespace kestrom::api::testing {

struct ServedApi {
  std::unique_ptr<HttpServer> server;
  std::string base;

  CurlResult get(std::string_view target) const {
    return run_curl("'" + base + std::string(target) + "'");
  }
  CurlResult post(std::string_view path, const std::string& body,
                  const std::string& content_type = "application/json") const {
    return run_curl("-X POST -H 'Content-Type: " + content_type + "' --data-binary '" + body +
                    "' '" + base + std::string(path) + "'");
  }
  // A JSON body of any size, with further curl arguments (headers).
  CurlResult post_json(std::string_view target, const std::string& body,
                       const std::string& extra_args = "") const {
    // One file per process and call: test processes run side by side.
    static std::atomic<unsigned> calls{0};
    const std::string path = ::testing::TempDir() + "served_api_body_" +
                             std::to_string(::getpid()) + "_" + std::to_string(calls++) + ".json";
    std::ofstream(path, std::ios::binary) << body;
    CurlResult result =
        run_curl("-X POST -H 'Content-Type: application/json' " + extra_args + " --data-binary @" +
                 path + " '" + base + std::string(target) + "'");
    std::remove(path.c_str());
    return result;
  }
};

// The route table over `router` with the given switches, on two serving threads.
inline ServedApi serve_api_with(core::Router router, bool expose_quote_and_simulate,
                                bool enable_diagnostic, bool enable_add_market) {
  auto state = std::make_shared<ApiState>();
  state->router = std::move(router);
  auto server = HttpServer::start(api_route_table(state, expose_quote_and_simulate,
                                                  enable_diagnostic, enable_add_market, nullptr),
                                  "127.0.0.1", 0, 2);
  EXPECT_TRUE(server) << server.error().message();
  if (!server) return {};
  ServedApi out{std::move(*server), {}};
  out.base = fmt::format("http://127.0.0.1:{}", out.server->port());
  return out;
}

// The route table over `router` on two serving threads; `enable_add_market` adds POST /add-market.
inline ServedApi serve_api(core::Router router, bool enable_add_market = false) {
  return serve_api_with(std::move(router), false, false, enable_add_market);
}

// The route table over `state` on `threads` serving threads, with GET /quote-and-simulate when
// asked; the state's port becomes the server's.
inline ServedApi serve_api_state(std::shared_ptr<ApiState> state,
                                 bool expose_quote_and_simulate = false, unsigned threads = 4) {
  auto server = HttpServer::bind("127.0.0.1", 0);
  EXPECT_TRUE(server) << server.error().message();
  if (!server) return {};
  ServedApi out{std::move(*server), {}};
  state->port = out.server->port();
  out.server->serve(api_route_table(state, expose_quote_and_simulate, false, false, nullptr),
                    threads);
  out.base = fmt::format("http://127.0.0.1:{}", out.server->port());
  return out;
}

// An answer's body as JSON. Looking a member up in a temporary body does not compile: the
// pointer found would outlive the body it points into.
class JsonBody : public json::Value {
 public:
  explicit JsonBody(json::Value value) : json::Value(std::move(value)) {}
  const json::Value* find(std::string_view key) const& { return json::Value::find(key); }
  const json::Value* find(std::string_view key) const&& = delete;
};

// The answer's body as JSON (null, with a failure, when it is not JSON).
inline JsonBody json_body_of(const CurlResult& result) {
  auto value = json::parse(result.body);
  EXPECT_TRUE(value) << result.body;
  return JsonBody(value ? std::move(*value) : json::Value());
}

}  // namespace kestrom::api::testing
