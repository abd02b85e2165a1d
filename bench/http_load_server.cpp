// A server for the HTTP load benchmark (bench/http_load.sh): the API's route table over a router
// built from the test market file (its accounts and blockhashes from a node double on loopback),
// with the request metrics recorded, served over HTTP/1.1 and h2c on one port by 8 threads.
// Prints the port, then serves until stdin closes.

#include <cstdio>
#include <iostream>
#include <string>

#include "core/testing/market_file_router.h"
#include "swap-api/app/api_route_table.h"
#include "swap-api/server/http_server.h"
#include "swap-api/server/metrics.h"

int main() {
  using namespace kestrom::api;
  auto file = kestrom::testing::market_file_router();
  if (!file || !file->refresh_blockhash()) {
    std::fprintf(stderr, "the market file router could not be built\n");
    return 1;
  }
  auto state = std::make_shared<ApiState>();
  state->router = file->router;
  state->commit_hash = "0000000000000000000000000000000000000000";
  auto table = api_route_table(state, false, false, false, std::make_shared<RequestMetrics>());
  auto server = HttpServer::start(table, "127.0.0.1", 0, 8);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
