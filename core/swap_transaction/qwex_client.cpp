#include "core/swap_transaction/qwex_client.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "base/log.h"
#include "core/swap_transaction/qwex_channel.h"
#include "protos/qwex.grpc.pb.h"

namespace kestrom::core {

std::optional<qwex::GetSlippageResponse> qwex_get_slippage(
    const std::optional<std::string>& qwex_url, const solana::Pubkey& input_mint,
    const solana::Pubkey& output_mint, std::chrono::milliseconds deadline) {
  if (!qwex_url) return std::nullopt;
  // The connection wait and the call share one deadline.
  const auto end = std::chrono::system_clock::now() + deadline;
  auto channel = connect_qwex(*qwex_url, deadline);
  if (!channel) return std::nullopt;
  const auto stub = qwex::RealtimeSlippageEstimatorService::NewStub(*channel);

  qwex::GetSlippageRequest request;
  request.set_input_mint(input_mint.to_base58());
  request.set_output_mint(output_mint.to_base58());
  grpc::ClientContext context;
  context.set_deadline(end);
  qwex::GetSlippageResponse answer;
  const grpc::Status status = stub->GetSlippage(&context, request, &answer);
  if (!status.ok()) {
    KLOG_ERROR(QWEX_CLIENT_LOG_TARGET, "Cannot fetch slippage from QWEX: {}",
               describe_status(status));
    return std::nullopt;
  }
  return answer;
}

}  // namespace kestrom::core
