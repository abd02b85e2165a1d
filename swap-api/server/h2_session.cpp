#include "swap-api/server/h2_session.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <nghttp2/nghttp2.h>

#include "base/exception_text.h"
#include "base/log.h"
#include "swap-api/server/app_error.h"
#include "swap-api/server/counted_handler.h"
#include "swap-api/server/h2_handler_gate.h"
#include "swap-api/server/h2_write_buffer.h"
#include "swap-api/server/min_rate.h"
#include "swap-api/server/request_memory.h"
#include "swap-api/server/send_queue.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view LOG_TARGET = "kestrom_swap_api::server";

// Bytes read from the socket at a time.
constexpr std::size_t READ_CHUNK = 16 * 1024;
// While a write waits with frames held for the client, what it took of its socket is read this
// often: asked to give way, the connection then credits only what the client took lately, not
// what it took long before and the connection had not yet seen (its writes complete seconds apart
// for a slow reader, and never for one that stopped).
constexpr std::chrono::milliseconds SEND_QUEUE_LOOK{500};
// A field's share of a header list: its name, its value and 32 (RFC 9113 §6.5.2).
constexpr std::size_t HEADER_FIELD_OVERHEAD = 32;

// A handler launched for a stream: the strand it runs on and the signal that cancels it.
struct HandlerControl {
  explicit HandlerControl(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal cancel;
  // The request's header bytes, held against the connection's bound until the handler ends, and
  // what it takes of the connection's memory allowance until then.
  std::size_t header_bytes = 0;
  std::size_t allowed = 0;
  // The answer its request is expected to take (see expected_answer), counted in the
  // connection's backlog until it comes.
  std::size_t expected = 0;
};

void cancel_handler(const std::shared_ptr<HandlerControl>& control) {
  asio::post(control->strand,
             [control] { control->cancel.emit(asio::cancellation_type::terminal); });
}

// Lets go of a handler's control on the handler's own strand. The handler's coroutine may still
// be finishing there after its completion ran (clearing the cancellation slot, which lives in the
// control's signal): posted behind it, the reference is dropped once the coroutine is done with it.
void release_handler(std::shared_ptr<HandlerControl> control) noexcept {
  try {
    const asio::strand<asio::any_io_executor> strand = control->strand;
    asio::post(strand, [control = std::move(control)] {});
  } catch (...) {
    // Out of memory: dropped here.
  }
}

// Where a stream stands, and so which deadline holds it.
enum class Phase {
  Head,       // its header section is arriving: the head time-out from the stream's start
  Body,       // its request is arriving: the body's clocks (see H2ReceiveFlow)
  Queued,     // complete, waiting for a handler slot: no deadline
  Handling,   // its handler runs: no deadline
  Answering,  // its answer is being sent: the send time-out from its last progress, or the
              // connection's while its own window is open; and the minimum rate
  Cut,        // reset by the server; waits for the session to close it
};

// One stream's request as it arrives, and its answer while it is sent.
class H2Stream {
 public:
  H2Stream(std::int32_t stream_id, std::shared_ptr<std::atomic<std::size_t>> live,
           RequestBudget& budget, ClientHoldings::Holder& holder)
      : id(stream_id), taken(budget), slow(holder), live_(std::move(live)) {
    live_->fetch_add(1);
    request.version = "HTTP/2.0";
  }
  ~H2Stream() { live_->fetch_sub(1); }
  H2Stream(const H2Stream&) = delete;
  H2Stream& operator=(const H2Stream&) = delete;

  bool has_deadline() const {
    return phase == Phase::Head || phase == Phase::Body || phase == Phase::Answering;
  }

  const std::int32_t id;
  // What the stream holds of the server's budget (see `memory`): declared before what it counts,
  // so that it is given back after that memory is freed.
  BudgetShare taken;
  // What of the budgets it holds while its client sends its request or takes its answer (see
  // H2Connection::note_slow): what gives way under pressure when the client is slow.
  ClientHoldings::Piece slow;
  HttpRequest request;
  Phase phase = Phase::Head;
  Clock::time_point deadline;
  // The decoded size of the header section being received, the fields the request has (its
  // trailer section's included), and whether either passed its limit (the fields are then
  // dropped and the request is answered 431).
  std::size_t header_list_size = 0;
  std::size_t fields = 0;
  bool header_list_too_large = false;
  // The decoded header bytes the request holds against its connection's bound.
  std::size_t header_bytes = 0;
  // The memory the stream holds for its client: while its request arrives or waits for a handler,
  // its record, fields as stored (`field_memory`) and body's capacity; while its answer is sent,
  // the answer. Of it, the part that the connection's allowance covers; the rest is held in
  // `taken`, which goes to the handler with the request.
  std::size_t field_memory = 0;
  std::size_t memory = 0;
  std::size_t allowed = 0;
  // The route's body limit, known once the body begins.
  std::optional<std::size_t> limit;
  // The minimum rate of the answer while it is sent.
  std::optional<MinRate> rate;
  bool head = false;
  // Answered before its request ended: reset once the answer is out.
  bool reset_when_answered = false;
  // Complete, its request is small (see request_is_small): the handler gate holds it back less.
  bool small = false;
  // Set once the request is complete and its handler runs.
  std::shared_ptr<HandlerControl> handler;
  // What the answer holds of the budgets until the session has taken it into frames: declared
  // before it, so that it is given back after the answer is freed.
  AnswerShare answer_share;
  std::string answer_body;
  std::size_t sent = 0;

 private:
  std::shared_ptr<std::atomic<std::size_t>> live_;
};

// What a stream's record takes while its request arrives: the record, and the session's own
// stream state and map entry beside it.
constexpr std::size_t STREAM_RECORD_MEMORY = sizeof(H2Stream) + 512;

// The memory a request still arriving takes with a body buffer of `body_capacity`: its record and
// its fields as stored beside the body.
std::size_t request_memory(const H2Stream& s, std::size_t body_capacity) {
  return STREAM_RECORD_MEMORY + s.field_memory + heap_block(body_capacity);
}

asio::awaitable<CountedAnswer> answer_request(std::shared_ptr<const RouteTable> table,
                                              std::shared_ptr<RequestBudget> building,
                                              std::chrono::milliseconds wait, HttpRequest request,
                                              BudgetShare held) {
  co_return co_await run_counted(*table, std::move(request), std::move(held), *building, wait);
}

bool is_cancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// The connection: the nghttp2 session and every stream record, touched only on the
// connection's strand. Handler completions and the timer hold it shared and find it closed when
// the connection has ended.
//
// It reads and writes side by side, two loops on the strand: the reader hands what arrives to the
// session at once, so that bodies, resets, window updates and pings are taken while a long answer
// is written; the writer sends what the session has and otherwise waits to be woken; the timer
// enforces the streams' deadlines and the idle GOAWAY whatever either loop is doing. Either loop
// ending (the client gone, an error, the session done, the send time-out, the server's stop) ends
// the other.
//
// The request bodies' windows and clocks are the receive flow's (see H2ReceiveFlow): the
// connection tells it what arrives and what leaves, gives it the session's windows, and cuts the
// bodies it finds late.
//
// What the requests hold is bounded across streams: their decoded header bytes by the
// connection's header budget, and the memory they take until each is complete (stream records,
// fields as stored, bodies' capacity), past what CONNECTION_MEMORY_ALLOWANCE covers for the
// connection, by the server's budget; a stream that would pass either is refused. A handler counts
// against H2_MAX_CONCURRENT_STREAMS until it has ended, even when its stream was reset: complete
// requests beyond it wait in order, and a client that makes more than the waiting limit wait (by
// resetting streams whose handlers still run, say) loses the connection with
// GOAWAY(ENHANCE_YOUR_CALM). Requests also wait while the answers the connection has built and not
// written, with those its running handlers are expected to build, reach the answer backlog's bound
// (see may_start): the client's own untaken answers hold back its further requests, and only
// while they stay untaken.
class H2Connection : public std::enable_shared_from_this<H2Connection>,
                     private H2ReceiveFlow::Session {
 public:
  H2Connection(tcp::socket& socket, const asio::any_io_executor& strand,
               std::shared_ptr<const RouteTable> table, asio::any_io_executor handler_executor,
               std::shared_ptr<std::atomic<std::size_t>> live_streams,
               std::shared_ptr<RequestBudget> budget, std::shared_ptr<RequestBudget> handler_budget,
               ClientHoldings::Holder& holder, std::string peer, const ConnectionLimits& limits)
      : socket_(socket),
        strand_(strand),
        table_(std::move(table)),
        handler_executor_(std::move(handler_executor)),
        live_streams_(std::move(live_streams)),
        budget_(std::move(budget)),
        handler_budget_(std::move(handler_budget)),
        holder_(holder),
        peer_(std::move(peer)),
        limits_(limits),
        flow_(*this,
              h2_receive_windows(limits.h2_connection_body_budget, table_->largest_body_limit()),
              {limits.min_request_body_rate, limits.min_rate_grace, limits.request_body_timeout}),
        out_(*budget_),
        frames_(std::in_place, holder),
        timer_(strand),
        wake_timer_(strand, Clock::time_point::max()) {}

  ~H2Connection() { close(); }
  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;

  // Runs the connection; asked to give way meanwhile, through `give_way`, the hook the connection's
  // holder calls on its strand, it does so (see give_way).
  asio::awaitable<void> run(std::string received, std::function<void()>& give_way) {
    give_way_hook_ = &give_way;
    give_way = [weak = weak_from_this()] {
      if (const std::shared_ptr<H2Connection> self = weak.lock()) self->give_way();
    };
    idle_since_ = Clock::now();
    settings_deadline_ = idle_since_ + limits_.h2_settings_timeout;
    if (open_session() && receive(received.data(), received.size())) {
      free_memory(received);
      look_again();
      try {
        using namespace asio::experimental::awaitable_operators;
        // Each loop ends the other as it ends, so both have ended when this returns.
        co_await (read_loop() && write_loop());
      } catch (...) {
        note_failure(std::current_exception());
      }
    }
    if (failure_) {
      KLOG_ERROR(LOG_TARGET, "HTTP/2 connection failed",
                 log::kv("error", exception_text(failure_)));
    }
    close();
  }

 private:
  bool open_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_option* option = nullptr;
    if (nghttp2_option_new(&option) != 0) {
      nghttp2_session_callbacks_del(callbacks);
      return false;
    }
    nghttp2_option_set_no_auto_window_update(option, 1);
    const int created = nghttp2_session_server_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) {
      session_ = nullptr;
      return false;
    }
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, H2_MAX_CONCURRENT_STREAMS},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, H2_HEADER_LIST_LIMIT},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE,
         static_cast<std::uint32_t>(flow_.windows().initial)}};
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) {
      return false;
    }
    return flow_.open();
  }

  // The session's receive windows, as the receive flow sees them (see H2ReceiveFlow::Session).
  std::int64_t window(std::int32_t id) const override {
    return id == 0 ? nghttp2_session_get_local_window_size(session_)
                   : nghttp2_session_get_stream_local_window_size(session_, id);
  }
  std::int64_t announced_window(std::int32_t id) const override {
    return nghttp2_session_get_stream_effective_local_window_size(session_, id);
  }
  void consume_connection(std::size_t n) override {
    nghttp2_session_consume_connection(session_, n);
  }
  void consume_stream(std::int32_t id, std::size_t n) override {
    nghttp2_session_consume_stream(session_, id, n);
  }
  bool set_window(std::int32_t id, std::size_t size) override {
    return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, id,
                                                 static_cast<std::int32_t>(size)) == 0;
  }

  // Reads what the client sends into the session as it comes, whatever the writer is doing,
  // until the client leaves, a read fails, the session fails or the connection ends.
  asio::awaitable<void> read_loop() {
    try {
      std::vector<char> in(READ_CHUNK);
      while (!ending_) {
        boost::system::error_code ec;
        const std::size_t got = co_await socket_.async_read_some(
            asio::buffer(in), asio::redirect_error(asio::use_awaitable, ec));
        if (leaving_ && !ending_) {
          // The session is over: what the client sends is read and dropped until it closes, so
          // that the connection's last bytes reach it rather than a reset. A read cancelled to
          // free the frames being written is read again.
          if (ec && ec != asio::error::operation_aborted) break;
          continue;
        }
        if (ec || ending_ || !receive(in.data(), got)) break;
        look_again();
      }
    } catch (...) {
      note_failure(std::current_exception());
    }
    end();
  }

  bool receive(const char* data, std::size_t size) {
    if (size == 0) return true;
    return nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(data), size) >=
           0;
  }

  // Writes what the session has to send as it comes, and waits to be woken when it has nothing.
  // Ends once the session wants neither to read nor to write and its last bytes are out, when a
  // write fails, or when the connection ends (a write that the client accepts no byte of for the
  // send time-out ends it: see on_timer).
  asio::awaitable<void> write_loop() {
    try {
      while (!ending_) {
        if (!out_.gather([this](const std::uint8_t** data) {
              return nghttp2_session_mem_send(session_, data);
            })) {
          break;
        }
        hold_frames();
        if (out_.unwritten().empty()) {
          if (nghttp2_session_want_read(session_) == 0 &&
              nghttp2_session_want_write(session_) == 0) {
            if (leaving_) {
              // Its GOAWAY written, the connection waits for its client to close, a bounded time.
              boost::system::error_code ignored;
              socket_.shutdown(tcp::socket::shutdown_send, ignored);
              co_return;
            }
            break;
          }
          out_.idle();
          boost::system::error_code ec;
          writer_waits_ = true;
          co_await wake_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          writer_waits_ = false;
          continue;
        }
        // Sending may have closed streams and given bodies their window back.
        look_again();
        if (!co_await write_out()) break;
        // The window updates written reach the client: bodies waiting for them are timed again.
        // Answers written may let waiting requests start.
        if (flow_.updates_gathered() || !queued_.empty()) {
          flow_.updates_written();
          look_again();
        }
      }
    } catch (...) {
      note_failure(std::current_exception());
    }
    writing_ = false;
    end();
  }

  // Writes what was gathered, whole. False when a write fails or the connection ends meanwhile.
  asio::awaitable<bool> write_out() {
    while (!out_.unwritten().empty()) {
      if (ending_) co_return false;
      write_deadline_ = Clock::now() + limits_.send_timeout;
      arm(write_deadline_);
      boost::system::error_code ec;
      writing_ = true;
      const std::string_view rest = out_.unwritten();
      const std::size_t wrote = co_await socket_.async_write_some(
          asio::buffer(rest.data(), rest.size()), asio::redirect_error(asio::use_awaitable, ec));
      out_.wrote(wrote);
      queue_.wrote(wrote);
      writing_ = false;
      if (std::exchange(drop_frames_, false)) {
        // The write was cancelled so that the frames not yet begun go: the rest of the one being
        // written goes out, then the GOAWAY.
        out_.drop_unwritten_frames();
        if (ec == asio::error::operation_aborted && !ending_) ec = {};
      }
      if (ec || !frames_) co_return false;
      if (!out_.unwritten().empty()) note_frames_taken();
      hold_frames();
    }
    co_return true;
  }

  // The frames not yet written hold, for their client, what the write buffer takes of the
  // server's budget (its first IDLE bytes are outside it); nothing once the connection leaves.
  void hold_frames() {
    frames_->hold(leaving_ || out_.unwritten().empty() ? 0 : out_.held());
  }

  // A write waits with frames held for the client: what it takes of its socket is read every
  // SEND_QUEUE_LOOK.
  bool frames_wait() const { return writing_ && frames_->bytes() > 0; }

  // Tells the frames' piece what the client took of what was written to its socket, and the
  // answers waiting behind those frames too: an answer whose stream window is open is framed only
  // once the frames before it have gone, so it moves as its client takes the connection's bytes.
  void note_frames_taken() {
    next_queue_look_ = Clock::now() + SEND_QUEUE_LOOK;
    const std::size_t taken = queue_.taken_since(socket_.native_handle());
    if (taken == 0) return;
    frames_->moved(taken);
    for (auto& [id, s] : streams_) {
      if (s->phase == Phase::Answering && s->sent < s->answer_body.size() &&
          nghttp2_session_get_stream_remote_window_size(session_, id) > 0) {
        s->slow.moved(taken);
      }
    }
  }

  // Ends both loops: the writer's wait and the socket's operations are cancelled, and neither
  // loop starts another.
  void end() noexcept {
    if (ending_) return;
    ending_ = true;
    wake_writer();
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }

  void wake_writer() noexcept {
    if (!std::exchange(writer_waits_, false)) return;
    try {
      wake_timer_.cancel();
    } catch (...) {
      // Not expected: cancelling a timer's wait reports no error.
    }
  }

  // A fault of this connection is logged when it ends; cancellation (the server stopping) ends
  // it quietly.
  void note_failure(const std::exception_ptr& failure) noexcept {
    if (!failure_ && !is_cancellation(failure)) failure_ = failure;
  }

  // Something changed (bytes read or sent, an answer submitted, a deadline reached): marks the
  // bodies held back or let go, resets the streams past their deadlines, arms the timer for the
  // next one and wakes the writer when the session has something to send, or is done.
  void look_again() noexcept {
    if (session_ == nullptr || ending_) return;
    try {
      // Answers written may have brought the connection's unsent bytes under their bound.
      start_waiting();
      std::optional<Clock::time_point> next;
      do {
        recheck_ = false;
        flow_.update_holds(Clock::now());
        next = enforce_deadlines();
      } while (recheck_);
      const auto consider = [&next](Clock::time_point at) {
        if (!next || at < *next) next = at;
      };
      if (writing_) consider(write_deadline_);
      if (frames_wait()) consider(next_queue_look_);
      if (leaving_) consider(leave_by_);
      if (next) arm(*next);
    } catch (...) {
      note_failure(std::current_exception());
      end();
      return;
    }
    if (nghttp2_session_want_write(session_) != 0 || nghttp2_session_want_read(session_) == 0) {
      wake_writer();
    }
  }

  // Resets the streams past their deadline and says goodbye to a connection idle too long.
  // Returns the next deadline, if any.
  std::optional<Clock::time_point> enforce_deadlines() {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point at) {
      if (!next || at < *next) next = at;
    };
    if (!settings_acknowledged_ && !said_goodbye_) {
      if (now >= settings_deadline_) {
        nghttp2_session_terminate_session(session_, NGHTTP2_SETTINGS_TIMEOUT);
        said_goodbye_ = true;
      } else {
        consider(settings_deadline_);
      }
    }
    if (streams_.empty() && !said_goodbye_) {
      const Clock::time_point idle_end = idle_since_ + limits_.h2_idle_timeout;
      if (now >= idle_end) {
        nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
        said_goodbye_ = true;
      } else {
        consider(idle_end);
      }
    }
    std::vector<std::int32_t> late;
    if (const std::optional<Clock::time_point> at = flow_.deadlines(now, late)) consider(*at);
    for (const std::int32_t id : late) cut(id, *stream(id));
    for (auto& [id, stream] : streams_) {
      // A body's clocks are the receive flow's.
      excuse_if_held_back(id, *stream, now);
      if (!stream->has_deadline() || stream->phase == Phase::Body) continue;
      // An answer its client leaves room for waits its turn while the connection sends others.
      if (now >= stream->deadline && stream->phase == Phase::Answering &&
          nghttp2_session_get_stream_remote_window_size(session_, id) > 0) {
        stream->deadline = std::max(stream->deadline, last_answer_progress_ + limits_.send_timeout);
      }
      Clock::time_point end = stream->deadline;
      if (stream->rate && stream->phase == Phase::Answering &&
          stream->sent < stream->answer_body.size()) {
        end = std::min(end, stream->rate->deadline());
      }
      if (now >= end) {
        cut(id, *stream);
      } else {
        consider(end);
      }
    }
    return next;
  }

  // Resets a stream past its deadline; a request still arriving releases what it holds at once.
  void cut(std::int32_t id, H2Stream& stream) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    if (stream.phase == Phase::Head || stream.phase == Phase::Body) {
      drop_request(id, stream, true);
      // Bodies given their window back meanwhile have deadlines again: they are looked at again.
      recheck_ = true;
    }
    stream.phase = Phase::Cut;
  }

  // Asked to give way under pressure: the streams whose client has been slow to send or take what
  // they hold, for GIVE_WAY_MIN_AGE or more, give it up, a request still arriving refused
  // (REFUSED_STREAM: the client may send it again) and an answer dropped (CANCEL); the others go
  // on. When the client does not take even the frames already written to its socket, no reset can
  // reach it: the connection leaves (see leave). A connection whose client took everything
  // meanwhile is kept as it is.
  void give_way() noexcept {
    if (session_ != nullptr && !ending_ && !leaving_) {
      try {
        const Clock::time_point now = Clock::now();
        if (writing_) note_frames_taken();
        std::vector<std::int32_t> old;
        std::size_t held = 0;
        Clock::duration longest{};
        const auto weigh = [&](const ClientHoldings::Piece& piece) {
          if (!piece.old(now)) return false;
          held += piece.bytes();
          longest = std::max(longest, piece.age(now));
          return true;
        };
        for (auto& [id, stream] : streams_) {
          excuse_if_held_back(id, *stream, now);
          if (weigh(stream->slow)) old.push_back(id);
        }
        const bool stuck = weigh(*frames_);
        const auto for_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
        if (stuck) {
          KLOG_WARN(LOG_TARGET,
                    "closing an HTTP/2 connection whose client does not take what is written to "
                    "it, while the server's memory for its clients is pressed",
                    log::kv("peer", peer_), log::kv("streams", old.size()), log::kv("held", held),
                    log::kv("for_ms", for_ms));
          leave(now);
        } else if (!old.empty()) {
          KLOG_WARN(LOG_TARGET,
                    "resetting the HTTP/2 streams whose client is slow to send or take what they "
                    "hold, while the server's memory for its clients is pressed",
                    log::kv("peer", peer_), log::kv("streams", old.size()), log::kv("held", held),
                    log::kv("for_ms", for_ms));
          for (const std::int32_t id : old) {
            H2Stream& stream = *streams_.at(id);
            if (stream.phase == Phase::Head || stream.phase == Phase::Body) {
              refuse(id, stream);
            } else {
              drop_answer(id, stream);
            }
          }
        }
      } catch (...) {
        note_failure(std::current_exception());
        end();
      }
    }
    // A connection that ends is settled as its pieces go; one that goes on (or leaves) may be
    // asked again, and has given up what it was asked for.
    if (ending_) return;
    holder_.gave_way();
    look_again();
  }

  // Leaves a connection whose client does not take what is written to its socket. What it holds
  // goes now: every stream's request and answer, the handlers still running, and the frames not
  // yet begun (the write waiting for room is cancelled for them). The rest of the frame being
  // written then goes out, and after it a GOAWAY(ENHANCE_YOUR_CALM) naming the last stream whose
  // handler started, so that a client that reads again learns which requests may have run. The
  // connection closes once its client closes after reading it, or after the send time-out.
  void leave(Clock::time_point now) {
    leaving_ = true;
    said_goodbye_ = true;
    leave_by_ = now + limits_.send_timeout;
    nghttp2_session_terminate_session2(session_, last_started_, NGHTTP2_ENHANCE_YOUR_CALM);
    for (auto& [id, stream] : streams_) {
      free_answer(*stream);
      drop_request(id, *stream, true);
      stream->phase = Phase::Cut;
    }
    queued_.clear();
    for (const std::shared_ptr<HandlerControl>& control : running_) cancel_handler(control);
    hold_frames();
    if (writing_) {
      drop_frames_ = true;
      boost::system::error_code ignored;
      socket_.cancel(ignored);
    } else {
      out_.drop_unwritten_frames();
      wake_writer();
    }
  }

  // A body the receive flow holds back without window is not its client's delay: its piece does
  // not age meanwhile.
  void excuse_if_held_back(std::int32_t id, H2Stream& stream, Clock::time_point now) {
    if (stream.phase == Phase::Body && flow_.held(id)) stream.slow.excuse(now);
  }

  // Frees an answer not yet all taken into frames, and what it holds of the budgets.
  void free_answer(H2Stream& stream) {
    unsent_answers_ -= stream.answer_body.size() - stream.sent;
    free_memory(stream.answer_body);
    stream.sent = 0;
    stream.answer_share = AnswerShare{};
    account(stream, 0);
  }

  // Drops an answer its client is slow to take: its memory goes now, and the stream is reset.
  void drop_answer(std::int32_t id, H2Stream& stream) {
    free_answer(stream);
    if (stream.phase != Phase::Cut) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
      stream.phase = Phase::Cut;
    }
    note_slow(stream);
  }

  // Refuses a stream whose request the connection or the server cannot hold: nothing of it was
  // processed, so the client may send it again.
  void refuse(std::int32_t id, H2Stream& stream) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
    drop_request(id, stream, true);
    stream.phase = Phase::Cut;
  }

  // Makes the timer fire by `at` at the latest.
  void arm(Clock::time_point at) {
    if (armed_ && *armed_ <= at) return;
    armed_ = at;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->on_timer();
    });
  }

  // A write that the client accepted no byte of for the send time-out ends the connection;
  // otherwise the deadlines are looked at, whatever the writer is doing.
  void on_timer() noexcept {
    if (session_ == nullptr || ending_) return;
    armed_.reset();
    const Clock::time_point now = Clock::now();
    if ((writing_ && now >= write_deadline_) || (leaving_ && now >= leave_by_)) {
      end();
      return;
    }
    if (frames_wait() && now >= next_queue_look_) note_frames_taken();
    look_again();
  }

  // Ends the session, frees every stream and cancels every handler still running.
  void close() {
    if (session_ != nullptr) {
      nghttp2_session_del(session_);
      session_ = nullptr;
    }
    if (give_way_hook_ != nullptr) *std::exchange(give_way_hook_, nullptr) = nullptr;
    timer_.cancel();
    // What the streams held of the server's budget goes back with them.
    streams_.clear();
    frames_.reset();
    flow_.clear();
    queued_.clear();
    for (const std::shared_ptr<HandlerControl>& control : running_) cancel_handler(control);
    running_.clear();
  }

  H2Stream* stream(std::int32_t id) {
    const auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  // The stream's buffered body leaves the connection's body budget and windows: handed to its
  // handler, or freed with the request (`open` false: the stream has closed). The caller frees or
  // hands on the body right after; its memory stays counted until then.
  void release_body(std::int32_t id, H2Stream&, bool open) {
    flow_.release(id, open, Clock::now());
  }

  // Everything a request not handed to its handler holds: its body, its memory in the budgets and
  // its header bytes, freed. Its stream no longer grows a body.
  void drop_request(std::int32_t id, H2Stream& s, bool open) {
    release_body(id, s, open);
    free_memory(s.request);
    leave_budget(s);
    header_bytes_ -= std::exchange(s.header_bytes, 0);
  }

  // The request no longer counts against the connection's allowance and the server's budget.
  void leave_budget(H2Stream& s) {
    s.field_memory = 0;
    account(s, 0);
  }

  // The stream now holds `memory` in all. Growing, what the connection's allowance still covers
  // comes from it and the rest from the server's budget: false, changing nothing, when the budget
  // cannot give it. A younger body, which the server may keep without window, does not take the
  // budget's reserve: that is for requests that move. Shrinking, the budget's part goes back
  // first.
  bool account(H2Stream& s, std::size_t memory) {
    if (memory >= s.memory) {
      const std::size_t more = memory - s.memory;
      const std::size_t covered = std::min(more, allowance_left_);
      const bool younger_body = s.phase == Phase::Body && flow_.younger(s.id);
      if (more > covered && !s.taken.hold(s.taken.held() + (more - covered), !younger_body)) {
        return false;
      }
      allowance_left_ -= covered;
      s.allowed += covered;
    } else {
      const std::size_t less = s.memory - memory;
      const std::size_t from_budget = std::min(less, s.taken.held());
      s.taken.hold(s.taken.held() - from_budget);
      s.allowed -= less - from_budget;
      allowance_left_ += less - from_budget;
    }
    s.memory = memory;
    note_slow(s);
    return true;
  }

  // What the stream holds for its client while the client is the one to move it (its request
  // arriving, its answer to take), told to its piece; nothing while the server has the request.
  static void note_slow(H2Stream& s) {
    const bool clients = s.phase == Phase::Head || s.phase == Phase::Body ||
                         s.phase == Phase::Answering || s.phase == Phase::Cut;
    s.slow.hold(clients ? s.taken.held() + s.answer_share.held() : 0);
  }

  // A request has arrived whole: it runs when a handler may start, or waits, counted as it
  // arrived, until one may. Too many waiting end the connection.
  void complete(std::int32_t id, H2Stream& s) {
    flow_.complete(id, Clock::now());
    s.phase = Phase::Queued;
    note_slow(s);
    s.small = request_is_small(*table_, s.request, *handler_budget_);
    queued_.push_back(id);
    start_waiting();
    if (s.phase != Phase::Queued) return;
    // The body, held until the handler takes it, may be what the oldest body waits for.
    flow_.give_back();
    if (queued_.size() > limits_.h2_max_waiting_handlers && !said_goodbye_) {
      nghttp2_session_terminate_session(session_, NGHTTP2_ENHANCE_YOUR_CALM);
      said_goodbye_ = true;
    }
  }

  // The backlog past which a connection starts no further handler: room for a few of the longest
  // answers the routes give lately, and at least the limits' bound.
  std::size_t answer_backlog_bound() const {
    return std::max(limits_.h2_answer_backlog,
                    H2_BACKLOG_ANSWERS * table_->largest_answer_estimate());
  }

  // What the handler gate weighs (see h2_handler_gate.h): of the answer bytes not yet written,
  // those the client's windows let the connection send (with the write buffer's) and those that
  // wait on its windows.
  H2GateCounts gate_counts() const {
    std::size_t sendable = 0;
    for (const auto& [id, s] : streams_) {
      const std::size_t unsent = s->answer_body.size() - s->sent;
      if (unsent == 0) continue;
      const std::int32_t window = nghttp2_session_get_stream_remote_window_size(session_, id);
      sendable += std::min(unsent, window > 0 ? static_cast<std::size_t>(window) : 0);
    }
    const std::int32_t window = nghttp2_session_get_remote_window_size(session_);
    sendable = std::min(sendable, window > 0 ? static_cast<std::size_t>(window) : 0);
    H2GateCounts c;
    c.running = running_.size();
    c.slots = H2_MAX_CONCURRENT_STREAMS;
    c.on_socket = sendable + out_.unwritten().size();
    c.on_windows = unsent_answers_ - sendable;
    c.forecast = expected_answers_;
    c.bound = answer_backlog_bound();
    return c;
  }

  // Starts the waiting requests that the handler gate lets start, looked at in the order they
  // came: a small request is not held behind a large one that must wait, and large ones keep
  // their order. A request whose stream went while it waited is dropped once every request ahead
  // of it has started, having counted as waiting until its turn.
  void start_waiting() {
    if (queued_.empty()) return;
    H2GateCounts counts = gate_counts();
    bool large_waits = false;
    bool any_waits = false;
    for (auto it = queued_.begin(); it != queued_.end() && counts.running < counts.slots;) {
      H2Stream* s = stream(*it);
      if (s == nullptr || s->phase != Phase::Queued) {
        it = any_waits ? std::next(it) : queued_.erase(it);
        continue;
      }
      if ((s->small || !large_waits) && h2_may_start(counts, s->small)) {
        const std::int32_t id = *it;
        it = queued_.erase(it);
        launch(id, *s);
        counts.running = running_.size();
        counts.forecast = expected_answers_;
        continue;
      }
      any_waits = true;
      if (!s->small) large_waits = true;
      ++it;
    }
  }

  // Hands the request to its handler, with what it holds of the server's budget and of the
  // connection's allowance: they are given back once the handler has ended and freed it.
  void launch(std::int32_t id, H2Stream& stream) {
    release_body(id, stream, true);
    stream.head = stream.request.method == "HEAD";
    stream.phase = Phase::Handling;
    HttpRequest request = std::exchange(stream.request, {});
    auto control = std::make_shared<HandlerControl>(handler_executor_);
    control->header_bytes = std::exchange(stream.header_bytes, 0);
    control->allowed = std::exchange(stream.allowed, 0);
    control->expected = expected_answer(*table_, request);
    expected_answers_ += control->expected;
    stream.memory = 0;
    stream.field_memory = 0;
    BudgetShare held = std::move(stream.taken);
    note_slow(stream);
    last_started_ = std::max(last_started_, id);
    stream.handler = control;
    running_.insert(control);
    asio::co_spawn(
        control->strand,
        answer_request(table_, handler_budget_, limits_.handler_memory_wait, std::move(request),
                       std::move(held)),
        asio::bind_cancellation_slot(
            control->cancel.slot(), [self = shared_from_this(), id, control](
                                        std::exception_ptr failure, CountedAnswer answer) mutable {
              try {
                if (failure) answer.answer = app_error_into_response(Error("Internal error"));
                const asio::any_io_executor strand = self->strand_;
                asio::post(strand, [self = std::move(self), id, control = std::move(control),
                                    answer = std::move(answer)]() mutable {
                  self->answered(id, control, std::move(answer));
                  release_handler(std::move(control));
                });
              } catch (...) {
                // Out of memory: the stream is left to its deadline or its connection's end.
              }
            }));
  }

  void answered(std::int32_t id, const std::shared_ptr<HandlerControl>& control,
                CountedAnswer answer) noexcept {
    running_.erase(control);
    if (session_ == nullptr) return;
    header_bytes_ -= control->header_bytes;
    allowance_left_ += control->allowed;
    expected_answers_ -= control->expected;
    take_answer(id, control, std::move(answer));
    // An answer to send, or a waiting request started, whose body leaving may give other streams
    // their window and their deadlines back.
    look_again();
  }

  void take_answer(std::int32_t id, const std::shared_ptr<HandlerControl>& control,
                   CountedAnswer answer) noexcept {
    try {
      start_waiting();
    } catch (...) {
      failure_ = std::current_exception();
      nghttp2_session_terminate_session(session_, NGHTTP2_INTERNAL_ERROR);
      return;
    }
    H2Stream* s = stream(id);
    // The stream was reset or closed meanwhile, or the connection leaves: nobody waits for the
    // answer.
    if (s == nullptr || s->handler != control || s->phase == Phase::Cut) return;
    try {
      s->answer_share = std::move(answer.share);
      // A handler that failed outside its route answers 500 with nothing counted for it: the
      // stream counts it as the listener's own refusals are counted.
      if (s->answer_share.held() == 0) account(*s, answer_memory(answer.answer));
      respond(id, *s, std::move(answer.answer));
    } catch (...) {
      failure_ = std::current_exception();
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    }
  }

  static ssize_t read_answer(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void* user) {
    auto* stream = static_cast<H2Stream*>(source->ptr);
    // Given up under pressure (its answer freed), its reset not yet sent.
    if (stream->phase == Phase::Cut) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::size_t n = std::min(length, stream->answer_body.size() - stream->sent);
    std::memcpy(buf, stream->answer_body.data() + stream->sent, n);
    stream->sent += n;
    H2Connection& self = of(user);
    self.unsent_answers_ -= n;
    stream->slow.moved(n);
    self.last_answer_progress_ = Clock::now();
    stream->rate->add(n, self.last_answer_progress_);
    stream->deadline = self.last_answer_progress_ + self.limits_.send_timeout;
    if (stream->sent == stream->answer_body.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      // All of it is in the session's frames now: the answer's memory goes.
      free_memory(stream->answer_body);
      stream->sent = 0;
      stream->answer_share = AnswerShare{};
      self.account(*stream, 0);
    }
    return static_cast<ssize_t>(n);
  }

  // Submits the answer, whose memory the stream's answer share (or, for the listener's own
  // refusals, its memory) holds until it is all in the session's frames.
  void respond(std::int32_t id, H2Stream& stream, HttpAnswer answer) {
    stream.phase = Phase::Answering;
    stream.rate.emplace(limits_.min_response_rate, limits_.min_rate_grace, limits_.send_timeout);
    stream.deadline = Clock::now() + limits_.send_timeout;
    // HEAD answers carry the GET answer's length and no body.
    const std::size_t length = answer.body.size();
    if (stream.head) {
      free_memory(answer.body);
      stream.answer_share = AnswerShare{};
    }
    std::vector<std::pair<std::string, std::string>> fields;
    fields.emplace_back(":status", std::to_string(answer.status));
    if (!answer.content_type.empty()) fields.emplace_back("content-type", answer.content_type);
    fields.emplace_back("content-length", std::to_string(length));
    for (auto& [name, value] : answer.headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      fields.emplace_back(std::move(lower), std::move(value));
    }
    std::vector<nghttp2_nv> nvs;
    nvs.reserve(fields.size());
    for (auto& [name, value] : fields) {
      nvs.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                               reinterpret_cast<std::uint8_t*>(value.data()), name.size(),
                               value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    stream.answer_body = std::move(answer.body);
    unsent_answers_ += stream.answer_body.size();
    note_slow(stream);
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = read_answer;
    // The header values are copied by the session; the body is read from the stream record,
    // which lives until the stream closes.
    nghttp2_submit_response(session_, id, nvs.data(), nvs.size(),
                            stream.answer_body.empty() ? nullptr : &provider);
  }

  // Answers `status` to a request that is dropped (a header list past the limit: 431; a body
  // the server's budget cannot hold: 503); a request still arriving is reset without error once
  // the answer is out (RFC 9113 §8.1).
  void reject(std::int32_t id, H2Stream& stream, unsigned status, bool request_ended) {
    drop_request(id, stream, true);
    stream.reset_when_answered = !request_ended;
    HttpAnswer answer{status, {}, {}, {}};
    // A few bytes, which the connection's allowance covers unless its streams hold all of it.
    account(stream, answer_memory(answer));
    respond(id, stream, std::move(answer));
  }

  static H2Connection& of(void* user) { return *static_cast<H2Connection*>(user); }

  // Runs a callback's body: nothing may unwind through nghttp2's C frames, so an exception
  // fails the session, and the connection ends with it logged.
  template <class F>
  static int guarded(void* user, F&& body) noexcept {
    try {
      return body(of(user));
    } catch (...) {
      of(user).failure_ = std::current_exception();
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    return guarded(user, [frame](H2Connection& self) {
      if (frame->hd.type != NGHTTP2_HEADERS) return 0;
      if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        auto stream = std::make_unique<H2Stream>(frame->hd.stream_id, self.live_streams_,
                                                 *self.budget_, self.holder_);
        stream->deadline = Clock::now() + self.limits_.request_head_timeout;
        H2Stream& s = *stream;
        self.streams_[frame->hd.stream_id] = std::move(stream);
        if (!self.account(s, STREAM_RECORD_MEMORY)) self.refuse(frame->hd.stream_id, s);
      } else if (H2Stream* stream = self.stream(frame->hd.stream_id)) {
        // A trailer section is a header list of its own.
        stream->header_list_size = 0;
      }
      return 0;
    });
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user) {
    return guarded(user, [&](H2Connection& self) {
      H2Stream* stream = self.stream(frame->hd.stream_id);
      if (stream == nullptr || (stream->phase != Phase::Head && stream->phase != Phase::Body)) {
        return 0;
      }
      if (stream->phase == Phase::Body) self.flow_.arrived(frame->hd.stream_id, 0, Clock::now());
      // Counted as decoded, so that a few bytes of table references cannot make it hold more.
      const std::size_t field = namelen + valuelen + HEADER_FIELD_OVERHEAD;
      stream->header_list_size += field;
      if (namelen == 0 || name[0] != ':') ++stream->fields;
      if (stream->header_list_too_large || stream->header_list_size > H2_HEADER_LIST_LIMIT ||
          stream->fields > MAX_HEADER_FIELDS) {
        if (!stream->header_list_too_large) {
          stream->header_list_too_large = true;
          free_memory(stream->request.headers);
          self.header_bytes_ -= std::exchange(stream->header_bytes, 0);
          stream->field_memory = 0;
          self.account(*stream, request_memory(*stream, stream->request.body.capacity()));
        }
        return 0;
      }
      if (!self.hold_header_field(*stream, field, stored_field_memory(namelen, valuelen))) {
        self.refuse(frame->hd.stream_id, *stream);
        return 0;
      }
      const std::string_view n(reinterpret_cast<const char*>(name), namelen);
      const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
      if (n == ":method") {
        stream->request.method = std::string(v);
      } else if (n == ":path") {
        auto [path, query] = split_target(v);
        stream->request.path = std::string(path);
        stream->request.query = std::string(query);
      } else if (!n.starts_with(':')) {
        stream->request.headers.emplace_back(std::string(n), std::string(v));
      }
      return 0;
    });
  }

  // Takes a decoded header field for the stream's request: its `field` bytes from the
  // connection's header budget, and the `memory` it takes as stored from the connection's
  // allowance and the server's budget. False, taking nothing, when either is spent.
  bool hold_header_field(H2Stream& stream, std::size_t field, std::size_t memory) {
    if (field > limits_.h2_connection_header_budget - header_bytes_) return false;
    if (!account(stream, stream.memory + memory)) return false;
    stream.field_memory += memory;
    stream.header_bytes += field;
    header_bytes_ += field;
    return true;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t len, void* user) {
    return guarded(user, [&](H2Connection& self) {
      H2Stream* stream = self.stream(stream_id);
      if (stream == nullptr || stream->phase != Phase::Body) {
        self.flow_.discard(stream_id, len);
        return 0;
      }
      self.flow_.arrived(stream_id, len, Clock::now());
      stream->slow.moved(len);
      HttpRequest& request = stream->request;
      if (!request.body_too_large && request.body.size() + len > *stream->limit) {
        // Past the limit the body is freed and dropped as it arrives; the handler answers 413.
        self.flow_.overflow(stream_id, Clock::now());
        request.body_too_large = true;
        free_memory(request.body);
        self.account(*stream, request_memory(*stream, 0));
      }
      if (request.body_too_large) {
        self.flow_.discard(stream_id, len);
        return 0;
      }
      // The body grows geometrically, at most to its need, and its memory is taken first.
      const std::size_t size = request.body.size() + len;
      const std::size_t capacity =
          grown_capacity(request.body.capacity(), size, self.flow_.need(stream_id));
      if (!self.account(*stream, request_memory(*stream, std::max(capacity, size)))) {
        // The server holds all it may of requests still arriving.
        self.flow_.discard(stream_id, len);
        if (request.body.empty()) {
          self.refuse(stream_id, *stream);
        } else {
          self.reject(stream_id, *stream, 503, false);
        }
        return 0;
      }
      reserve_exactly(request.body, capacity);
      request.body.append(reinterpret_cast<const char*>(data), len);
      self.flow_.keep(stream_id, len);
      return 0;
    });
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    return guarded(user, [frame](H2Connection& self) {
      if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
        self.settings_acknowledged_ = true;
        // The streams' windows now stand as the client sees them: they may leave more room.
        self.flow_.give_back();
        return 0;
      }
      if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
      const std::int32_t id = frame->hd.stream_id;
      H2Stream* stream = self.stream(id);
      if (stream == nullptr || (stream->phase != Phase::Head && stream->phase != Phase::Body)) {
        return 0;
      }
      const bool ended = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
      if (frame->hd.type == NGHTTP2_HEADERS && stream->header_list_too_large) {
        self.reject(id, *stream, 431, ended);
      } else if (ended) {
        self.complete(id, *stream);
      } else if (stream->phase == Phase::Head) {
        self.begin_body(id, *stream);
      }
      return 0;
    });
  }

  // The header section is in and a body follows: its limit and its need are known, and its
  // clocks start.
  void begin_body(std::int32_t id, H2Stream& stream) {
    stream.phase = Phase::Body;
    const HttpRequest& request = stream.request;
    stream.limit = table_->body_limit(request.method, request.path);
    // What the body may need of the connection's budget: the limit, or the declared length when
    // smaller.
    std::size_t need = *stream.limit;
    for (const auto& [name, value] : request.headers) {
      std::size_t declared = 0;
      if (name == "content-length" &&
          std::from_chars(value.data(), value.data() + value.size(), declared).ec == std::errc{}) {
        need = std::min(need, declared);
      }
    }
    flow_.begin(id, need, Clock::now());
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    return guarded(user, [session, frame](H2Connection& self) {
      if (frame->hd.type == NGHTTP2_WINDOW_UPDATE) {
        // In the write buffer now: it reaches the client once that is written.
        self.flow_.update_gathered(
            frame->hd.stream_id,
            static_cast<std::size_t>(frame->window_update.window_size_increment));
        return 0;
      }
      if (frame->hd.type != NGHTTP2_HEADERS || (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
        return 0;
      }
      H2Stream* stream = self.stream(frame->hd.stream_id);
      if (stream != nullptr && stream->reset_when_answered) {
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                  NGHTTP2_NO_ERROR);
      }
      return 0;
    });
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
    return guarded(user, [stream_id](H2Connection& self) {
      const auto it = self.streams_.find(stream_id);
      if (it == self.streams_.end()) return 0;
      H2Stream& stream = *it->second;
      self.unsent_answers_ -= stream.answer_body.size() - stream.sent;
      free_memory(stream.answer_body);
      self.drop_request(stream_id, stream, false);
      // Closed before its answer (reset by the client, say): nobody waits for the handler.
      if (stream.handler && self.running_.contains(stream.handler)) cancel_handler(stream.handler);
      self.streams_.erase(it);
      if (self.streams_.empty()) self.idle_since_ = Clock::now();
      return 0;
    });
  }

  tcp::socket& socket_;
  asio::any_io_executor strand_;
  std::shared_ptr<const RouteTable> table_;
  asio::any_io_executor handler_executor_;
  std::shared_ptr<std::atomic<std::size_t>> live_streams_;
  std::shared_ptr<RequestBudget> budget_;
  std::shared_ptr<RequestBudget> handler_budget_;
  // What the connection holds for its client while the client is slow to send or take, its
  // streams' pieces and the frames' (frames_); the client's address for the log.
  ClientHoldings::Holder& holder_;
  const std::string peer_;
  // The hook through which the holder's give-way reaches this connection, cleared as it closes.
  std::function<void()>* give_way_hook_ = nullptr;
  const ConnectionLimits limits_;
  H2ReceiveFlow flow_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::unique_ptr<H2Stream>> streams_;
  // Handlers not yet ended, whether or not their stream is still open.
  std::unordered_set<std::shared_ptr<HandlerControl>> running_;
  // Complete requests waiting for a handler slot, in arrival order; those whose stream went
  // meanwhile stay counted until their turn.
  std::deque<std::int32_t> queued_;
  // Decoded header bytes held by the requests of this connection's streams and handlers.
  std::size_t header_bytes_ = 0;
  // Of CONNECTION_MEMORY_ALLOWANCE, what the streams' requests and answers and the running
  // handlers do not take yet.
  std::size_t allowance_left_ = CONNECTION_MEMORY_ALLOWANCE;
  // Answer bytes submitted and not yet taken into the session's frames.
  std::size_t unsent_answers_ = 0;
  // What the running handlers' routes are expected to answer (see HandlerControl).
  std::size_t expected_answers_ = 0;
  // Until the client acknowledges the server's SETTINGS, the time it has to.
  bool settings_acknowledged_ = false;
  Clock::time_point settings_deadline_;
  H2WriteBuffer out_;
  // What of the bytes written the client has taken.
  SendQueue queue_;
  // The frames gathered and not yet written, while the connection is open.
  std::optional<ClientHoldings::Piece> frames_;
  // The last stream whose handler started, named by a GOAWAY.
  std::int32_t last_started_ = 0;
  bool writing_ = false;
  // The writer waits to be woken (and has not been yet).
  bool writer_waits_ = false;
  // Set when either loop ends: the other ends too, and neither starts another wait.
  bool ending_ = false;
  // A stream was cut whose body leaving may have let others grow: the deadlines are looked at
  // again.
  bool recheck_ = false;
  bool said_goodbye_ = false;
  // Leaving (see leave): by `leave_by_` at the latest; `drop_frames_` while the write it cancelled
  // has not returned.
  bool leaving_ = false;
  bool drop_frames_ = false;
  Clock::time_point leave_by_;
  // When what the client took of its socket is next read while a write waits (SEND_QUEUE_LOOK).
  Clock::time_point next_queue_look_;
  Clock::time_point idle_since_;
  Clock::time_point write_deadline_;
  // When a byte of any answer body was last taken for sending.
  Clock::time_point last_answer_progress_;
  asio::steady_timer timer_;
  std::optional<Clock::time_point> armed_;
  // Never expires: the writer waits on it while it has nothing to send, and is woken by its
  // cancellation.
  asio::steady_timer wake_timer_;
  std::exception_ptr failure_;
};

}  // namespace

asio::awaitable<void> serve_h2(tcp::socket& socket, std::string received,
                               std::shared_ptr<const RouteTable> table,
                               asio::any_io_executor handler_executor,
                               std::shared_ptr<std::atomic<std::size_t>> live_streams,
                               std::shared_ptr<RequestBudget> budget,
                               std::shared_ptr<RequestBudget> handler_budget,
                               ClientHoldings::Holder& holder, std::string peer,
                               std::function<void()>& give_way, const ConnectionLimits& limits) {
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  auto connection = std::make_shared<H2Connection>(
      socket, strand, std::move(table), std::move(handler_executor), std::move(live_streams),
      std::move(budget), std::move(handler_budget), holder, std::move(peer), limits);
  co_await connection->run(std::move(received), give_way);
}

}  // namespace kestrom::api
