#pragma once
// An HTTP endpoint on loopback that keeps every request sent to its one POST route and answers
// each with the same answer: the peer of clients that push data (log collectors, error reports).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "swap-api/server/http_server.h"
#include "swap-api/server/route_table.h"

namespace kestrom::api::testing {

class RecordingEndpoint {
 public:
  RecordingEndpoint(std::string path, HttpAnswer answer) {
    auto table = std::make_shared<RouteTable>();
    table->set_layers(false);
    table->add(RouteTable::Method::Post, std::move(path),
               [this, answer = std::move(answer)](const HttpRequest& r) {
                 std::lock_guard lock(mutex_);
                 requests_.push_back(r);
                 return answer;
               });
    server_ = HttpServer::start(table, "127.0.0.1", 0, 1).value();
  }

  std::uint16_t port() const { return server_->port(); }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port()); }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace kestrom::api::testing
