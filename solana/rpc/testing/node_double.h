#pragma once
// A Solana node double for tests and local runs: an HTTP JSON-RPC server on 127.0.0.1 with an
// ephemeral port (or a given one), answering from an in-memory account map, with faults on
// demand. It runs on a thread of its own, so tests drive it from any thread.
//
//   auto node = NodeDouble::start().value();
//   node->put_account(key, account);
//   node->inject_fault("getMultipleAccounts", NodeFault::rpc_error(-32005, "Node is behind"));
//   auto client = RpcClient::new_http(node->url());
//
// Methods: getMultipleAccounts, getAccountInfo (encodings base58, base64, base64+zstd;
// dataSlice; minContextSlot; at most 100 keys), getBalance, getTokenAccountBalance,
// getLatestBlockhash, getSlot, getBlock, getRecentPrioritizationFees, simulateTransaction,
// getVersion. Anything else answers the JSON-RPC error -32601 "Method not found".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::solana::rpc::testing {

// What the double does to a request instead of answering it.
struct NodeFault {
  enum class Kind { RpcError, HttpStatus, Delay, Drop, Hold };
  Kind kind = Kind::RpcError;
  std::int64_t code = 0;               // RpcError
  std::string message;                 // RpcError
  unsigned http_status = 500;          // HttpStatus
  std::chrono::milliseconds delay{0};  // Delay: the answer follows after this

  static NodeFault rpc_error(std::int64_t code, std::string message) {
    return {Kind::RpcError, code, std::move(message), 500, {}};
  }
  static NodeFault http_error(unsigned status = 500) {
    return {Kind::HttpStatus, 0, {}, status, {}};
  }
  static NodeFault delayed(std::chrono::milliseconds delay) {
    return {Kind::Delay, 0, {}, 500, delay};
  }
  // Closes the connection without an answer.
  static NodeFault drop() { return {Kind::Drop, 0, {}, 500, {}}; }
  // The answer waits until NodeDouble::release_held.
  static NodeFault held() { return {Kind::Hold, 0, {}, 500, {}}; }
};

// A block as "getBlock" answers it; without a height, "blockHeight" is null.
struct NodeBlock {
  std::string blockhash;  // base58
  std::optional<std::uint64_t> block_height;
};

struct NodeRequest {
  std::string method;
  json::Value params;
};

class NodeDouble {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: an ephemeral port
    std::uint64_t slot = 1000;
  };

  static Result<std::unique_ptr<NodeDouble>> start(Options options);
  static Result<std::unique_ptr<NodeDouble>> start() { return start(Options{}); }
  ~NodeDouble();
  NodeDouble(const NodeDouble&) = delete;
  NodeDouble& operator=(const NodeDouble&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // Accounts.
  void put_account(const Pubkey& key, Account account);
  void remove_account(const Pubkey& key);
  void clear_accounts();
  std::size_t account_count() const;
  // Answers this text (in the requested encoding's place) for the account's data, whatever the
  // account holds: for corrupt or hostile encodings.
  void set_encoded_data_override(const Pubkey& key, std::string text);

  // The slot of every answer's context, of "getSlot" and of the latest blockhash by default;
  // after each answered request it moves on by `step` (0: it stays).
  void set_slot(std::uint64_t slot);
  std::uint64_t slot() const;
  void set_slot_step(std::uint64_t step);

  // "getLatestBlockhash": without a value set, a hash derived from the slot and the slot + 150.
  void set_latest_blockhash(std::string blockhash_base58, std::uint64_t last_valid_block_height);
  void clear_latest_blockhash();

  // "getBlock": a block put here, else for every slot up to the current one a block derived
  // from the slot (its height equal to the slot); a slot marked missing or above the current
  // one answers -32004 "Block not available for slot N".
  void put_block(std::uint64_t slot, NodeBlock block);
  void mark_block_missing(std::uint64_t slot);
  // The blockhash the double derives for a slot.
  static std::string derived_blockhash(std::uint64_t slot);

  // "getRecentPrioritizationFees" answers these samples ({} answers []); by default, as a node
  // does, the 150 slots up to the current one with a spread of fees, some of them zero.
  void set_prioritization_fees(std::vector<std::pair<std::uint64_t, std::uint64_t>> slot_and_fee);
  // "simulateTransaction" answers this value under the current context
  // (by default {"err": null, "logs": [], "accounts": null, "unitsConsumed": 0}).
  void set_simulation_value(json::Value value);

  // A GET of `path` (the query ignored) answers `body` with status 200; a GET of any other path
  // answers 404. GETs are recorded and meet faults under the method name "GET" (an RPC-error
  // fault answers status 500 with its message).
  void put_document(std::string path, std::string body);

  // The next `times` requests of `method` ("" for any method) meet `fault`; `times` 0 means
  // every request until the faults are cleared. Faults apply in the order injected.
  void inject_fault(std::string method, NodeFault fault, std::size_t times = 1);
  void clear_faults();
  // Answers every request held by a NodeFault::held (clear the fault first, or later requests
  // are held again), and how many are held now.
  void release_held();
  std::size_t held_count() const;

  // The most connections open at one time so far; a connection counts until the double has
  // seen it end.
  std::size_t peak_open_connections() const;
  // Connections open now (as the double sees them: until it has read their end).
  std::size_t open_connections() const;

  // Requests received (faulted ones included), by method.
  std::size_t request_count(std::string_view method) const;
  std::size_t total_request_count() const;
  std::vector<NodeRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  explicit NodeDouble(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads accounts from a JSON array of {"pubkey": base58, "account": RPC account form}.
Result<std::vector<std::pair<Pubkey, Account>>> read_keyed_accounts(std::string_view text);
// The same from the file at `path`; the errors name the file.
Result<std::vector<std::pair<Pubkey, Account>>> read_keyed_accounts_file(const std::string& path);

}  // namespace kestrom::solana::rpc::testing
