/*
 * Implements the typed RPC calls: each method builds a JSON params array, awaits the RpcSender
 * held in sender_, and reads the returned `result` into the caller's types. Failures from the
 * sender pass through unchanged, while a result the readers reject becomes an Answer-kind error
 * that names the method. Methods that take no commitment of their own use the one given at
 * construction. The helpers in the unnamed namespace build params and read answers;
 * read_multiple_accounts and read_confirmed_block can also be used by themselves.
 */
#include "solana/rpc/rpc_client.h"

#include <utility>

#include "json/error.h"
#include "json/read.h"
#include "solana/ui_account_json.h"

namespace kestrom::solana::rpc {

namespace asio = boost::asio;

namespace {

using json::Value;

Value text(std::string_view s) {
  return Value(s);
}
// Builds the number from an unsigned 64-bit value; used for slots, offsets, lengths and
// percentiles.
Value number(std::uint64_t n) {
  return Value(json::Number::from_u64(n));
}

// Each key becomes its base58 text, in the span's order; an empty span gives an empty array, which
// is still sent.
Value keys_array(std::span<const Pubkey> keys) {
  Value array = Value::array();
  array.elements().reserve(keys.size());
  for (const Pubkey& key : keys) array.push_back(Value(key.to_base58()));
  return array;
}

Value commitment_object(Commitment commitment) {
  Value object = Value::object();
  object.insert("commitment", text(commitment_name(commitment)));
  return object;
}

// Only options that are set appear, except commitment, which is always sent: the config's own if
// set, else `fallback`. With no commitment in the config and a client made with Confirmed, the
// object carries "commitment":"confirmed".
Value account_config(const RpcAccountInfoConfig& config, Commitment fallback) {
  Value object = Value::object();
  if (config.encoding) object.insert("encoding", text(*config.encoding));
  if (config.data_slice) {
    Value slice = Value::object();
    slice.insert("offset", number(config.data_slice->offset));
    slice.insert("length", number(config.data_slice->length));
    object.insert("dataSlice", std::move(slice));
  }
  object.insert("commitment", text(commitment_name(config.commitment.value_or(fallback))));
  if (config.min_context_slot) object.insert("minContextSlot", number(*config.min_context_slot));
  return object;
}

// Prefixes the reader's message with the method, as in "Unreadable answer of getSlot: ...", and
// files it under Kind::Answer so callers can tell a bad answer from a failed transport or an RPC
// error.
Error answer_error(std::string_view method, const Error& error) {
  return rpc_client_error(RpcClientError::Kind::Answer,
                          fmt::format("Unreadable answer of {}: {}", method, error.message()));
}

// {"context": {"slot": n, ...}, "value": v} with `read` applied to v.
template <class T, class Read>
Result<RpcResponse<T>> read_response(const Value& result, Read read) {
  // Both context.slot and value are required, and the slot must read as an unsigned 64-bit
  // integer. The first failure, in either reader, ends the read and is returned as it is;
  // `response` is returned only once both have been filled.
  RpcResponse<T> response;
  KESTROM_TRY(json::ObjectReader("struct Response")
                  .objects_only()
                  .required("context",
                            [&](const Value& v) -> Result<void> {
                              return json::ObjectReader("struct RpcResponseContext")
                                  .objects_only()
                                  .required("slot",
                                            [&](const Value& s) -> Result<void> {
                                              response.context_slot = KESTROM_TRY(json::as_u64(s));
                                              return {};
                                            })
                                  .read(v);
                            })
                  .required("value",
                            [&](const Value& v) -> Result<void> {
                              response.value = KESTROM_TRY(read(v));
                              return {};
                            })
                  .read(result));
  return response;
}

// Three outcomes: null gives no account with `fault` untouched; an object read_ui_account rejects
// gives no account and sets `fault`; otherwise whatever decode_ui_account makes of it. The caller
// must start `fault` as success and check it, since an empty result alone cannot tell an absent
// account from a malformed one.
MaybeAccount read_maybe_account(const Value& v, Result<void>& fault) {
  if (v.is_null()) return std::nullopt;
  Result<UiAccount> ui = read_ui_account(v);
  if (!ui) {
    fault = std::unexpected(std::move(ui).error());
    return std::nullopt;
  }
  return decode_ui_account(*ui);
}

// Every element must be a string; the first that is not fails the whole list.
Result<std::vector<std::string>> read_strings(const Value& v) {
  if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const Value& e : v.elements()) out.emplace_back(KESTROM_TRY(json::as_str(e)));
  return out;
}

// Every member is optional, so an empty object reads as a result with all its fields unset.
Result<RpcSimulateTransactionResult> read_simulation(const Value& v) {
  RpcSimulateTransactionResult sim;
  // raw(field) gives a reader that copies the member's JSON as it stands into `field`, for members
  // kept undecoded.
  const auto raw = [](std::optional<Value>& field) {
    return [&field](const Value& x) -> Result<void> {
      field = x;
      return {};
    };
  };
  KESTROM_TRY(json::ObjectReader("struct RpcSimulateTransactionResult")
                  .objects_only()
                  .optional("err", raw(sim.err))
                  .optional("logs",
                            [&](const Value& x) -> Result<void> {
                              sim.logs = KESTROM_TRY(read_strings(x));
                              return {};
                            })
                  .optional("accounts",
                            [&](const Value& x) -> Result<void> {
                              if (!x.is_array()) return fail(json::invalid_type(x, "a sequence"));
                              std::vector<std::optional<UiAccount>> accounts;
                              for (const Value& a : x.elements()) {
                                // A null entry keeps its place as an empty optional, so positions
                                // match the entries of the answer's array; other entries are read
                                // but not decoded.
                                if (a.is_null()) {
                                  accounts.emplace_back();
                                } else {
                                  accounts.emplace_back(KESTROM_TRY(read_ui_account(a)));
                                }
                              }
                              sim.accounts = std::move(accounts);
                              return {};
                            })
                  .optional("unitsConsumed",
                            [&](const Value& x) -> Result<void> {
                              sim.units_consumed = KESTROM_TRY(json::as_u64(x));
                              return {};
                            })
                  .optional("returnData", raw(sim.return_data))
                  .optional("innerInstructions", raw(sim.inner_instructions))
                  .optional("replacementBlockhash", raw(sim.replacement_blockhash))
                  .read(v));
  // The whole object is kept as well, so members this reader does not model stay reachable.
  sim.raw = v;
  return sim;
}

Result<UiTokenAmount> read_token_amount(const Value& v) {
  UiTokenAmount amount;
  KESTROM_TRY(json::ObjectReader("struct UiTokenAmount")
                  .objects_only()
                  .required("uiAmount",
                            [&](const Value& a) -> Result<void> {
                              // uiAmount must be present but may be null, which leaves ui_amount
                              // unset instead of failing the answer.
                              if (!a.is_null()) amount.ui_amount = KESTROM_TRY(json::as_f64(a));
                              return {};
                            })
                  .required("decimals",
                            [&](const Value& d) -> Result<void> {
                              amount.decimals = KESTROM_TRY(json::as_integer<std::uint8_t>(d));
                              return {};
                            })
                  .required("amount",
                            [&](const Value& a) -> Result<void> {
                              // amount and uiAmountString are kept as the node's strings, not
                              // converted to numbers.
                              amount.amount = std::string(KESTROM_TRY(json::as_str(a)));
                              return {};
                            })
                  .required("uiAmountString",
                            [&](const Value& s) -> Result<void> {
                              amount.ui_amount_string = std::string(KESTROM_TRY(json::as_str(s)));
                              return {};
                            })
                  .read(v));
  return amount;
}

Result<LatestBlockhash> read_latest_blockhash(const Value& v) {
  LatestBlockhash latest;
  KESTROM_TRY(json::ObjectReader("struct RpcBlockhash")
                  .objects_only()
                  .required("blockhash",
                            [&](const Value& b) -> Result<void> {
                              latest.blockhash = std::string(KESTROM_TRY(json::as_str(b)));
                              return {};
                            })
                  .required("lastValidBlockHeight",
                            [&](const Value& h) -> Result<void> {
                              latest.last_valid_block_height = KESTROM_TRY(json::as_u64(h));
                              return {};
                            })
                  .read(v));
  return latest;
}

// The result is a bare array with no context wrapper; one malformed element fails the whole list,
// and the fees keep the answer's order.
Result<std::vector<RpcPrioritizationFee>> read_fees(const Value& result) {
  if (!result.is_array()) return fail(json::invalid_type(result, "a sequence"));
  std::vector<RpcPrioritizationFee> fees;
  for (const Value& element : result.elements()) {
    RpcPrioritizationFee fee;
    KESTROM_TRY(json::ObjectReader("struct RpcPrioritizationFee")
                    .objects_only()
                    .required("slot",
                              [&](const Value& v) -> Result<void> {
                                fee.slot = KESTROM_TRY(json::as_u64(v));
                                return {};
                              })
                    .required("prioritizationFee",
                              [&](const Value& v) -> Result<void> {
                                fee.prioritization_fee = KESTROM_TRY(json::as_u64(v));
                                return {};
                              })
                    .read(element));
    // Pushed only after both fields have been read, so a partial fee never enters the list.
    fees.push_back(fee);
  }
  return fees;
}

// Fits read_maybe_account to the Read shape read_response expects: `fault` starts as success, so a
// null value gives an empty account, not an error.
Result<MaybeAccount> read_account_value(const Value& v) {
  Result<void> fault;
  MaybeAccount account = read_maybe_account(v, fault);
  if (!fault) return std::unexpected(std::move(fault).error());
  return account;
}

// Unlike account_config, every config key is written, with JSON null standing for an unset option;
// for example, no accounts config gives "accounts":null. The params are [transaction, config] in
// that order.
Value simulation_params(std::string transaction_base64,
                        const RpcSimulateTransactionConfig& config) {
  const auto optional_text = [](const std::optional<std::string>& t) {
    return t ? Value(*t) : Value();
  };
  Value object = Value::object();
  object.insert("sigVerify", Value(config.sig_verify));
  object.insert("replaceRecentBlockhash", Value(config.replace_recent_blockhash));
  object.insert("commitment",
                config.commitment ? text(commitment_name(*config.commitment)) : Value());
  object.insert("encoding", optional_text(config.encoding));
  if (config.accounts) {
    Value accounts = Value::object();
    accounts.insert("encoding", optional_text(config.accounts->encoding));
    Value addresses = Value::array();
    for (const std::string& a : config.accounts->addresses) addresses.push_back(Value(a));
    accounts.insert("addresses", std::move(addresses));
    object.insert("accounts", std::move(accounts));
  } else {
    object.insert("accounts", Value());
  }
  object.insert("minContextSlot",
                config.min_context_slot ? number(*config.min_context_slot) : Value());
  object.insert("innerInstructions", Value(config.inner_instructions));
  Value params = Value::array();
  params.push_back(Value(std::move(transaction_base64)));
  params.push_back(std::move(object));
  return params;
}

}  // namespace

// Finalized breaks out to the return after the switch, so every path returns a name; a value
// outside the three named ones also gives "finalized".
std::string_view commitment_name(Commitment commitment) {
  switch (commitment) {
    case Commitment::Processed:
      return "processed";
    case Commitment::Confirmed:
      return "confirmed";
    case Commitment::Finalized:
      break;
  }
  return "finalized";
}

// Fails as a whole when the context, the array or any one account object is malformed; null
// entries become empty accounts in place, so the vector lines up with the answer's array.
Result<RpcResponse<std::vector<MaybeAccount>>> read_multiple_accounts(const Value& result) {
  return read_response<std::vector<MaybeAccount>>(
      result, [](const Value& v) -> Result<std::vector<MaybeAccount>> {
        if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
        std::vector<MaybeAccount> accounts;
        accounts.reserve(v.elements().size());
        for (const Value& element : v.elements()) {
          // A malformed account object is a malformed answer; undecodable data is the account's.
          Result<void> fault;
          accounts.push_back(read_maybe_account(element, fault));
          if (!fault) return std::unexpected(std::move(fault).error());
        }
        return accounts;
      });
}

// Only these header fields of the block are read; blockHeight and blockTime may be absent and then
// stay unset, and blockTime is read as a signed integer.
Result<UiConfirmedBlock> read_confirmed_block(const Value& result) {
  UiConfirmedBlock block;
  KESTROM_TRY(json::ObjectReader("struct UiConfirmedBlock")
                  .objects_only()
                  .required("previousBlockhash",
                            [&](const Value& v) -> Result<void> {
                              block.previous_blockhash = std::string(KESTROM_TRY(json::as_str(v)));
                              return {};
                            })
                  .required("blockhash",
                            [&](const Value& v) -> Result<void> {
                              block.blockhash = std::string(KESTROM_TRY(json::as_str(v)));
                              return {};
                            })
                  .required("parentSlot",
                            [&](const Value& v) -> Result<void> {
                              block.parent_slot = KESTROM_TRY(json::as_u64(v));
                              return {};
                            })
                  .optional("blockHeight",
                            [&](const Value& v) -> Result<void> {
                              block.block_height = KESTROM_TRY(json::as_u64(v));
                              return {};
                            })
                  .optional("blockTime",
                            [&](const Value& v) -> Result<void> {
                              block.block_time = KESTROM_TRY(json::as_i64(v));
                              return {};
                            })
                  .read(result));
  return block;
}

// `commitment` is the default for calls that take none of their own, such as get_balance, and for
// account configs without one.
RpcClient::RpcClient(std::shared_ptr<RpcSender> sender, Commitment commitment)
    : sender_(std::move(sender)), commitment_(commitment) {}

// A null `http` lets the HttpSender create a client of its own; passing one shares it between
// senders.
std::shared_ptr<RpcClient> RpcClient::new_http(std::string url, Commitment commitment,
                                               HttpSenderOptions options,
                                               std::shared_ptr<HttpClient> http) {
  return std::make_shared<RpcClient>(
      std::make_shared<HttpSender>(std::move(url), options, std::move(http)), commitment);
}

// Passes the call straight through: the result is neither read nor wrapped, so its errors are
// exactly the sender's.
asio::awaitable<Result<Value>> RpcClient::send(std::string_view method, Value params) {
  return sender_->send(method, std::move(params));
}

asio::awaitable<Result<RpcResponse<std::vector<MaybeAccount>>>>
RpcClient::get_multiple_accounts_with_config(std::span<const Pubkey> keys,
                                             RpcAccountInfoConfig config) {
  Value params = Value::array();
  params.push_back(keys_array(keys));
  // The params are [keys, config]; the config always names a commitment.
  params.push_back(account_config(config, commitment_));
  Result<Value> result = co_await sender_->send("getMultipleAccounts", std::move(params));
  // Sender errors are returned unchanged; only a result that fails reading below becomes an Answer
  // error.
  if (!result) co_return std::unexpected(std::move(result).error());
  auto accounts = read_multiple_accounts(*result);
  if (!accounts) co_return std::unexpected(answer_error("getMultipleAccounts", accounts.error()));
  co_return std::move(*accounts);
}

asio::awaitable<Result<RpcResponse<MaybeAccount>>> RpcClient::get_account_with_config(
    const Pubkey& key, RpcAccountInfoConfig config) {
  Value params = Value::array();
  params.push_back(Value(key.to_base58()));
  params.push_back(account_config(config, commitment_));
  Result<Value> result = co_await sender_->send("getAccountInfo", std::move(params));
  if (!result) co_return std::unexpected(std::move(result).error());
  // A null value gives a response with an empty account and its context slot, not an error.
  auto account = read_response<MaybeAccount>(*result, read_account_value);
  if (!account) co_return std::unexpected(answer_error("getAccountInfo", account.error()));
  co_return std::move(*account);
}

asio::awaitable<Result<RpcResponse<LatestBlockhash>>>
RpcClient::get_latest_blockhash_with_commitment(Commitment commitment) {
  // The commitment is the argument's, not the client's default.
  Value params = Value::array();
  params.push_back(commitment_object(commitment));
  Result<Value> result = co_await sender_->send("getLatestBlockhash", std::move(params));
  if (!result) co_return std::unexpected(std::move(result).error());
  auto answer = read_response<LatestBlockhash>(*result, read_latest_blockhash);
  if (!answer) co_return std::unexpected(answer_error("getLatestBlockhash", answer.error()));
  co_return std::move(*answer);
}

asio::awaitable<Result<std::uint64_t>> RpcClient::get_slot_with_commitment(Commitment commitment) {
  Value params = Value::array();
  params.push_back(commitment_object(commitment));
  Result<Value> result = co_await sender_->send("getSlot", std::move(params));
  if (!result) co_return std::unexpected(std::move(result).error());
  // getSlot's result is a bare number with no context wrapper, so no read_response is needed.
  auto slot = json::as_u64(*result);
  if (!slot) co_return std::unexpected(answer_error("getSlot", slot.error()));
  co_return *slot;
}

asio::awaitable<Result<UiConfirmedBlock>> RpcClient::get_block_with_config(std::uint64_t slot,
                                                                           RpcBlockConfig config) {
  // Each option is sent only when set, and the commitment is not filled from the client's default
  // as account_config does; an empty config sends [slot, {}].
  Value object = Value::object();
  if (config.encoding) object.insert("encoding", text(*config.encoding));
  if (config.transaction_details) {
    object.insert("transactionDetails", text(*config.transaction_details));
  }
  if (config.rewards) object.insert("rewards", Value(*config.rewards));
  if (config.commitment) object.insert("commitment", text(commitment_name(*config.commitment)));
  if (config.max_supported_transaction_version) {
    object.insert("maxSupportedTransactionVersion",
                  number(*config.max_supported_transaction_version));
  }
  Value params = Value::array();
  params.push_back(number(slot));
  params.push_back(std::move(object));
  Result<Value> result = co_await sender_->send("getBlock", std::move(params));
  if (!result) co_return std::unexpected(std::move(result).error());
  auto block = read_confirmed_block(*result);
  if (!block) co_return std::unexpected(answer_error("getBlock", block.error()));
  co_return std::move(*block);
}

asio::awaitable<Result<RpcResponse<std::uint64_t>>> RpcClient::get_balance(const Pubkey& key) {
  Value params = Value::array();
  params.push_back(Value(key.to_base58()));
  // Uses the client's commitment, since the call takes none of its own.
  params.push_back(commitment_object(commitment_));
  Result<Value> result = co_await sender_->send("getBalance", std::move(params));
  if (!result) co_return std::unexpected(std::move(result).error());
  // json::as_u64 serves directly as the value reader.
  auto balance = read_response<std::uint64_t>(*result, json::as_u64);
  if (!balance) co_return std::unexpected(answer_error("getBalance", balance.error()));
  co_return *balance;
}

asio::awaitable<Result<RpcResponse<UiTokenAmount>>> RpcClient::get_token_account_balance(
    const Pubkey& key) {
  Value params = Value::array();
  params.push_back(Value(key.to_base58()));
  // Uses the client's commitment, as get_balance does.
  params.push_back(commitment_object(commitment_));
  Result<Value> result = co_await sender_->send("getTokenAccountBalance", std::move(params));
  if (!result) co_return std::unexpected(std::move(result).error());
  auto balance = read_response<UiTokenAmount>(*result, read_token_amount);
  if (!balance) co_return std::unexpected(answer_error("getTokenAccountBalance", balance.error()));
  co_return std::move(*balance);
}

asio::awaitable<Result<std::vector<RpcPrioritizationFee>>>
RpcClient::get_recent_prioritization_fees(std::span<const Pubkey> keys,
                                          std::optional<std::uint64_t> percentile) {
  Value params = Value::array();
  params.push_back(keys_array(keys));
  // Without a percentile the params are [keys] alone, with no config object.
  if (percentile) {
    Value object = Value::object();
    object.insert("percentile", number(*percentile));
    params.push_back(std::move(object));
  }
  Result<Value> result = co_await sender_->send("getRecentPrioritizationFees", std::move(params));
  if (!result) co_return std::unexpected(std::move(result).error());
  auto fees = read_fees(*result);
  if (!fees) {
    co_return std::unexpected(answer_error("getRecentPrioritizationFees", fees.error()));
  }
  co_return std::move(*fees);
}

asio::awaitable<Result<RpcResponse<RpcSimulateTransactionResult>>> RpcClient::simulate_transaction(
    std::string transaction_base64, const RpcSimulateTransactionConfig& config) {
  // The commitment sent is only the config's own; simulation_params does not fall back to the
  // client's default.
  Value params = simulation_params(std::move(transaction_base64), config);
  Result<Value> result = co_await sender_->send("simulateTransaction", std::move(params));
  if (!result) co_return std::unexpected(std::move(result).error());
  auto answer = read_response<RpcSimulateTransactionResult>(*result, read_simulation);
  if (!answer) co_return std::unexpected(answer_error("simulateTransaction", answer.error()));
  co_return std::move(*answer);
}

}  // namespace kestrom::solana::rpc
