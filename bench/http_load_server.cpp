// A server for the HTTP load benchmark (bench/http_load.sh): the API's route table with fixed
// GET /version and GET /health answers, served over HTTP/1.1 and h2c on one port by 8 threads.
// Prints the port, then serves until stdin closes.

#include <cstdio>
#include <iostream>
#include <string>

#include "swap-api/server/http_server.h"
#include "swap-api/server/status_handlers.h"

int main() {
  using namespace kestrom::api;
  auto table = std::make_shared<RouteTable>();
  table->add(RouteTable::Method::Get, "/version", [](const HttpRequest&) {
    return get_version("0000000000000000000000000000000000000000");
  });
  table->add(RouteTable::Method::Get, "/health", [](const HttpRequest&) {
    return HttpAnswer{
        200,
        std::string(JSON_CONTENT_TYPE),
        {},
        R"({"latestBlockhashWithMetadata":{"blockhash":"11111111111111111111111111111111","lastValidBlockHeight":1,"fetchedAt":0},"geyserSlots":[],"contextSlot":0})"};
  });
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
