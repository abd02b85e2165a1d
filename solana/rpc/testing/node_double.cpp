#include "solana/rpc/testing/node_double.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "json/parse.h"
#include "json/read.h"
#include "json/write.h"
#include "solana/base58.h"
#include "solana/base64.h"
#include "solana/hash.h"
#include "solana/token.h"
#include "solana/ui_account_json.h"

namespace kestrom::solana::rpc::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using json::Value;

namespace {

// getMultipleAccounts refuses a request with more keys than this before it parses any of them.
constexpr std::size_t kMaxKeysPerRequest = 100;
// Body limit given to each request parser; a larger body fails the read and ends the connection.
constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;

// A scripted fault. An empty method matches every request, GET and malformed ones included, and
// rules are tried in the order they were injected.
struct FaultRule {
  std::string method;
  NodeFault fault;
  std::size_t remaining = 0;  // 0: until cleared
};

// A JSON-RPC error to answer with: code and message only, never a data member.
struct RpcFailure {
  std::int64_t code;
  std::string message;
};

// What the connection does with one request.
struct Plan {
  // Close the socket without answering; this is checked only after any delay and hold.
  bool drop = false;
  // Park the request on a timer until release_held cancels it.
  bool hold = false;
  unsigned status = 200;
  // Wait applied before the hold and before the drop or reply.
  std::chrono::milliseconds delay{0};
  std::string body;
};

// "base58" and "base64+zstd" are handled explicitly; every other name falls back to plain base64.
// The zstd path compresses at level 1, and if compression fails it encodes an empty buffer.
std::string encode_data(std::span<const std::uint8_t> data, std::string_view encoding) {
  if (encoding == "base58") return base58_encode(data);
  if (encoding == "base64+zstd") {
    std::vector<std::uint8_t> compressed(ZSTD_compressBound(data.size()));
    const std::size_t n =
        ZSTD_compress(compressed.data(), compressed.size(), data.data(), data.size(), 1);
    compressed.resize(ZSTD_isError(n) ? 0 : n);
    return base64_encode(compressed);
  }
  return base64_encode(data);
}

// Every contextual answer carries the double's slot as it stands when the request is handled.
void write_context(json::Writer& w, std::uint64_t slot) {
  w.key("context").begin_object().member("apiVersion", "2.0.0").member("slot", slot).end_object();
}

// Renders a token amount as decimal text with trailing zeros cut. 1500 with 3 decimals gives
// "1.5". 5 with 6 decimals is padded to "0000005" and gives "0.000005". 0 with 2 decimals gives
// "0.00", which trims to "0".
std::string ui_amount_string(std::uint64_t amount, std::uint8_t decimals) {
  std::string digits = std::to_string(amount);
  if (decimals == 0) return digits;
  if (digits.size() <= decimals) digits.insert(0, decimals - digits.size() + 1, '0');
  std::string text =
      digits.substr(0, digits.size() - decimals) + "." + digits.substr(digits.size() - decimals);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// A node keeps the fees of its last 150 slots: here the slots up to `slot`, each with a fee of a
// repeating spread in micro-lamports per compute unit, four in ten of them zero.
std::vector<std::pair<std::uint64_t, std::uint64_t>> recent_prioritization_fees(
    std::uint64_t slot) {
  constexpr std::uint64_t SPREAD[] = {0, 0, 0, 1'000, 5'000, 10'000, 0, 25'000, 50'000, 100'000};
  constexpr std::uint64_t RECENT_SLOTS = 150;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fees;
  // Slot 200 gives the window 51..200, 150 entries. Below 149 the window starts at 0, so slot 10
  // gives 11 entries.
  const std::uint64_t first = slot >= RECENT_SLOTS - 1 ? slot - (RECENT_SLOTS - 1) : 0;
  // The fee is chosen by slot mod 10; slot 57 gets SPREAD[7], which is 25,000.
  for (std::uint64_t s = first; s <= slot; ++s) fees.emplace_back(s, SPREAD[s % std::size(SPREAD)]);
  return fees;
}

}  // namespace

struct NodeDouble::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  // Guards every field below except the atomics and held, which lives on the io thread.
  mutable std::mutex mutex;
  std::unordered_map<Pubkey, Account> accounts;
  // Text that replaces an account's encoded data in answers, whatever encoding the request asked
  // for.
  std::unordered_map<Pubkey, std::string> data_overrides;
  std::uint64_t slot = 0;
  // Added to slot after each request that reaches answer(), so the slot advances per request.
  std::uint64_t slot_step = 0;
  // A blockhash and last valid height set by the test; when unset, both are derived from the slot.
  std::optional<std::pair<std::string, std::uint64_t>> latest_blockhash;
  // Blocks put by the test; getBlock prefers these to derived ones.
  std::map<std::uint64_t, NodeBlock> blocks;
  // Slots whose getBlock fails even when they are at or below the current slot.
  std::unordered_set<std::uint64_t> missing_blocks;
  // Unset: the recent slots' fees a node answers (recent_prioritization_fees).
  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> fees;
  // The simulateTransaction value; when unset, a successful empty simulation is answered.
  std::optional<Value> simulation;
  std::deque<FaultRule> faults;
  // Every request in arrival order. GETs are recorded as method "GET" with the path as params, and
  // malformed bodies with an empty method.
  std::vector<NodeRequest> requests;
  // Bodies served to GET requests, keyed by path without query.
  std::unordered_map<std::string, std::string> documents;
  // Requests held until release_held; the timers are touched on the double's thread only.
  std::vector<std::shared_ptr<asio::steady_timer>> held;
  std::atomic<std::size_t> held_now{0};
  // Connections being served; changed on the double's thread only, read from any.
  std::atomic<std::size_t> open_connections{0};
  std::atomic<std::size_t> peak_open_connections{0};

  // The stop runs on the io thread. Closing the acceptor ends accept_loop, and io.stop makes run()
  // return even while connections are open or held, so join does not wait for them.
  ~Impl() {
    asio::post(io, [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
      io.stop();
    });
    if (thread.joinable()) thread.join();
  }

  // Each accepted socket gets its own detached serve coroutine. An accept error while the acceptor
  // is still open is skipped; once the destructor has closed it, the loop ends.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Counts this connection for its lifetime. The peak is read and stored non-atomically as a
    // pair, which holds only because every serve runs on the one io thread.
    struct Open {
      Impl& impl;
      explicit Open(Impl& i) : impl(i) {
        const std::size_t now = ++impl.open_connections;
        if (now > impl.peak_open_connections.load()) impl.peak_open_connections.store(now);
      }
      ~Open() { --impl.open_connections; }
      Open(const Open&) = delete;
      Open& operator=(const Open&) = delete;
    } open{*this};
    beast::flat_buffer buffer;
    for (;;) {
      // A parser serves one message, so each request needs a fresh one. The buffer persists
      // because a read can pull in bytes of the next pipelined request.
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxRequestBytes);
      auto [read_ec, read_n] =
          co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      (void)read_n;
      if (read_ec) co_return;
      http::request<http::string_body> request = parser.release();
      // The answer is written here, before any delay or hold, so the response shows the state at
      // arrival; changes made while the request waits do not appear in it.
      Plan plan = request.method() == http::verb::get ? handle_get(request.target())
                                                      : handle(request.body());
      if (plan.delay.count() > 0) {
        asio::steady_timer timer(io, plan.delay);
        auto [wait_ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (wait_ec) co_return;
      }
      if (plan.hold) {
        // A timer at the maximum time point never fires. Only the cancel in release_held wakes it,
        // and its aborted error is ignored, so the held request still gets its planned answer.
        auto timer =
            std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
        held.push_back(timer);
        held_now.fetch_add(1);
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        held_now.fetch_sub(1);
      }
      if (plan.drop) {
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return;
      }
      http::response<http::string_body> response{static_cast<http::status>(plan.status),
                                                 request.version()};
      response.set(http::field::content_type, "application/json");
      // The connection stays open only if the client asked for keep-alive; otherwise the loop
      // returns after this write.
      response.keep_alive(request.keep_alive());
      response.body() = std::move(plan.body);
      response.prepare_payload();
      auto [write_ec, write_n] =
          co_await http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
      (void)write_n;
      if (write_ec || !response.keep_alive()) co_return;
    }
  }

  // The first fault rule for `method` (under the mutex), counted down.
  std::optional<NodeFault> take_fault(const std::string& method) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!it->method.empty() && it->method != method) continue;
      const NodeFault fault = it->fault;
      // With remaining 2, the first match counts it down to 1 and the second match erases the
      // rule; remaining 0 matches forever.
      if (it->remaining == 1) {
        faults.erase(it);
      } else if (it->remaining > 1) {
        --it->remaining;
      }
      return fault;
    }
    return std::nullopt;
  }

  // Maps transport kinds onto the plan. RpcError leaves the plan unchanged, since both callers
  // deal with it before calling this.
  static void apply_transport_fault(const NodeFault& fault, Plan& plan) {
    if (fault.kind == NodeFault::Kind::Drop) {
      plan.drop = true;
    } else if (fault.kind == NodeFault::Kind::HttpStatus) {
      plan.status = fault.http_status;
      plan.body = "Internal error";
    } else if (fault.kind == NodeFault::Kind::Delay) {
      plan.delay = fault.delay;
    } else if (fault.kind == NodeFault::Kind::Hold) {
      plan.hold = true;
    }
  }

  // A GET of a document put on the double (the query is ignored); 404 for any other path.
  Plan handle_get(std::string_view target) {
    // "/docs/a?x=1" is looked up as "/docs/a".
    const std::string path(target.substr(0, target.find('?')));
    std::lock_guard lock(mutex);
    requests.push_back({"GET", Value(path)});
    Plan plan;
    // An RpcError rule turns into a 500 whose body is the fault message. HttpStatus and Drop
    // return at once, while Delay and Hold still go on to serve the document.
    if (std::optional<NodeFault> fault = take_fault("GET")) {
      if (fault->kind == NodeFault::Kind::RpcError) {
        plan.status = 500;
        plan.body = fault->message;
        return plan;
      }
      apply_transport_fault(*fault, plan);
      if (fault->kind != NodeFault::Kind::Delay && fault->kind != NodeFault::Kind::Hold) {
        return plan;
      }
    }
    auto document = documents.find(path);
    if (document == documents.end()) {
      plan.status = 404;
      plan.body = "Not found";
    } else {
      plan.body = document->second;
    }
    return plan;
  }

  Plan handle(std::string_view body) {
    Plan plan;
    Result<Value> parsed = json::parse(body);
    const Value* id = nullptr;
    std::string method;
    Value params = Value::array();
    // An unparseable body, a non-object or a missing method leaves method empty and params an
    // empty array. Such a request is still recorded and matched against faults, then answered with
    // a parse error.
    if (parsed && parsed->is_object()) {
      id = parsed->find("id");
      if (const Value* m = parsed->find("method"); m != nullptr && m->is_string()) {
        method = m->string();
      }
      if (const Value* p = parsed->find("params"); p != nullptr) params = *p;
    }
    // Wraps a payload as jsonrpc, then the payload, then the request id echoed back, or null when
    // there was none.
    const auto envelope = [&](auto write_payload) {
      std::string out;
      json::Writer w(out);
      w.begin_object().member("jsonrpc", "2.0");
      write_payload(w);
      w.key("id");
      if (id != nullptr) {
        w.value(*id);
      } else {
        w.null();
      }
      w.end_object();
      return out;
    };
    const auto error_body = [&](const RpcFailure& failure) {
      return envelope([&](json::Writer& w) {
        w.key("error")
            .begin_object()
            .member("code", failure.code)
            .member("message", failure.message)
            .end_object();
      });
    };
    std::lock_guard lock(mutex);
    requests.push_back({method, params});
    // Faults are taken before the parse check, so a rule with an empty method also hits malformed
    // requests.
    if (std::optional<NodeFault> fault = take_fault(method)) {
      switch (fault->kind) {
        case NodeFault::Kind::RpcError:
          plan.body = error_body({fault->code, fault->message});
          return plan;
        case NodeFault::Kind::HttpStatus:
        case NodeFault::Kind::Drop:
          apply_transport_fault(*fault, plan);
          return plan;
        // Delay and Hold only shape the timing; the request is still answered normally below.
        case NodeFault::Kind::Delay:
          plan.delay = fault->delay;
          break;
        case NodeFault::Kind::Hold:
          plan.hold = true;
          break;
      }
    }
    if (!parsed || method.empty()) {
      plan.body = error_body({-32700, "Parse error"});
      return plan;
    }

    std::string result;
    json::Writer w(result);
    // Every failure in answer() is returned before anything is written, so result holds either a
    // whole value or nothing.
    std::optional<RpcFailure> failure = answer(method, params, w);
    // The slot also advances when answer() fails, but not on parse errors or on faults that return
    // early. With slot 100 and step 5, two getSlot calls answer 100 and 105.
    slot += slot_step;
    if (failure) {
      plan.body = error_body(*failure);
      return plan;
    }
    // The success body is assembled by hand so that the already-written result is spliced in
    // without being parsed again.
    plan.body.reserve(result.size() + 64);
    plan.body += R"({"jsonrpc":"2.0","result":)";
    plan.body += result;
    plan.body += R"(,"id":)";
    plan.body += id != nullptr ? json::to_string(*id) : "null";
    plan.body += '}';
    return plan;
  }

  // Config fields of account requests.
  struct AccountConfig {
    std::string encoding = "base64";
    std::optional<std::pair<std::size_t, std::size_t>> slice;
    std::optional<std::uint64_t> min_context_slot;
  };
  // Reads the config object at params[index]. A missing entry or mistyped fields keep the
  // defaults: base64, no slice, no minimum slot. A dataSlice offset or length that is absent
  // counts as 0, and if either is not an unsigned integer, the slice is ignored.
  static AccountConfig account_config(const Value& params, std::size_t index) {
    AccountConfig config;
    if (!params.is_array() || params.elements().size() <= index) return config;
    const Value& c = params.elements()[index];
    if (const Value* e = c.find("encoding"); e != nullptr && e->is_string())
      config.encoding = e->string();
    if (const Value* s = c.find("dataSlice"); s != nullptr && s->is_object()) {
      auto offset = s->find("offset") ? json::as_u64(*s->find("offset")) : Result<std::uint64_t>(0);
      auto length = s->find("length") ? json::as_u64(*s->find("length")) : Result<std::uint64_t>(0);
      if (offset && length)
        config.slice = {static_cast<std::size_t>(*offset), static_cast<std::size_t>(*length)};
    }
    if (const Value* m = c.find("minContextSlot"); m != nullptr && m->is_number()) {
      if (auto v = json::as_u64(*m)) config.min_context_slot = *v;
    }
    return config;
  }

  // An unknown key is written as null. The slice is clamped to the data: 10 bytes with offset 8
  // and length 5 give bytes 8..9, and offset 20 gives none. space always reports the full data
  // length.
  void write_account(json::Writer& w, const Pubkey& key, const AccountConfig& config) {
    auto it = accounts.find(key);
    if (it == accounts.end()) {
      w.null();
      return;
    }
    const Account& account = it->second;
    std::span<const std::uint8_t> data(account.data);
    if (config.slice) {
      const std::size_t offset = std::min(config.slice->first, data.size());
      data = data.subspan(offset, std::min(config.slice->second, data.size() - offset));
    }
    UiAccount ui;
    ui.lamports = account.lamports;
    ui.data.form = UiAccountData::Form::Binary;
    ui.data.encoding = config.encoding;
    // An override replaces the encoded text, while the encoding field still names the requested
    // encoding.
    auto override_it = data_overrides.find(key);
    ui.data.text = override_it != data_overrides.end() ? override_it->second
                                                       : encode_data(data, config.encoding);
    ui.owner = account.owner.to_base58();
    ui.executable = account.executable;
    ui.rent_epoch = account.rent_epoch;
    ui.space = account.data.size();
    write_ui_account(w, ui);
  }

  // Yields nullopt for an index out of range, a non-string value or invalid base58.
  static std::optional<Pubkey> key_at(const Value& params, std::size_t index) {
    if (!params.is_array() || params.elements().size() <= index) return std::nullopt;
    const Value& v = params.elements()[index];
    if (!v.is_string()) return std::nullopt;
    auto key = Pubkey::from_base58(v.string());
    if (!key) return std::nullopt;
    return *key;
  }

  std::optional<RpcFailure> answer(const std::string& method, const Value& params,
                                   json::Writer& w) {
    const RpcFailure invalid_params{-32602, "Invalid params"};
    if (method == "getMultipleAccounts") {
      if (!params.is_array() || params.elements().empty() || !params.elements()[0].is_array()) {
        return invalid_params;
      }
      const Value::Array& keys = params.elements()[0].elements();
      // The limit is checked before any key is parsed, so 101 valid keys fail the same way as 101
      // invalid ones.
      if (keys.size() > kMaxKeysPerRequest) {
        return RpcFailure{-32602,
                          fmt::format("Too many inputs provided; max {}", kMaxKeysPerRequest)};
      }
      std::vector<Pubkey> parsed;
      for (const Value& k : keys) {
        // A single key that is not a string or not valid base58 fails the whole request.
        auto key = k.is_string() ? Pubkey::from_base58(k.string()) : Result<Pubkey>(fail("no key"));
        if (!key) return RpcFailure{-32602, "Invalid param: Invalid"};
        parsed.push_back(*key);
      }
      const AccountConfig config = account_config(params, 1);
      // Only a minContextSlot above the current slot fails; one equal to it passes.
      if (config.min_context_slot && *config.min_context_slot > slot) {
        return RpcFailure{-32016, "Minimum context slot has not been reached"};
      }
      w.begin_object();
      write_context(w, slot);
      w.key("value").begin_array();
      // Writes one entry per requested key, in request order, with duplicates repeated and null
      // for unknown keys.
      for (const Pubkey& key : parsed) write_account(w, key, config);
      w.end_array().end_object();
      return std::nullopt;
    }
    if (method == "getAccountInfo") {
      auto key = key_at(params, 0);
      if (!key) return invalid_params;
      const AccountConfig config = account_config(params, 1);
      if (config.min_context_slot && *config.min_context_slot > slot) {
        return RpcFailure{-32016, "Minimum context slot has not been reached"};
      }
      w.begin_object();
      write_context(w, slot);
      w.key("value");
      write_account(w, *key, config);
      w.end_object();
      return std::nullopt;
    }
    if (method == "getBalance") {
      auto key = key_at(params, 0);
      if (!key) return invalid_params;
      auto it = accounts.find(*key);
      w.begin_object();
      write_context(w, slot);
      // An unknown account reports a balance of 0 rather than an error.
      w.member("value", it == accounts.end() ? std::uint64_t{0} : it->second.lamports);
      w.end_object();
      return std::nullopt;
    }
    if (method == "getTokenAccountBalance") {
      auto key = key_at(params, 0);
      if (!key) return invalid_params;
      auto it = accounts.find(*key);
      if (it == accounts.end()) return RpcFailure{-32602, "Invalid param: could not find account"};
      auto token = unpack_token_account(it->second.data);
      if (!token) return RpcFailure{-32602, "Invalid param: not a Token account"};
      // Decimals stay 0 when the mint is not stored or does not unpack, so the amount then shows
      // as a whole number.
      std::uint8_t decimals = 0;
      if (auto mint_it = accounts.find(token->mint); mint_it != accounts.end()) {
        if (auto mint = unpack_mint(mint_it->second.data)) decimals = mint->decimals;
      }
      const std::string text = ui_amount_string(token->amount, decimals);
      w.begin_object();
      write_context(w, slot);
      w.key("value")
          .begin_object()
          .member("amount", std::to_string(token->amount))
          .member("decimals", decimals)
          .member("uiAmount", std::stod(text))
          .member("uiAmountString", text)
          .end_object();
      w.end_object();
      return std::nullopt;
    }
    if (method == "getLatestBlockhash") {
      // The default hash is derived from the current slot, valid until slot plus 150: slot 1000
      // gives height 1150.
      const auto [hash, height] =
          latest_blockhash ? *latest_blockhash : std::pair{derived_blockhash(slot), slot + 150};
      w.begin_object();
      write_context(w, slot);
      w.key("value")
          .begin_object()
          .member("blockhash", hash)
          .member("lastValidBlockHeight", height)
          .end_object();
      w.end_object();
      return std::nullopt;
    }
    if (method == "getSlot") {
      w.value(slot);
      return std::nullopt;
    }
    // Blocks put by the test come first. Otherwise a block is derived if its slot is not marked
    // missing and is at or below the current slot; anything else fails with -32004.
    if (method == "getBlock") {
      if (!params.is_array() || params.elements().empty()) return invalid_params;
      auto requested = json::as_u64(params.elements()[0]);
      if (!requested) return invalid_params;
      const std::uint64_t s = *requested;
      std::optional<NodeBlock> block;
      if (auto it = blocks.find(s); it != blocks.end()) {
        block = it->second;
      } else if (!missing_blocks.contains(s) && s <= slot) {
        block = NodeBlock{derived_blockhash(s), s};
      }
      if (!block) return RpcFailure{-32004, fmt::format("Block not available for slot {}", s)};
      w.begin_object();
      if (block->block_height) {
        w.member("blockHeight", *block->block_height);
      } else {
        w.key("blockHeight").null();
      }
      // Slot 0 is given parent slot 0. previousBlockhash is always derived from the parent slot,
      // even when that parent was put with its own hash.
      w.member("blockTime", static_cast<std::int64_t>(1'700'000'000 + s / 2))
          .member("blockhash", block->blockhash)
          .member("parentSlot", s == 0 ? 0 : s - 1)
          .member("previousBlockhash", derived_blockhash(s == 0 ? 0 : s - 1))
          .key("rewards")
          .begin_array()
          .end_array()
          .end_object();
      return std::nullopt;
    }
    if (method == "getRecentPrioritizationFees") {
      w.begin_array();
      // A list set by the test replaces the generated one entirely, and the request's params are
      // not read.
      for (const auto& [s, fee] : fees ? *fees : recent_prioritization_fees(slot)) {
        w.begin_object().member("slot", s).member("prioritizationFee", fee).end_object();
      }
      w.end_array();
      return std::nullopt;
    }
    if (method == "simulateTransaction") {
      w.begin_object();
      write_context(w, slot);
      w.key("value");
      if (simulation) {
        // A value set by the test is written verbatim as the simulation result.
        w.value(*simulation);
      } else {
        w.begin_object()
            .member("err", Value())
            .key("logs")
            .begin_array()
            .end_array()
            .member("accounts", Value())
            .member("unitsConsumed", 0)
            .end_object();
      }
      w.end_object();
      return std::nullopt;
    }
    if (method == "getVersion") {
      w.begin_object().member("solana-core", "2.0.0").member("feature-set", 0).end_object();
      return std::nullopt;
    }
    // Any method not handled above is answered with this error.
    return RpcFailure{-32601, "Method not found"};
  }
};

NodeDouble::NodeDouble(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NodeDouble::~NodeDouble() = default;

Result<std::unique_ptr<NodeDouble>> NodeDouble::start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->slot = options.slot;
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return failf("Node double could not listen on 127.0.0.1:{}: {}", options.port, ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  // The raw pointer stays valid after impl is moved into the NodeDouble, because the Impl itself
  // lives on the heap. The accept loop is queued before the thread starts running io.
  Impl* raw = impl.get();
  asio::co_spawn(raw->io, raw->accept_loop(), asio::detached);
  raw->thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<NodeDouble>(new NodeDouble(std::move(impl)));
}

std::uint16_t NodeDouble::port() const {
  return impl_->port;
}

std::string NodeDouble::url() const {
  return fmt::format("http://127.0.0.1:{}", impl_->port);
}

// Replacing an account keeps any data override set for its key; remove_account and clear_accounts
// drop both.
void NodeDouble::put_account(const Pubkey& key, Account account) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts.insert_or_assign(key, std::move(account));
}

void NodeDouble::remove_account(const Pubkey& key) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts.erase(key);
  impl_->data_overrides.erase(key);
}

void NodeDouble::clear_accounts() {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts.clear();
  impl_->data_overrides.clear();
}

std::size_t NodeDouble::account_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accounts.size();
}

void NodeDouble::set_encoded_data_override(const Pubkey& key, std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->data_overrides.insert_or_assign(key, std::move(text));
}

// Takes effect for the next request handled; one answered earlier keeps the slot it saw.
void NodeDouble::set_slot(std::uint64_t slot) {
  std::lock_guard lock(impl_->mutex);
  impl_->slot = slot;
}

std::uint64_t NodeDouble::slot() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->slot;
}

void NodeDouble::set_slot_step(std::uint64_t step) {
  std::lock_guard lock(impl_->mutex);
  impl_->slot_step = step;
}

void NodeDouble::set_latest_blockhash(std::string blockhash_base58,
                                      std::uint64_t last_valid_block_height) {
  std::lock_guard lock(impl_->mutex);
  impl_->latest_blockhash = std::pair{std::move(blockhash_base58), last_valid_block_height};
}

void NodeDouble::clear_latest_blockhash() {
  std::lock_guard lock(impl_->mutex);
  impl_->latest_blockhash.reset();
}

// put_block and mark_block_missing undo each other for a slot, so the later call wins.
void NodeDouble::put_block(std::uint64_t slot, NodeBlock block) {
  std::lock_guard lock(impl_->mutex);
  impl_->missing_blocks.erase(slot);
  impl_->blocks.insert_or_assign(slot, std::move(block));
}

void NodeDouble::mark_block_missing(std::uint64_t slot) {
  std::lock_guard lock(impl_->mutex);
  impl_->blocks.erase(slot);
  impl_->missing_blocks.insert(slot);
}

// Deterministic: the base58 of the SHA-256 of a text seed holding the slot, so a given slot gets
// the same hash in every double. getBlock and getLatestBlockhash use it for blocks the test did
// not set.
std::string NodeDouble::derived_blockhash(std::uint64_t slot) {
  const std::string seed = fmt::format("node double block {}", slot);
  const Sha256Digest digest = sha256(seed_bytes(seed));
  return base58_encode(digest);
}

void NodeDouble::set_prioritization_fees(
    std::vector<std::pair<std::uint64_t, std::uint64_t>> slot_and_fee) {
  std::lock_guard lock(impl_->mutex);
  impl_->fees = std::move(slot_and_fee);
}

void NodeDouble::set_simulation_value(json::Value value) {
  std::lock_guard lock(impl_->mutex);
  impl_->simulation = std::move(value);
}

void NodeDouble::put_document(std::string path, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->documents.insert_or_assign(std::move(path), std::move(body));
}

// Appends the rule, so earlier rules matching the same method are used up first. times 0 keeps the
// rule until clear_faults.
void NodeDouble::inject_fault(std::string method, NodeFault fault, std::size_t times) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back({std::move(method), std::move(fault), times});
}

void NodeDouble::release_held() {
  // Posted to the io thread because held is touched only there. It cancels the timers held when it
  // runs; held_count falls as each resumed request continues.
  asio::post(impl_->io, [impl = impl_.get()] {
    for (const auto& timer : impl->held) timer->cancel();
    impl->held.clear();
  });
}

std::size_t NodeDouble::held_count() const {
  return impl_->held_now.load();
}

std::size_t NodeDouble::peak_open_connections() const {
  return impl_->peak_open_connections.load();
}

std::size_t NodeDouble::open_connections() const {
  return impl_->open_connections.load();
}

void NodeDouble::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

// Counts exact method matches: GETs are counted under "GET" and malformed bodies under the empty
// string.
std::size_t NodeDouble::request_count(std::string_view method) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(
      std::count_if(impl_->requests.begin(), impl_->requests.end(),
                    [&](const NodeRequest& r) { return r.method == method; }));
}

std::size_t NodeDouble::total_request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

std::vector<NodeRequest> NodeDouble::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void NodeDouble::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

// Expects a JSON array of objects with pubkey and account members. The first bad entry fails the
// whole read, so no partial list is returned.
Result<std::vector<std::pair<Pubkey, Account>>> read_keyed_accounts(std::string_view text) {
  const Value document = KESTROM_TRY(json::parse(text));
  if (!document.is_array()) return fail(json::invalid_type(document, "a sequence"));
  std::vector<std::pair<Pubkey, Account>> out;
  for (const Value& entry : document.elements()) {
    const Value* pubkey = entry.find("pubkey");
    const Value* account = entry.find("account");
    if (pubkey == nullptr || account == nullptr)
      return fail("Each entry needs `pubkey` and `account`");
    const Pubkey key = KESTROM_TRY(Pubkey::from_base58(KESTROM_TRY(json::as_str(*pubkey))));
    const UiAccount ui = KESTROM_TRY(read_ui_account(*account));
    out.emplace_back(key, KESTROM_TRY(decode_ui_account(ui)));
  }
  return out;
}

// The whole file is read before the stream state is checked, and parse errors are prefixed with
// the path.
Result<std::vector<std::pair<Pubkey, Account>>> read_keyed_accounts_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return failf("could not read {}", path);
  auto accounts = read_keyed_accounts(text.str());
  if (!accounts) return failf("{}: {}", path, accounts.error().full_message());
  return accounts;
}

}  // namespace kestrom::solana::rpc::testing
