#include "core/market_data/orvane_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "protos/orvane.grpc.pb.h"

namespace kestrom::core {
namespace {

using namespace std::chrono_literals;

TEST(OrvaneEndpoint, FromUrl) {
  const struct {
    const char* url;
    const char* target;  // null: refused
    bool secure = false;
  } cases[] = {
      {"http://127.0.0.1:50051", "dns:///127.0.0.1:50051"},
      {"http://markets.internal", "dns:///markets.internal:80"},
      {"https://markets.internal", "dns:///markets.internal:443", true},
      {"HTTPS://markets.internal:8443/ignored/path?x=1", "dns:///markets.internal:8443", true},
      {"http://[::1]:7", "dns:///[::1]:7"},
      {"http://user:secret@markets.internal:5", "dns:///markets.internal:5"},
      {"", nullptr},
      {"markets.internal:5", nullptr},
      {"grpc://markets.internal:5", nullptr},
      {"unix:///tmp/socket", nullptr},
      {"http://", nullptr},
      {"http:// spaced", nullptr},
  };
  for (const auto& c : cases) {
    const auto endpoint = orvane_endpoint_from_url(c.url);
    if (!c.target) {
      ASSERT_FALSE(endpoint) << c.url;
      EXPECT_TRUE(endpoint.error().message().starts_with("invalid service URL")) << c.url;
      continue;
    }
    ASSERT_TRUE(endpoint) << c.url << ": " << endpoint.error().message();
    EXPECT_EQ(endpoint->target, c.target) << c.url;
    EXPECT_EQ(endpoint->secure, c.secure) << c.url;
  }
}

TEST(OrvaneChannel, StatusText) {
  EXPECT_EQ(format_status(grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded")),
            "DEADLINE_EXCEEDED: Deadline Exceeded");
  EXPECT_EQ(format_status(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "")),
            "UNAUTHENTICATED: ");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets SSL_CERT_FILE while it lives.
class TrustedRoots {
 public:
  explicit TrustedRoots(const std::string& path) {
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    ::setenv("SSL_CERT_FILE", path.c_str(), 1);
  }
  ~TrustedRoots() {
    if (old_) {
      ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }

 private:
  std::optional<std::string> old_;
};

class AnswersEveryPoll final : public orvane::MarketService::Service {
  grpc::Status GetMarkets(grpc::ServerContext*, const orvane::GetMarketsRequest*,
                          orvane::GetMarketsResponse* response) override {
    response->add_markets()->set_routing_group(3);
    return grpc::Status::OK;
  }
};

// A secure address speaks TLS and trusts the roots the system names.
TEST(OrvaneChannel, TlsWithTheSystemsTrustedRoots) {
  const std::string dir = KESTROM_TESTDATA_DIR "/market_data/";
  grpc::SslServerCredentialsOptions tls;
  tls.pem_key_cert_pairs.push_back(
      {read_file(dir + "service_key.pem"), read_file(dir + "service_cert.pem")});
  AnswersEveryPoll service;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port);
  builder.RegisterService(&service);
  const auto server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  const auto url = fmt::format("https://127.0.0.1:{}", port);
  const OrvaneChannelLimits limits{10s, 10s};

  {
    TrustedRoots roots(dir + "service_cert.pem");
    const auto channel = connect_orvane(url, limits);
    ASSERT_TRUE(channel) << channel.error().message();
    const auto stub = orvane::MarketService::NewStub(*channel);
    grpc::ClientContext context;
    orvane::GetMarketsResponse reply;
    ASSERT_TRUE(stub->GetMarkets(&context, orvane::GetMarketsRequest(), &reply).ok());
    ASSERT_EQ(reply.markets_size(), 1);
    EXPECT_EQ(reply.markets(0).routing_group(), 3);
  }
  {
    TrustedRoots roots(dir + "unrelated_cert.pem");
    const auto channel = connect_orvane(url, limits);
    ASSERT_FALSE(channel);
    EXPECT_EQ(channel.error().message(), "transport error: connection failed");
  }
  {
    TrustedRoots roots(dir + "missing.pem");
    const auto channel = connect_orvane(url, limits);
    ASSERT_FALSE(channel);
    EXPECT_EQ(
        channel.error().message(),
        "TLS set-up error: cannot read the trusted root certificates at " + dir + "missing.pem");
  }
  // A plain connection to the TLS service does not come up either.
  EXPECT_FALSE(connect_orvane(fmt::format("http://127.0.0.1:{}", port), limits));
  server->Shutdown();
}

}  // namespace
}  // namespace kestrom::core
