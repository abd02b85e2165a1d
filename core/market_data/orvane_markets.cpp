/*
 * Fetches the whole market list from the market-data service in one blocking gRPC call. It opens a
 * channel with the given limits, calls GetMarkets with a deadline, and converts each returned
 * market in reply order. A failed connection or a non-OK status fails the whole fetch. A market
 * that does not convert is only logged and skipped.
 */
#include "core/market_data/orvane_markets.h"

#include <chrono>
#include <utility>

#include <grpcpp/client_context.h>

#include "base/duration_text.h"
#include "base/log.h"
#include "core/market_data/conversions.h"
#include "core/market_data/orvane_channel.h"
#include "core/market_data/orvane_client.h"
#include "protos/orvane.grpc.pb.h"

namespace kestrom::core {

Result<OrvaneMarkets> fetch_markets_from_orvane(std::string_view url,
                                                const OrvaneChannelLimits& limits) {
  constexpr std::string_view TARGET = ORVANE_CLIENT_LOG_TARGET;
  KLOG_INFO(TARGET, "Fetching markets from orvane server...");
  const auto started = std::chrono::steady_clock::now();

  auto channel = connect_orvane(url, limits);
  if (!channel) return fail(std::move(channel).error().context("Could not connect to orvane"));
  auto stub = orvane::MarketService::NewStub(*channel);
  grpc::ClientContext context;
  // The deadline is set after the channel is made, so the time spent connecting does not count
  // against request_timeout.
  context.set_deadline(std::chrono::system_clock::now() + limits.request_timeout);
  orvane::GetMarketsResponse reply;
  const grpc::Status status = stub->GetMarkets(&context, orvane::GetMarketsRequest(), &reply);
  if (!status.ok()) return fail("Failed to get markets from orvane: " + format_status(status));

  OrvaneMarkets out;
  // This reads the reply before the loop below moves its markets out. It covers every market,
  // including any that later fail to convert.
  out.latest_routing_updated_at = latest_routing_update(reply);
  out.markets.reserve(reply.markets_size());
  // The mutable list lets each message be passed on with std::move. After this loop the reply's
  // markets must not be read again.
  for (auto& message : *reply.mutable_markets()) {
    auto market = cache_market_from_proto(std::move(message));
    if (!market) {
      KLOG_ERROR(TARGET, "Could not convert market: {}", market.error().full_message());
      continue;
    }
    out.markets.push_back(*std::move(market));
  }
  KLOG_INFO(TARGET, "Fetched {} markets from orvane server in {}", out.markets.size(),
            duration_text(std::chrono::steady_clock::now() - started));
  return out;
}

}  // namespace kestrom::core
