#pragma once
// Account fetching over JSON-RPC for everything that loads many accounts at once: the key list
// is cut into chunks of at most 100 keys, the chunks are fetched concurrently, each under an
// exponential back-off with its own limit, and the answers are merged. An account the node sent
// but whose data does not decode is reported for that key and left out; it fails nothing else.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/retry.h"
#include "core/batched_accounts.h"
#include "solana/account.h"
#include "solana/pubkey.h"
#include "solana/rpc/convert_rpc_error.h"
#include "solana/rpc/rpc_client.h"

namespace kestrom::common {

using solana::Account;
using solana::Pubkey;
using solana::rpc::RpcClient;

using solana::rpc::CLIENT_EXTENSION_LOG_TARGET;

// Keys per "getMultipleAccounts" request.
inline constexpr std::size_t MAX_MULTIPLE_ACCOUNTS = 100;
// The retry limit of one chunk when the caller gives none.
inline constexpr std::chrono::milliseconds DEFAULT_CHUNK_TIMEOUT{10'000};
// The pause after every batch when the caller gives none.
inline constexpr std::chrono::milliseconds DEFAULT_BATCH_PAUSE{500};

struct FetchedAccounts {
  // Only the keys that have an account; a key listed twice keeps the later answer.
  std::unordered_map<Pubkey, Account> accounts;
  // The largest context slot among the answers (0 when nothing was requested).
  std::uint64_t context_slot = 0;
  // Keys whose account came back but did not decode, with the reason (each also logged).
  std::vector<std::pair<Pubkey, Error>> undecodable;
};

// One chunk's answer: its context slot and each key of the chunk with its account, in key order.
struct ChunkAccounts {
  std::uint64_t context_slot = 0;
  std::vector<std::pair<Pubkey, solana::rpc::MaybeAccount>> accounts;
};

// One "getMultipleAccounts" for `chunk`, retried on every failure until `limit` has passed
// since the first attempt; then the last attempt's error.
boost::asio::awaitable<Result<solana::rpc::RpcResponse<std::vector<solana::rpc::MaybeAccount>>>>
fetch_chunk_with_retry(RpcClient& client, std::span<const Pubkey> chunk,
                       solana::rpc::RpcAccountInfoConfig config, std::chrono::nanoseconds limit,
                       RetryClock& clock);

// Fetches every chunk of `keys` at once. The first chunk to fail fails the join with its error
// and cancels the others; otherwise the chunk answers in chunk order, keys paired with accounts.
boost::asio::awaitable<Result<std::vector<ChunkAccounts>>> join_chunk_fetches(
    RpcClient& client, std::span<const Pubkey> keys, solana::rpc::RpcAccountInfoConfig config,
    std::chrono::nanoseconds limit, RetryClock& clock);

// The accounts of `keys` in "base64+zstd" at the client's commitment; 10 s of retries a chunk.
boost::asio::awaitable<Result<FetchedAccounts>> get_multiple_accounts_chunked(
    RpcClient& client, std::span<const Pubkey> keys, RetryClock& clock = RetryClock::real());

// The chunk answers with the caller's configuration (the client's commitment where it gives
// none); 10 s of retries a chunk.
boost::asio::awaitable<Result<std::vector<ChunkAccounts>>>
get_multiple_accounts_chunked_with_config(RpcClient& client, std::span<const Pubkey> keys,
                                          solana::rpc::RpcAccountInfoConfig config,
                                          RetryClock& clock = RetryClock::real());

// As get_multiple_accounts_chunked, with `timeout` (10 s when absent) as each chunk's retry limit.
boost::asio::awaitable<Result<FetchedAccounts>> get_multiple_accounts_chunked_with_timeout(
    RpcClient& client, std::span<const Pubkey> keys,
    std::optional<std::chrono::nanoseconds> timeout, RetryClock& clock = RetryClock::real());

// Batch after batch of `batch_size` keys (each fetched as with a time-out), sleeping `pause`
// (0.5 s when absent) after every batch, the last included. A failed batch fails the whole
// call. A batch size of 0 fails with "chunk size must be non-zero".
boost::asio::awaitable<Result<FetchedAccounts>> get_multiple_accounts_batched(
    RpcClient& client, std::span<const Pubkey> keys, std::size_t batch_size,
    std::optional<std::chrono::nanoseconds> pause, std::optional<std::chrono::nanoseconds> timeout,
    RetryClock& clock = RetryClock::real());

// One "getAccountInfo" in "base64+zstd" at the client's commitment, without retry. A missing
// account fails with "AccountNotFound: pubkey=<key>".
boost::asio::awaitable<Result<Account>> get_account(RpcClient& client, const Pubkey& key);

// Logs a failed RPC request's error at error level and yields the plain "RPC client error".
using solana::rpc::convert_rpc_error;

// The JSON reader's error for a public key given as malformed text: "Parse error: WrongSize" or
// "Parse error: Invalid".
Error to_parse_error(Pubkey::ParseError error);

// The engine's batched-fetch interface on an RPC client.
class RpcBatchedAccountFetcher final : public core::BatchedAccountFetcher {
 public:
  explicit RpcBatchedAccountFetcher(std::shared_ptr<RpcClient> client)
      : client_(std::move(client)) {}

  boost::asio::awaitable<Result<core::BatchedAccounts>> get_multiple_accounts_batched(
      std::vector<Pubkey> keys, std::size_t batch_size,
      std::optional<std::chrono::milliseconds> pause) override;

 private:
  std::shared_ptr<RpcClient> client_;
};

}  // namespace kestrom::common
