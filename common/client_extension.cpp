/*
 * Fetches many accounts over JSON-RPC. join_chunk_fetches cuts the key list into slices of
 * MAX_MULTIPLE_ACCOUNTS, starts one retried fetch per slice, waits for all of them through
 * try_join_all, and pairs each slice's keys with the returned accounts by position. The chunked
 * entry points fold those chunk answers into one FetchedAccounts with the largest context slot.
 * The batched entry point does the same batch by batch and sleeps on the RetryClock after each
 * batch. get_account is a single read without retry, and RpcBatchedAccountFetcher adapts the
 * batched fetch to the engine's interface.
 */
#include "common/client_extension.h"

#include <algorithm>

#include "base/join.h"
#include "base/log.h"

namespace kestrom::common {

namespace asio = boost::asio;
using solana::rpc::MaybeAccount;
using solana::rpc::RpcAccountInfoConfig;
using solana::rpc::RpcResponse;

namespace {

using ChunkAnswer = RpcResponse<std::vector<MaybeAccount>>;

// Only the encoding is set; every other field keeps its default, which the tests show is sent as
// the client's commitment alone.
RpcAccountInfoConfig zstd_config() {
  RpcAccountInfoConfig config;
  config.encoding = "base64+zstd";
  return config;
}

// Merges chunk answers into `into`: existing accounts by key (later ones win), undecodable ones
// reported, the largest slot kept.
void fold(std::vector<ChunkAccounts>& chunks, FetchedAccounts& into) {
  // Chunks are folded in order, so a key that appears in two chunks ends up with the later chunk's
  // answer.
  for (ChunkAccounts& chunk : chunks) {
    // With no chunks the slot stays at the caller's starting value, 0 for a fresh FetchedAccounts.
    into.context_slot = std::max(into.context_slot, chunk.context_slot);
    for (auto& [key, maybe] : chunk.accounts) {
      // An empty MaybeAccount means the node has no account for that key; skipping it keeps
      // `accounts` limited to keys that exist.
      if (!maybe) continue;
      // A decode failure is logged and recorded for its key only; the fold goes on and the call
      // still succeeds.
      if (!maybe->has_value()) {
        KLOG_WARN(CLIENT_EXTENSION_LOG_TARGET, "Failed to decode account {}: {}", key,
                  maybe->error().message());
        into.undecodable.emplace_back(key, std::move(maybe->error()));
        continue;
      }
      // insert_or_assign lets a duplicate key's later answer replace the earlier one, where
      // emplace would keep the first.
      into.accounts.insert_or_assign(key, std::move(**maybe));
    }
  }
}

}  // namespace

asio::awaitable<Result<ChunkAnswer>> fetch_chunk_with_retry(RpcClient& client,
                                                            std::span<const Pubkey> chunk,
                                                            RpcAccountInfoConfig config,
                                                            std::chrono::nanoseconds limit,
                                                            RetryClock& clock) {
  // The lambda captures the coroutine's own parameters by reference; they live in the frame until
  // co_return, so every retry resends the same chunk and configuration.
  auto attempt = [&]() { return client.get_multiple_accounts_with_config(chunk, config); };
  Result<ChunkAnswer> answer =
      co_await retry_with_backoff<ChunkAnswer>(BackoffSettings::with_limit(limit), clock, attempt);
  co_return answer;
}

asio::awaitable<Result<std::vector<ChunkAccounts>>> join_chunk_fetches(
    RpcClient& client, std::span<const Pubkey> keys, RpcAccountInfoConfig config,
    std::chrono::nanoseconds limit, RetryClock& clock) {
  std::vector<ChunkAccounts> chunks;
  // An empty key list yields no chunks and sends no request.
  if (keys.empty()) co_return chunks;
  std::vector<asio::awaitable<Result<ChunkAnswer>>> fetches;
  // For example, 250 keys give slices starting at 0, 100 and 200, with sizes 100, 100 and 50.
  for (std::size_t start = 0; start < keys.size(); start += MAX_MULTIPLE_ACCOUNTS) {
    const auto chunk = keys.subspan(start, std::min(MAX_MULTIPLE_ACCOUNTS, keys.size() - start));
    // Every chunk shares one clock and one limit.
    fetches.push_back(fetch_chunk_with_retry(client, chunk, config, limit, clock));
  }
  // Any chunk's error ends the call with that error and returns no partial result.
  Result<std::vector<ChunkAnswer>> joined = co_await try_join_all(std::move(fetches));
  if (!joined) co_return std::unexpected(std::move(joined).error());
  std::vector<ChunkAnswer>& answers = *joined;
  chunks.reserve(answers.size());
  // answers[i] is taken as the i-th slice's answer, and its keys are recomputed with the same
  // arithmetic as the loop above.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto chunk_keys =
        keys.subspan(i * MAX_MULTIPLE_ACCOUNTS,
                     std::min(MAX_MULTIPLE_ACCOUNTS, keys.size() - i * MAX_MULTIPLE_ACCOUNTS));
    ChunkAnswer& answer = answers[i];
    ChunkAccounts chunk;
    chunk.context_slot = answer.context_slot;
    // If the node returns fewer values than keys, only the common prefix is paired and the
    // remaining keys get no entry. Extra values are dropped.
    const std::size_t paired = std::min(chunk_keys.size(), answer.value.size());
    chunk.accounts.reserve(paired);
    for (std::size_t k = 0; k < paired; ++k) {
      chunk.accounts.emplace_back(chunk_keys[k], std::move(answer.value[k]));
    }
    chunks.push_back(std::move(chunk));
  }
  co_return chunks;
}

asio::awaitable<Result<FetchedAccounts>> get_multiple_accounts_chunked(RpcClient& client,
                                                                       std::span<const Pubkey> keys,
                                                                       RetryClock& clock) {
  co_return co_await get_multiple_accounts_chunked_with_timeout(client, keys, DEFAULT_CHUNK_TIMEOUT,
                                                                clock);
}

asio::awaitable<Result<std::vector<ChunkAccounts>>> get_multiple_accounts_chunked_with_config(
    RpcClient& client, std::span<const Pubkey> keys, RpcAccountInfoConfig config,
    RetryClock& clock) {
  // The configuration is passed unchanged, and the chunks are returned without folding, so callers
  // see each key's empty or undecodable answer.
  Result<std::vector<ChunkAccounts>> chunks =
      co_await join_chunk_fetches(client, keys, std::move(config), DEFAULT_CHUNK_TIMEOUT, clock);
  co_return chunks;
}

asio::awaitable<Result<FetchedAccounts>> get_multiple_accounts_chunked_with_timeout(
    RpcClient& client, std::span<const Pubkey> keys,
    std::optional<std::chrono::nanoseconds> timeout, RetryClock& clock) {
  Result<std::vector<ChunkAccounts>> chunks = co_await join_chunk_fetches(
      client, keys, zstd_config(), timeout.value_or(DEFAULT_CHUNK_TIMEOUT), clock);
  if (!chunks) co_return std::unexpected(std::move(chunks).error());
  FetchedAccounts fetched;
  fold(*chunks, fetched);
  co_return fetched;
}

asio::awaitable<Result<FetchedAccounts>> get_multiple_accounts_batched(
    RpcClient& client, std::span<const Pubkey> keys, std::size_t batch_size,
    std::optional<std::chrono::nanoseconds> pause, std::optional<std::chrono::nanoseconds> timeout,
    RetryClock& clock) {
  // With a size of 0, `start` would never advance and the loop would not end.
  if (batch_size == 0) co_return fail("chunk size must be non-zero");
  const std::chrono::nanoseconds wait = pause.value_or(DEFAULT_BATCH_PAUSE);
  const std::chrono::nanoseconds limit = timeout.value_or(DEFAULT_CHUNK_TIMEOUT);
  FetchedAccounts fetched;
  // Batches run one after another, while the chunks inside a batch run concurrently.
  for (std::size_t start = 0; start < keys.size(); start += batch_size) {
    const auto batch = keys.subspan(start, std::min(batch_size, keys.size() - start));
    Result<std::vector<ChunkAccounts>> chunks =
        co_await join_chunk_fetches(client, batch, zstd_config(), limit, clock);
    if (!chunks) co_return std::unexpected(std::move(chunks).error());
    fold(*chunks, fetched);
    // The pause also follows the last batch. If the sleep reports false, the call fails and drops
    // what has been fetched so far.
    if (!co_await clock.sleep(wait)) co_return fail("Batched fetch cancelled");
  }
  co_return fetched;
}

asio::awaitable<Result<Account>> get_account(RpcClient& client, const Pubkey& key) {
  Result<RpcResponse<MaybeAccount>> answer =
      co_await client.get_account_with_config(key, zstd_config());
  if (!answer) co_return std::unexpected(std::move(answer).error());
  // An empty value means the node holds no account under this key.
  if (!answer->value) co_return failf("AccountNotFound: pubkey={}", key);
  co_return std::move(*answer->value);
}

Error to_parse_error(Pubkey::ParseError error) {
  return Pubkey::parse_error(error);
}

asio::awaitable<Result<core::BatchedAccounts>>
RpcBatchedAccountFetcher::get_multiple_accounts_batched(
    std::vector<Pubkey> keys, std::size_t batch_size,
    std::optional<std::chrono::milliseconds> pause) {
  // Milliseconds widen to nanoseconds. An absent pause stays absent, so DEFAULT_BATCH_PAUSE
  // applies.
  std::optional<std::chrono::nanoseconds> wait;
  if (pause) wait = *pause;
  Result<FetchedAccounts> fetched = co_await common::get_multiple_accounts_batched(
      *client_, keys, batch_size, wait, std::nullopt);
  if (!fetched) co_return std::unexpected(std::move(fetched).error());
  core::BatchedAccounts out;
  // Only the accounts and the slot carry over to the engine's type; the undecodable list is not
  // passed on.
  out.accounts = std::move(fetched->accounts);
  out.context_slot = fetched->context_slot;
  co_return out;
}

}  // namespace kestrom::common
