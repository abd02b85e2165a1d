#pragma once
// A Solana JSON-RPC client over an exchangeable sender, with the methods the server calls and
// their answers read into records. Accounts arrive in the RPC's account form and are decoded
// here; an account whose data does not decode is an error for that account only.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "json/value.h"
#include "solana/account.h"
#include "solana/pubkey.h"
#include "solana/rpc/http_sender.h"
#include "solana/rpc/rpc_sender.h"
#include "solana/ui_account.h"

namespace kestrom::solana::rpc {

enum class Commitment { Processed, Confirmed, Finalized };
// "processed", "confirmed", "finalized".
std::string_view commitment_name(Commitment commitment);

// An answer with the slot of its context.
template <class T>
struct RpcResponse {
  std::uint64_t context_slot = 0;
  T value;
};

// One account of an answer: none when the account does not exist, an error when the node sent
// one that does not decode (bad base64, corrupt or oversized zstd data, a malformed owner).
using MaybeAccount = std::optional<Result<Account>>;

struct DataSlice {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The account-request configuration; unset fields are left out of the request, except the
// commitment, which falls back to the client's.
struct RpcAccountInfoConfig {
  std::optional<std::string> encoding;
  std::optional<DataSlice> data_slice;
  std::optional<Commitment> commitment;
  std::optional<std::uint64_t> min_context_slot;
};

struct LatestBlockhash {
  std::string blockhash;  // base58, as the node sent it
  std::uint64_t last_valid_block_height = 0;
};

// The block configuration of "getBlock"; unset fields are left out.
struct RpcBlockConfig {
  std::optional<std::string> encoding;
  std::optional<std::string> transaction_details;  // "full", "accounts", "signatures", "none"
  std::optional<bool> rewards;
  std::optional<Commitment> commitment;
  std::optional<std::uint8_t> max_supported_transaction_version;
};

// The fields of a "getBlock" answer that the server reads.
struct UiConfirmedBlock {
  std::string previous_blockhash;
  std::string blockhash;
  std::uint64_t parent_slot = 0;
  std::optional<std::uint64_t> block_height;
  std::optional<std::int64_t> block_time;
};

struct UiTokenAmount {
  std::string amount;  // base units, decimal text
  std::uint8_t decimals = 0;
  std::optional<double> ui_amount;
  std::string ui_amount_string;
};

struct RpcPrioritizationFee {
  std::uint64_t slot = 0;
  std::uint64_t prioritization_fee = 0;
};

struct RpcSimulateTransactionAccountsConfig {
  std::optional<std::string> encoding;
  std::vector<std::string> addresses;
};

// Every key is written, null where unset, as the node expects the full configuration.
struct RpcSimulateTransactionConfig {
  bool sig_verify = false;
  bool replace_recent_blockhash = false;
  std::optional<Commitment> commitment;
  std::optional<std::string> encoding;
  std::optional<RpcSimulateTransactionAccountsConfig> accounts;
  std::optional<std::uint64_t> min_context_slot;
  bool inner_instructions = false;
};

// The value of a "simulateTransaction" answer. `err`, `return_data`, `inner_instructions` and
// `replacement_blockhash` stay in their JSON form; `raw` is the whole value as received.
struct RpcSimulateTransactionResult {
  std::optional<json::Value> err;
  std::optional<std::vector<std::string>> logs;
  std::optional<std::vector<std::optional<UiAccount>>> accounts;
  std::optional<std::uint64_t> units_consumed;
  std::optional<json::Value> return_data;
  std::optional<json::Value> inner_instructions;
  std::optional<json::Value> replacement_blockhash;
  json::Value raw;
};

class RpcClient {
 public:
  explicit RpcClient(std::shared_ptr<RpcSender> sender,
                     Commitment commitment = Commitment::Finalized);

  // A client of the node at `url` over HTTP.
  static std::shared_ptr<RpcClient> new_http(std::string url,
                                             Commitment commitment = Commitment::Finalized,
                                             HttpSenderOptions options = {},
                                             std::shared_ptr<HttpClient> http = nullptr);

  Commitment commitment() const { return commitment_; }
  // The node's URL, redacted.
  std::string url() const { return sender_->url(); }
  RpcSender& sender() { return *sender_; }

  // A raw call: the method's `result`, or the client error.
  boost::asio::awaitable<Result<json::Value>> send(std::string_view method, json::Value params);

  // "getMultipleAccounts": one entry per key, in key order (as many as the node answered).
  boost::asio::awaitable<Result<RpcResponse<std::vector<MaybeAccount>>>>
  get_multiple_accounts_with_config(std::span<const Pubkey> keys, RpcAccountInfoConfig config);

  // "getAccountInfo".
  boost::asio::awaitable<Result<RpcResponse<MaybeAccount>>> get_account_with_config(
      const Pubkey& key, RpcAccountInfoConfig config);

  // "getLatestBlockhash" with [{"commitment": ...}].
  boost::asio::awaitable<Result<RpcResponse<LatestBlockhash>>> get_latest_blockhash_with_commitment(
      Commitment commitment);

  // "getSlot" with [{"commitment": ...}].
  boost::asio::awaitable<Result<std::uint64_t>> get_slot_with_commitment(Commitment commitment);

  // "getBlock" with [slot, config].
  boost::asio::awaitable<Result<UiConfirmedBlock>> get_block_with_config(std::uint64_t slot,
                                                                         RpcBlockConfig config);

  // "getBalance" at the client's commitment.
  boost::asio::awaitable<Result<RpcResponse<std::uint64_t>>> get_balance(const Pubkey& key);

  // "getTokenAccountBalance" at the client's commitment.
  boost::asio::awaitable<Result<RpcResponse<UiTokenAmount>>> get_token_account_balance(
      const Pubkey& key);

  // "getRecentPrioritizationFees" with [keys], or [keys, {"percentile": p}].
  boost::asio::awaitable<Result<std::vector<RpcPrioritizationFee>>> get_recent_prioritization_fees(
      std::span<const Pubkey> keys, std::optional<std::uint64_t> percentile = std::nullopt);

  // "simulateTransaction" with [transaction (base64 text), config].
  boost::asio::awaitable<Result<RpcResponse<RpcSimulateTransactionResult>>> simulate_transaction(
      std::string transaction_base64, const RpcSimulateTransactionConfig& config);

 private:
  std::shared_ptr<RpcSender> sender_;
  Commitment commitment_;
};

// The record readers of the answers above (JSON `result` → record), shared with benchmarks.
Result<RpcResponse<std::vector<MaybeAccount>>> read_multiple_accounts(const json::Value& result);
Result<UiConfirmedBlock> read_confirmed_block(const json::Value& result);

}  // namespace kestrom::solana::rpc
