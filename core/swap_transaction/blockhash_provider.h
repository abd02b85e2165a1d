#pragma once
// Recent blockhashes for swap transactions: an ordered map from slot to blockhash, seeded at
// start-up from the last 68 blocks and then refreshed every 2 s with the newest finalized
// blockhash any configured node reports. Readers pick the entry whose expiry fits a requested
// number of slots.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async_rw_lock.h"
#include "base/error.h"
#include "base/retry.h"
#include "solana/rpc/rpc_client.h"

namespace kestrom::core {

using solana::rpc::RpcClient;

inline constexpr std::string_view BLOCKHASH_PROVIDER_LOG_TARGET =
    "kestrom_core::swap_transaction::blockhash_provider";

// Slots fetched at start-up: the current one and the 67 before it.
inline constexpr std::uint64_t SEEDED_SLOTS = 68;
// A seeding that yields this many entries or fewer is reported as failed.
inline constexpr std::size_t FAILED_SEEDING_MAX_ENTRIES = 29;
inline constexpr std::chrono::seconds BLOCKHASH_FETCH_INTERVAL{2};
inline constexpr std::chrono::seconds BLOCKHASH_STALE_AFTER{45};
// Entries kept before pruning starts.
inline constexpr std::size_t BLOCKHASH_KEPT_ENTRIES = 200;
// Slot distance of pruning and of the expiry lookup; the largest accepted slots-to-expiry.
inline constexpr std::uint64_t MAX_SLOTS_TO_EXPIRY = 118;
// Blocks from a block to the last valid block height of its blockhash.
inline constexpr std::uint64_t BLOCKHASH_VALID_BLOCKS = 150;
// The request time-out of the provider's clients.
inline constexpr std::chrono::seconds BLOCKHASH_REQUEST_TIMEOUT{10};

using Blockhash = std::array<std::uint8_t, 32>;

struct BlockhashWithMetadata {
  Blockhash blockhash{};
  std::uint64_t last_valid_block_height = 0;
  std::chrono::system_clock::time_point fetched_at;

  friend bool operator==(const BlockhashWithMetadata&, const BlockhashWithMetadata&) = default;
};

using SlotToBlockhash = std::map<std::uint64_t, BlockhashWithMetadata>;
using SlotToBlockhashAndBlockHeight = AsyncRwLock<SlotToBlockhash>;

// A "getLatestBlockhash" answer read and checked.
struct LatestBlockhash {
  std::uint64_t context_slot = 0;
  Blockhash blockhash{};
  std::uint64_t last_valid_block_height = 0;
};

// The GET /health form: base58 text, the height, and whole milliseconds since the Unix epoch
// (0 for a time before it).
struct TimestampedBlockhash {
  std::string blockhash;
  std::uint64_t last_valid_block_height = 0;
  unsigned __int128 fetched_at_ms = 0;
};
TimestampedBlockhash timestamped_text(const BlockhashWithMetadata& blockhash);

// A 32-byte hash from base58 text.
Result<Blockhash> parse_blockhash(std::string_view text);

// One "getLatestBlockhash" with [{"commitment": "finalized"}].
boost::asio::awaitable<Result<LatestBlockhash>> fetch_latest_blockhash(RpcClient& client);
// The same under the back-off with a 10 s limit.
boost::asio::awaitable<Result<LatestBlockhash>> fetch_latest_blockhash_with_retry(
    RpcClient& client, RetryClock& clock = RetryClock::real());

// "getBlock" of `slot` (commitment confirmed, no transaction details) under the back-off with a
// 5 s limit: its blockhash, block height + 150 and the wall-clock now. A block without a height
// fails with "Missing block height" (not retried).
boost::asio::awaitable<Result<BlockhashWithMetadata>> fetch_blockhash_and_block_height(
    RpcClient& client, std::uint64_t slot, RetryClock& clock = RetryClock::real());

// Router set-up: the shared map holding the primary node's latest finalized blockhash.
boost::asio::awaitable<Result<std::shared_ptr<SlotToBlockhashAndBlockHeight>>>
new_slot_to_blockhash_and_block_height(RpcClient& primary, RetryClock& clock = RetryClock::real());

// One client per URL, primary first, each with the 10 s request time-out and the finalized
// commitment.
std::vector<std::shared_ptr<RpcClient>> blockhash_rpc_clients(
    const std::string& primary_url, const std::vector<std::string>& secondary_urls);

// Removes the smallest entries while more than 200 remain and their slot is at most
// `new_slot` - 118, then inserts (or replaces) the entry of `new_slot`.
void insert_pruned(SlotToBlockhash& map, std::uint64_t new_slot, BlockhashWithMetadata entry);

// The newest entry without `slots_to_expiry`; with it, the first entry at or after
// newest + slots_to_expiry - 118 (0 when that would be negative). Fails with "Missing latest
// blockhash" (an empty map comes first) or "Slots to expiry is too large" (119 or more).
Result<BlockhashWithMetadata> find_blockhash(const SlotToBlockhash& map,
                                             std::optional<std::uint8_t> slots_to_expiry);
boost::asio::awaitable<Result<BlockhashWithMetadata>> get_blockhash_with_metadata(
    const SlotToBlockhashAndBlockHeight& map, std::optional<std::uint8_t> slots_to_expiry);

// Seeding: the primary's current finalized slot, then the blocks of the 68 slots up to it,
// fetched at once; the ones found go into the map. Returns how many were found.
boost::asio::awaitable<std::size_t> seed_slot_to_blockhash(RpcClient& primary,
                                                           SlotToBlockhashAndBlockHeight& map,
                                                           RetryClock& clock);

// One refresh: every client's latest finalized blockhash at once; the answer with the highest
// context slot (the earlier client on a tie) is inserted with pruning. Failures are logged.
boost::asio::awaitable<Result<LatestBlockhash>> refresh_slot_to_blockhash(
    const std::vector<std::shared_ptr<RpcClient>>& clients, SlotToBlockhashAndBlockHeight& map);

struct BlockhashProvider {
  std::vector<std::shared_ptr<RpcClient>> clients;  // primary first, then the secondaries
  std::shared_ptr<RpcClient> primary;
  std::shared_ptr<SlotToBlockhashAndBlockHeight> map;
  // Called once, when the seeding has ended, whether it found blockhashes or not.
  std::function<void()> on_ready;
  // Paces the seeding's retries and the refreshes.
  RetryClock* clock = &RetryClock::real();
};

// Seeds, signals readiness, then refreshes every 2 s (a late tick is followed at once by those
// it delayed) for as long as it runs; logs an error when no refresh succeeded for 45 s. Ends
// only when cancelled.
boost::asio::awaitable<void> blockhash_provider_loop(BlockhashProvider provider);

}  // namespace kestrom::core
