/*
 * Runs HTTP requests for coroutines on one background thread that drives a libcurl multi handle.
 * send wraps each request in a Transfer, queues it under the Impl mutex and wakes the thread. The
 * thread starts queued transfers, applies cancellations, lets libcurl progress, finishes completed
 * or expired transfers, then sleeps in curl_multi_poll until the next deadline, a wakeup or one
 * second. Each result goes back through the Transfer's completion, which posts it to the awaiting
 * coroutine's executor. The Impl is shared, so the thread and its transfers outlive the HttpClient
 * while a send still awaits.
 */
#include "solana/rpc/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "solana/rpc/redacted_url.h"

namespace kestrom::solana::rpc {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Hands the result to the waiting coroutine on its own executor.
using Completion = std::move_only_function<void(Result<HttpResponse>)>;

// curl_global_init must run before any other libcurl use; the function-local static makes the
// first Impl run it once, even when several threads construct clients.
void global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// One request's state, owned in turn by the queue, the active map and complete(); its address
// stays stable, so libcurl holds it as both write target and private pointer.
struct Transfer {
  std::uint64_t id = 0;
  HttpRequest request;
  std::string redacted;
  Completion completion;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  // Set by write_body when the body would pass the limit, so finish can report the size instead of
  // libcurl's generic write error.
  bool too_large = false;
  char error[CURL_ERROR_SIZE] = {};
  // The end of the request's time-out, counted from when the transfer was handed to libcurl.
  Clock::time_point deadline;

  ~Transfer() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Written as a subtraction so that body.size() + n cannot overflow; body.size() stays within the
  // limit because only fitting chunks are appended. E.g. limit 1000, 900 held, 200 arriving: 200 >
  // 100, so the transfer stops.
  if (n > transfer->request.max_response_bytes - transfer->body.size()) {
    transfer->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  transfer->body.append(data, n);
  return n;
}

// Frees the curl handles before the completion runs; the completion only posts, so the coroutine
// never resumes on the worker thread.
void complete(std::unique_ptr<Transfer> transfer, Result<HttpResponse> result) {
  Completion completion = std::move(transfer->completion);
  transfer.reset();
  completion(std::move(result));
}

}  // namespace

struct HttpClient::Impl {
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> queued;
  // Ids to cancel, drained by the worker; an id with no active transfer is ignored there.
  std::vector<std::uint64_t> cancelled;
  // Once set, submit rejects new transfers, and the worker fails every active one and exits.
  bool stopping = false;
  std::uint64_t next_id = 1;
  CURLM* multi = nullptr;
  std::thread thread;

  Impl() {
    global_init();
    multi = curl_multi_init();
    // Caps parallel connections to one host; further transfers wait inside libcurl for a free
    // connection, which expire covers.
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, MAX_CONNECTIONS_PER_HOST);
    thread = std::thread([this] { run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    // Wakes curl_multi_poll so the worker sees stopping without waiting up to a second; join must
    // come before cleanup of the multi handle the thread still uses.
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        queued.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    if (transfer) {
      complete(std::move(transfer), fail("HTTP client stopped"));
      return;
    }
    curl_multi_wakeup(multi);
  }

  void cancel(std::uint64_t id) {
    {
      std::lock_guard lock(mutex);
      cancelled.push_back(id);
    }
    curl_multi_wakeup(multi);
  }

  bool start(Transfer& t) {
    t.easy = curl_easy_init();
    if (t.easy == nullptr) return false;
    CURL* e = t.easy;
    const HttpRequest& r = t.request;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // libcurl reads a time-out of 0 as none, so values below 1 ms become 1 ms.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, r.timeout.count())));
    // The connect phase never gets longer than the whole request; e.g. timeout 500 ms and
    // connect_timeout 2000 ms set 500 ms.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(
                         1, std::min(r.connect_timeout, r.timeout).count())));
    if (r.follow_redirects) {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    if (r.method == HttpRequest::Method::Post) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // libcurl reads the body from request.body, which the Transfer owns until completion.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
    for (const std::string& header : r.headers) {
      curl_slist* grown = curl_slist_append(t.headers, header.c_str());
      if (grown == nullptr) return false;
      t.headers = grown;
    }
    // No "Expect: 100-continue" round trip before a body.
    if (r.method == HttpRequest::Method::Post) {
      curl_slist* grown = curl_slist_append(t.headers, "Expect:");
      if (grown == nullptr) return false;
      t.headers = grown;
    }
    if (t.headers != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    t.deadline = Clock::now() + std::max(r.timeout, Milliseconds(1));
    return curl_multi_add_handle(multi, e) == CURLM_OK;
  }

  void finish(std::unique_ptr<Transfer> t, CURLcode code) {
    curl_multi_remove_handle(multi, t->easy);
    if (code == CURLE_OK) {
      HttpResponse response;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &response.status);
      const char* content_type = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &content_type);
      if (content_type != nullptr) response.content_type = content_type;
      response.body = std::move(t->body);
      complete(std::move(t), std::move(response));
      return;
    }
    std::string reason;
    if (t->too_large) {
      reason = fmt::format("answer exceeds {} bytes", t->request.max_response_bytes);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      reason = fmt::format("timed out after {} ms", t->request.timeout.count());
    } else {
      // Prefers libcurl's detailed error buffer over the generic text for the code.
      reason = t->error[0] != '\0' ? std::string(t->error) : curl_easy_strerror(code);
    }
    Error error(fmt::format("HTTP request to {} failed: {}", t->redacted, reason));
    complete(std::move(t), std::unexpected(std::move(error)));
  }

  // Fails the transfers whose time-out has passed. libcurl times out a transfer only once it
  // has a connection, so one still waiting for a free connection to its host ends here. Returns
  // the earliest deadline left.
  Clock::time_point expire(std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>>& active) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto it = active.begin(); it != active.end();) {
      if (it->second->deadline > now) {
        next = std::min(next, it->second->deadline);
        ++it;
        continue;
      }
      std::unique_ptr<Transfer> t = std::move(it->second);
      it = active.erase(it);
      finish(std::move(t), CURLE_OPERATION_TIMEDOUT);
    }
    return next;
  }

  void run() {
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> active;
    Clock::time_point next_deadline = Clock::time_point::max();
    for (;;) {
      // Swapped out under the lock so libcurl work runs without holding it; submit and cancel
      // never wait on a transfer.
      std::deque<std::unique_ptr<Transfer>> starting;
      std::vector<std::uint64_t> cancelling;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        starting.swap(queued);
        cancelling.swap(cancelled);
        stop = stopping;
      }
      // Starting before cancelling lets a cancel that arrives in the same batch as its request
      // find it.
      for (auto& t : starting) {
        if (!start(*t)) {
          Error error(
              fmt::format("HTTP request to {} failed: could not set up the transfer", t->redacted));
          if (t->easy != nullptr) curl_multi_remove_handle(multi, t->easy);
          complete(std::move(t), std::unexpected(std::move(error)));
          continue;
        }
        next_deadline = std::min(next_deadline, t->deadline);
        const std::uint64_t id = t->id;
        active.emplace(id, std::move(t));
      }
      for (std::uint64_t id : cancelling) {
        auto it = active.find(id);
        if (it == active.end()) continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi, t->easy);
        Error error(fmt::format("HTTP request to {} cancelled", t->redacted));
        complete(std::move(t), std::unexpected(std::move(error)));
      }
      // Stopping fails every active transfer with the same message a late submit gets.
      if (stop) {
        for (auto& [id, t] : active) {
          curl_multi_remove_handle(multi, t->easy);
          complete(std::move(t), fail("HTTP client stopped"));
        }
        return;
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // Each finished handle maps back to its Transfer through CURLINFO_PRIVATE; one no longer in
      // active is skipped.
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
        const CURLcode code = message->data.result;
        auto it = active.find(raw->id);
        if (it == active.end()) continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active.erase(it);
        finish(std::move(t), code);
      }
      // next_deadline can be stale after a transfer finishes normally; an early pass just
      // recomputes it from the transfers left.
      if (Clock::now() >= next_deadline) next_deadline = expire(active);
      int wait_ms = 1000;
      if (next_deadline != Clock::time_point::max()) {
        // Rounded up so the poll does not wake before the deadline; e.g. 2.3 ms left waits 3 ms,
        // and the wait stays within 0 to 1000 ms.
        const auto left = std::chrono::ceil<Milliseconds>(next_deadline - Clock::now());
        wait_ms = static_cast<int>(std::clamp<Milliseconds::rep>(left.count(), 0, wait_ms));
      }
      // Returns early on socket activity or on curl_multi_wakeup from submit, cancel or the
      // destructor.
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
};

HttpClient::HttpClient() : impl_(std::make_shared<Impl>()) {}

HttpClient::~HttpClient() = default;

asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) {
  std::string redacted = redacted_url(request.url);
  // A local copy keeps the Impl, and with it the worker thread, alive until the awaited result
  // arrives, even if the HttpClient is destroyed meanwhile.
  std::shared_ptr<Impl> impl = impl_;
  // Named, not a temporary of the co_await expression: g++ 12 mishandles those.
  auto initiation = [impl, request = std::move(request),
                     redacted = std::move(redacted)](auto handler) mutable {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->redacted = std::move(redacted);
    {
      // next_id is shared by all concurrent sends, so it is taken under the worker's mutex.
      std::lock_guard lock(impl->mutex);
      transfer->id = impl->next_id++;
    }
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      // A weak reference, so a stored cancellation handler does not keep the client alive; once
      // the Impl is gone, a cancel does nothing.
      std::weak_ptr<Impl> weak = impl;
      slot.assign([weak, id = transfer->id](asio::cancellation_type) {
        if (auto live = weak.lock()) live->cancel(id);
      });
    }
    // The executor is held as outstanding work until the answer is handed over.
    auto executor = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
    transfer->completion = [handler = std::move(handler),
                            executor](Result<HttpResponse> result) mutable {
      asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Detaches the cancellation handler before the result is delivered, so a later cancel
        // signal no longer reaches this finished request.
        if (slot.is_connected()) slot.clear();
        std::move(handler)(std::move(result));
      });
    };
    impl->submit(std::move(transfer));
  };
  Result<HttpResponse> response =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<HttpResponse>)>(
          std::move(initiation), asio::use_awaitable);
  co_return response;
}

asio::awaitable<Result<std::string>> http_get(HttpClient& client, std::string url,
                                              std::chrono::milliseconds timeout,
                                              std::size_t max_response_bytes) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  request.connect_timeout = timeout;
  request.max_response_bytes = max_response_bytes;
  request.follow_redirects = true;
  // Computed before request is moved into send, for use in the status error below.
  const std::string redacted = redacted_url(request.url);
  Result<HttpResponse> response = co_await client.send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response).error());
  // Any non-2xx final status fails with the status and the redacted URL; e.g. 404 gives "HTTP
  // status 404 from " followed by that URL.
  if (response->status < 200 || response->status > 299) {
    co_return failf("HTTP status {} from {}", response->status, redacted);
  }
  co_return std::move(response->body);
}

}  // namespace kestrom::solana::rpc
