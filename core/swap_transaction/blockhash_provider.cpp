/*
 * Keeps a slot-ordered map of recent blockhashes for swap transactions, shared behind an async
 * read/write lock. blockhash_provider_loop first runs seed_slot_to_blockhash, which reads the
 * primary node's finalized slot and fetches the blocks of the slots up to it concurrently. It then
 * calls refresh_slot_to_blockhash on every tick; that function asks all clients at once and stores
 * the answer with the highest context slot through insert_pruned. Readers go through
 * get_blockhash_with_metadata, which applies find_blockhash under a read lock. Network calls are
 * retried under back-off limits paced by a RetryClock, so tests can drive time. Seeding and
 * refresh failures in the loop are only logged.
 */
#include "core/swap_transaction/blockhash_provider.h"

#include <utility>

#include "base/duration_text.h"
#include "base/join.h"
#include "base/log.h"
#include "json/error.h"
#include "solana/base58.h"

namespace kestrom::core {

namespace asio = boost::asio;
using solana::rpc::Commitment;

namespace {

// Time budgets passed to BackoffSettings::with_limit. The latest-blockhash and slot requests get
// the same budget, and each per-slot getBlock gets a shorter one.
constexpr auto LATEST_BLOCKHASH_RETRY_LIMIT = std::chrono::seconds(10);
constexpr auto SLOT_RETRY_LIMIT = std::chrono::seconds(10);
constexpr auto BLOCK_RETRY_LIMIT = std::chrono::seconds(5);

// Renders errors as a bracketed, comma-separated list of quoted full messages, for example
// ["Missing block height", "..."]. An empty vector gives "[]".
std::string debug_list(const std::vector<Error>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i != 0) out += ", ";
    out += json::debug_quoted(errors[i].full_message());
  }
  out += ']';
  return out;
}

}  // namespace

// The milliseconds come from duration_cast, which truncates: 2500999 µs gives 2500.
TimestampedBlockhash timestamped_text(const BlockhashWithMetadata& blockhash) {
  TimestampedBlockhash out;
  out.blockhash = solana::base58_encode(blockhash.blockhash);
  out.last_valid_block_height = blockhash.last_valid_block_height;
  const auto since_epoch = blockhash.fetched_at.time_since_epoch();
  // Only a time after the epoch is converted. The epoch itself and earlier times leave 0, so a
  // negative count never reaches the unsigned 128-bit field.
  if (since_epoch.count() > 0) {
    out.fetched_at_ms = static_cast<unsigned __int128>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  }
  return out;
}

// Decodes straight into the 32-byte array. Both a decode error and a decoded length other than 32
// fail, and the message quotes the input text.
Result<Blockhash> parse_blockhash(std::string_view text) {
  Blockhash hash{};
  const solana::Base58Decoded decoded = solana::base58_decode_into(text, hash);
  if (decoded.status != solana::Base58Status::Ok || decoded.length != hash.size()) {
    return failf("Invalid blockhash {}", json::debug_quoted(text));
  }
  return hash;
}

// A single attempt. An RPC error is returned unchanged, and a blockhash string that does not parse
// fails the whole call.
asio::awaitable<Result<LatestBlockhash>> fetch_latest_blockhash(RpcClient& client) {
  auto answer = co_await client.get_latest_blockhash_with_commitment(Commitment::Finalized);
  if (!answer) co_return std::unexpected(std::move(answer).error());
  auto hash = parse_blockhash(answer->value.blockhash);
  if (!hash) co_return std::unexpected(std::move(hash).error());
  co_return LatestBlockhash{answer->context_slot, *hash, answer->value.last_valid_block_height};
}

asio::awaitable<Result<LatestBlockhash>> fetch_latest_blockhash_with_retry(RpcClient& client,
                                                                           RetryClock& clock) {
  // Each call of the lambda starts a new coroutine, so every retry issues a fresh request. The
  // client is captured by reference and must outlive the retry.
  auto attempt = [&]() { return fetch_latest_blockhash(client); };
  Result<LatestBlockhash> latest = co_await retry_with_backoff<LatestBlockhash>(
      BackoffSettings::with_limit(LATEST_BLOCKHASH_RETRY_LIMIT), clock, attempt);
  co_return latest;
}

asio::awaitable<Result<BlockhashWithMetadata>> fetch_blockhash_and_block_height(RpcClient& client,
                                                                                std::uint64_t slot,
                                                                                RetryClock& clock) {
  // transaction_details "none" asks the node to leave the transactions out of the block answer.
  solana::rpc::RpcBlockConfig config;
  config.commitment = Commitment::Confirmed;
  config.transaction_details = "none";
  auto attempt = [&]() { return client.get_block_with_config(slot, config); };
  Result<solana::rpc::UiConfirmedBlock> block =
      co_await retry_with_backoff<solana::rpc::UiConfirmedBlock>(
          BackoffSettings::with_limit(BLOCK_RETRY_LIMIT), clock, attempt);
  if (!block) co_return std::unexpected(std::move(block).error());
  // This check sits after the retry, so a block without a height fails at once instead of being
  // retried.
  if (!block->block_height) co_return fail("Missing block height");
  auto hash = parse_blockhash(block->blockhash);
  if (!hash) co_return std::unexpected(std::move(hash).error());
  // The last valid height is the block height plus 150; height 1000 gives 1150. fetched_at is the
  // local time of this answer, not the block's time.
  co_return BlockhashWithMetadata{*hash, *block->block_height + BLOCKHASH_VALID_BLOCKS,
                                  std::chrono::system_clock::now()};
}

// The single entry is keyed by the answer's context slot. A failed retried fetch is returned as
// is, so the caller never receives an empty map.
asio::awaitable<Result<std::shared_ptr<SlotToBlockhashAndBlockHeight>>>
new_slot_to_blockhash_and_block_height(RpcClient& primary, RetryClock& clock) {
  Result<LatestBlockhash> latest = co_await fetch_latest_blockhash_with_retry(primary, clock);
  if (!latest) co_return std::unexpected(std::move(latest).error());
  SlotToBlockhash map;
  map.emplace(latest->context_slot,
              BlockhashWithMetadata{latest->blockhash, latest->last_valid_block_height,
                                    std::chrono::system_clock::now()});
  co_return std::make_shared<SlotToBlockhashAndBlockHeight>(std::move(map));
}

std::vector<std::shared_ptr<RpcClient>> blockhash_rpc_clients(
    const std::string& primary_url, const std::vector<std::string>& secondary_urls) {
  // All clients share these options. The primary stays at index 0, which refresh_slot_to_blockhash
  // relies on to break ties.
  solana::rpc::HttpSenderOptions options;
  options.timeout = BLOCKHASH_REQUEST_TIMEOUT;
  std::vector<std::shared_ptr<RpcClient>> clients;
  clients.push_back(RpcClient::new_http(primary_url, Commitment::Finalized, options));
  for (const std::string& url : secondary_urls) {
    clients.push_back(RpcClient::new_http(url, Commitment::Finalized, options));
  }
  return clients;
}

void insert_pruned(SlotToBlockhash& map, std::uint64_t new_slot, BlockhashWithMetadata entry) {
  // Pruning runs only while more than 200 entries remain. Because the map is ordered, it stops at
  // the first entry newer than new_slot - 118. The new_slot < 118 test avoids unsigned wrap-round.
  // Example: entries 1000 to 1249 with new_slot 1150 lose 1000 to 1032 and stop at 1033, leaving
  // 217.
  while (map.size() > BLOCKHASH_KEPT_ENTRIES) {
    const auto oldest = map.begin();
    if (new_slot < MAX_SLOTS_TO_EXPIRY || oldest->first > new_slot - MAX_SLOTS_TO_EXPIRY) break;
    map.erase(oldest);
  }
  // The insert comes after pruning, so the new entry is never pruned in the same call and the map
  // can end at 201. A repeated slot replaces its entry.
  map.insert_or_assign(new_slot, std::move(entry));
}

// Example with entries 1000, 1003 and 1120: slots 0 gives target 1002, which finds 1003; slots 118
// gives target 1120. The uint8_t parameter allows up to 255, but anything above 118 is rejected.
Result<BlockhashWithMetadata> find_blockhash(const SlotToBlockhash& map,
                                             std::optional<std::uint8_t> slots_to_expiry) {
  if (map.empty()) return fail("Missing latest blockhash");
  if (!slots_to_expiry) return map.rbegin()->second;
  if (*slots_to_expiry > MAX_SLOTS_TO_EXPIRY) return fail("Slots to expiry is too large");
  const std::uint64_t newest = map.rbegin()->first;
  const std::uint64_t ahead = newest + *slots_to_expiry;
  // The target saturates at 0 when newest + slots is below 118, which keeps the unsigned
  // subtraction from wrapping on a young chain.
  const std::uint64_t target = ahead < MAX_SLOTS_TO_EXPIRY ? 0 : ahead - MAX_SLOTS_TO_EXPIRY;
  const auto found = map.lower_bound(target);
  if (found == map.end()) return fail("Missing latest blockhash");
  return found->second;
}

asio::awaitable<Result<BlockhashWithMetadata>> get_blockhash_with_metadata(
    const SlotToBlockhashAndBlockHeight& map, std::optional<std::uint8_t> slots_to_expiry) {
  // The read lock is held only for the lookup. The entry is returned by value, so the caller keeps
  // no lock.
  auto guard = co_await map.read();
  co_return find_blockhash(*guard, slots_to_expiry);
}

asio::awaitable<std::size_t> seed_slot_to_blockhash(RpcClient& primary,
                                                    SlotToBlockhashAndBlockHeight& map,
                                                    RetryClock& clock) {
  // On failure this logs and returns 0 without touching the map. The loop goes on to signal
  // readiness anyway.
  auto slot_attempt = [&]() { return primary.get_slot_with_commitment(Commitment::Finalized); };
  Result<std::uint64_t> slot = co_await retry_with_backoff<std::uint64_t>(
      BackoffSettings::with_limit(SLOT_RETRY_LIMIT), clock, slot_attempt);
  if (!slot) {
    KLOG_ERROR(BLOCKHASH_PROVIDER_LOG_TARGET,
               "Failed to could not build initial slot_to_blockhash_and_block_height: {}",
               slot.error().full_message());
    co_return 0;
  }

  // The current slot and the ones before it, newest first; none below slot 0.
  const std::uint64_t count = std::min(SEEDED_SLOTS, *slot + 1);
  std::vector<asio::awaitable<Result<BlockhashWithMetadata>>> fetches;
  fetches.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The awaitables are lazy and run concurrently inside join_all. The loop below matches result
    // i back to slot *slot - i.
    fetches.push_back(fetch_blockhash_and_block_height(primary, *slot - i, clock));
  }
  std::vector<Result<BlockhashWithMetadata>> blocks = co_await join_all(std::move(fetches));

  SlotToBlockhash seeded;
  std::vector<Error> failures;
  for (std::uint64_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i]) {
      seeded.emplace(*slot - i, std::move(*blocks[i]));
    } else {
      failures.push_back(std::move(blocks[i]).error());
    }
  }
  // The threshold counts successes only. The error line lists every failure in slot-descending
  // order, and the info line below is logged in every case.
  if (seeded.size() <= FAILED_SEEDING_MAX_ENTRIES) {
    KLOG_ERROR(BLOCKHASH_PROVIDER_LOG_TARGET,
               "Found only {} blockhashes, RPC failed or block did not confirm: {}", seeded.size(),
               debug_list(failures));
  }
  KLOG_INFO(BLOCKHASH_PROVIDER_LOG_TARGET,
            "Seeded slot_to_blockhash_and_block_height with {} blockhashes", seeded.size());
  const std::size_t found = seeded.size();
  {
    auto guard = co_await map.write();
    for (auto& [s, entry] : seeded) guard->insert_or_assign(s, std::move(entry));
  }
  co_return found;
}

asio::awaitable<Result<LatestBlockhash>> refresh_slot_to_blockhash(
    const std::vector<std::shared_ptr<RpcClient>>& clients, SlotToBlockhashAndBlockHeight& map) {
  using Answer = solana::rpc::RpcResponse<solana::rpc::LatestBlockhash>;
  std::vector<asio::awaitable<Result<Answer>>> requests;
  requests.reserve(clients.size());
  for (const auto& client : clients) {
    requests.push_back(client->get_latest_blockhash_with_commitment(Commitment::Finalized));
  }
  std::vector<Result<Answer>> answers = co_await join_all(std::move(requests));

  // chosen points into answers, which is neither resized nor destroyed while chosen is in use. The
  // strict > keeps the earlier client on a tie, which is the primary when it is tied.
  const Answer* chosen = nullptr;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i]) {
      KLOG_WARN(BLOCKHASH_PROVIDER_LOG_TARGET, "Error on request {} from rpc_url {}: {}",
                "getLatestBlockhash", clients[i]->url(), answers[i].error().full_message());
      continue;
    }
    if (chosen == nullptr || answers[i]->context_slot > chosen->context_slot) chosen = &*answers[i];
  }
  if (chosen == nullptr) co_return fail("All requests failed after retries");
  // Only the chosen answer is read further: a bad blockhash in it fails the refresh.
  auto hash = parse_blockhash(chosen->value.blockhash);
  if (!hash) co_return std::unexpected(std::move(hash).error());
  const LatestBlockhash latest{chosen->context_slot, *hash, chosen->value.last_valid_block_height};
  {
    // The write lock is taken only after every request has completed, so readers are never blocked
    // by network time.
    auto guard = co_await map.write();
    insert_pruned(*guard, latest.context_slot,
                  BlockhashWithMetadata{latest.blockhash, latest.last_valid_block_height,
                                        std::chrono::system_clock::now()});
  }
  co_return latest;
}

// The provider is taken by value, so its shared_ptrs keep the clients and the map alive for the
// coroutine. The clock pointer must outlive the loop.
asio::awaitable<void> blockhash_provider_loop(BlockhashProvider provider) {
  RetryClock& clock = *provider.clock;
  // The seeding count is ignored, so on_ready fires even when nothing was seeded.
  co_await seed_slot_to_blockhash(*provider.primary, *provider.map, clock);
  if (provider.on_ready) provider.on_ready();

  auto last_success = clock.now();
  // next_tick starts at now, so the first refresh runs without waiting. Adding the interval to the
  // previous tick rather than to now means overrunning refreshes are followed back to back until
  // the schedule catches up.
  auto next_tick = clock.now();
  for (;;) {
    const auto now = clock.now();
    // A false result from sleep is the only way out of the loop.
    if (next_tick > now && !co_await clock.sleep(next_tick - now)) co_return;
    next_tick += BLOCKHASH_FETCH_INTERVAL;

    // Resetting last_success after the error means continued failure logs it at most once per 45
    // s, not on every tick.
    if (clock.now() - last_success > BLOCKHASH_STALE_AFTER) {
      KLOG_ERROR(BLOCKHASH_PROVIDER_LOG_TARGET,
                 "Could not fetch a blockhash within {}, transaction lifetime will reduce or fail",
                 duration_text(BLOCKHASH_STALE_AFTER));
      last_success = clock.now();
    }
    Result<LatestBlockhash> latest =
        co_await refresh_slot_to_blockhash(provider.clients, *provider.map);
    if (!latest) {
      KLOG_WARN(BLOCKHASH_PROVIDER_LOG_TARGET, "blockhash fetch failed: {}",
                latest.error().full_message());
      // Skipping ahead leaves last_success unchanged, so failed ticks accumulate toward the stale
      // check.
      continue;
    }
    last_success = clock.now();
    KLOG_DEBUG(BLOCKHASH_PROVIDER_LOG_TARGET, "New blockhash fetched at {}: {}",
               last_success.time_since_epoch().count(), solana::base58_encode(latest->blockhash));
  }
}

}  // namespace kestrom::core
