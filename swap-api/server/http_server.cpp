#include "swap-api/server/http_server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/exception_text.h"
#include "base/log.h"
#include "swap-api/server/counted_handler.h"
#include "swap-api/server/h2_session.h"
#include "swap-api/server/min_rate.h"
#include "swap-api/server/request_budget.h"
#include "swap-api/server/request_memory.h"
#include "swap-api/server/send_queue.h"

namespace kestrom::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view LOG_TARGET = "kestrom_swap_api::server";

using Clock = std::chrono::steady_clock;

// Bytes one read asks for at most: the connection's standing read buffer.
constexpr std::size_t READ_SIZE = 16 * 1024;

// A request body as a string that grows only where the connection makes room for it (see
// `make_body_room`): unlike Beast's string body it reserves nothing for a declared length, so that
// a body takes memory as its bytes arrive.
struct RequestBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (const asio::const_buffer b : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The request parser, which also counts the fields it stores (head and trailer section together)
// and the memory they take. Past MAX_HEADER_FIELDS it stops with `too_many_fields`.
class RequestParser : public http::request_parser<RequestBody> {
 public:
  std::size_t field_memory() const { return field_memory_; }
  bool too_many_fields() const { return fields_ > MAX_HEADER_FIELDS; }

 private:
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (++fields_ > MAX_HEADER_FIELDS) {
      ec = http::error::header_limit;
      return;
    }
    field_memory_ += PARSED_FIELD_MEMORY + name_string.size() + value.size();
    get().insert(name, name_string, value);
  }

  std::size_t fields_ = 0;
  std::size_t field_memory_ = 0;
};

// A chunk-size line: the CRLF ending the chunk before it, the size in hex, the extension and its
// own CRLF.
constexpr std::size_t CHUNK_LINE_LIMIT = 2 + 16 + CHUNK_EXTENSION_LIMIT + 2;
// What one connection buffers of the request stream at most. Body bytes go to the request as
// they arrive, so only an incomplete element waits here: a header section (at most HEADER_LIMIT),
// a chunk-size line, or a last chunk with its trailer section (at most both). A buffer this full
// always holds an element over its limit.
constexpr std::size_t PENDING_LIMIT = HEADER_LIMIT + CHUNK_LINE_LIMIT + 8;
// While the connection cap refuses connections, one log line per this interval at most.
constexpr std::chrono::seconds CAP_LOG_INTERVAL{10};

// Connections being served by every listener of the process, which share its descriptors.
std::atomic<std::size_t> connections_in_process{0};

// A connection counted among the process's open ones while it is served.
class CountedConnection {
 public:
  // Counts one more when fewer than `cap` connections are open, else counts nothing.
  explicit CountedConnection(std::size_t cap) {
    std::size_t open = connections_in_process.load();
    do {
      if (open >= cap) return;
    } while (!connections_in_process.compare_exchange_weak(open, open + 1));
    held_ = true;
  }
  CountedConnection(CountedConnection&& other) noexcept
      : held_(std::exchange(other.held_, false)) {}
  CountedConnection& operator=(CountedConnection&&) = delete;
  ~CountedConnection() {
    if (held_) connections_in_process.fetch_sub(1);
  }
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
};

// The connections the process may serve at once: `configured`, or the descriptor limit less a
// reserve for the server's own connections and files.
std::size_t connection_cap(std::size_t configured) {
  if (configured != 0) return configured;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
  return descriptors -
         (descriptors < 4 * DESCRIPTOR_RESERVE ? descriptors / 4 : DESCRIPTOR_RESERVE);
}

// The request target as the routes see it: an absolute-form target ("http://host/path?q") is
// served as its path and query (RFC 9112 §3.2.2).
std::string origin_target(std::string_view target) {
  const std::size_t scheme_end = target.find("://");
  if (target.empty() || target.front() == '/' || scheme_end == std::string_view::npos ||
      scheme_end == 0) {
    return std::string(target);
  }
  const std::string_view scheme = target.substr(0, scheme_end);
  const bool valid_scheme =
      std::isalpha(static_cast<unsigned char>(scheme.front())) &&
      std::ranges::all_of(scheme, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  if (!valid_scheme) return std::string(target);
  const std::size_t path = target.find_first_of("/?", scheme_end + 3);
  if (path == std::string_view::npos) return "/";
  const std::string_view rest = target.substr(path);
  return rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
}

HttpRequest to_request(const http::request<RequestBody>& req, std::string_view target) {
  HttpRequest out;
  out.method = std::string(req.method_string());
  auto [path, query] = split_target(target);
  out.path = std::string(path);
  out.query = std::string(query);
  out.version = req.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : req) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return out;
}

http::response<http::string_body> to_response(HttpAnswer answer, bool head, unsigned version,
                                              bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
  if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
  for (auto& [name, value] : answer.headers) res.insert(name, value);
  res.keep_alive(keep_alive);
  // HEAD answers carry the GET answer's length and no body.
  res.content_length(answer.body.size());
  if (!head) res.body() = std::move(answer.body);
  return res;
}

// Reads what the client sends next into `buffer`, giving up at `deadline` (the stream then
// closes its socket). An error at EOF, time-out or cancellation: the connection is over.
asio::awaitable<beast::error_code> read_some(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             Clock::time_point deadline) {
  beast::error_code ec;
  const std::size_t room = PENDING_LIMIT - std::min(PENDING_LIMIT, buffer.size());
  if (room == 0) co_return http::error::buffer_overflow;
  stream.expires_at(deadline);
  const std::size_t got = co_await stream.async_read_some(
      buffer.prepare(std::min(READ_SIZE, room)), asio::redirect_error(asio::use_awaitable, ec));
  buffer.commit(got);
  stream.expires_never();
  co_return ec;
}

// What an HTTP/1.1 connection holds while its client sends a request or takes an answer, and what
// its client has taken of what was written.
struct SlowPiece {
  explicit SlowPiece(ClientHoldings::Holder& holder) : piece(holder) {}

  // An answer of `bytes` held from now on.
  void answer(std::size_t bytes) { piece.hold(bytes); }
  // Tells the piece what its client has taken since it was last told.
  void note_taken(tcp::socket& socket) { piece.moved(queue.taken_since(socket.native_handle())); }

  ClientHoldings::Piece piece;
  SendQueue queue;
};

// Writes `message` (its header only when `header_only`). The client must take some of it within
// the send time-out each time the socket's buffer is full, and keep up with the minimum answer
// rate; false when it did not or the write failed. What the client takes is told to `slow`, when
// given.
template <class Body>
asio::awaitable<bool> write_answer(beast::tcp_stream& stream, http::response<Body>& message,
                                   bool header_only, const ConnectionLimits& limits,
                                   SlowPiece* slow = nullptr) {
  http::response_serializer<Body> serializer{message};
  serializer.split(header_only);
  MinRate rate(limits.min_response_rate, limits.min_rate_grace, limits.send_timeout);
  beast::error_code ec;
  while (!(header_only ? serializer.is_header_done() : serializer.is_done())) {
    stream.expires_at(std::min(Clock::now() + limits.send_timeout, rate.deadline()));
    const std::size_t sent = co_await http::async_write_some(
        stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    rate.add(sent);
    if (slow == nullptr) continue;
    slow->queue.wrote(sent);
    // A message written whole is let go of next: what its client took matters no more.
    if (!(header_only ? serializer.is_header_done() : serializer.is_done())) {
      slow->note_taken(stream.socket());
    }
  }
  stream.expires_never();
  co_return !ec;
}

enum class Opening { h2, http1, ended };

// Reads until the buffer either holds the HTTP/2 client preface or differs from it. A client
// that leaves (or sends nothing before `deadline`) ends the connection.
asio::awaitable<Opening> read_opening(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      Clock::time_point deadline) {
  for (;;) {
    const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::size_t n = std::min(seen.size(), H2_CLIENT_PREFACE.size());
    if (seen.substr(0, n) != H2_CLIENT_PREFACE.substr(0, n)) co_return Opening::http1;
    if (n == H2_CLIENT_PREFACE.size()) co_return Opening::h2;
    if (co_await read_some(stream, buffer, deadline)) co_return Opening::ended;
  }
}

std::string_view buffered(const beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// Checks each chunk-size line as the parser takes it: an extension over CHUNK_EXTENSION_LIMIT is
// refused, and so is a trailer section over HEADER_LIMIT. The parser takes the last chunk only
// once its whole trailer section is in the input, and passes the extensions as a view into that
// input: the trailer section is measured there, before its fields are stored.
struct ChunkCheck {
  std::string_view input;  // what the parser is given, set before each call

  void operator()(std::uint64_t size, beast::string_view extensions, beast::error_code& ec) const {
    if (extensions.size() > CHUNK_EXTENSION_LIMIT) {
      ec = http::error::bad_chunk_extension;
      return;
    }
    const char* line_end = extensions.data() + extensions.size();
    const std::less<const char*> before;
    if (size != 0 || before(line_end, input.data()) ||
        before(input.data() + input.size(), line_end)) {
      return;
    }
    // From the last chunk's CRLF on: the fields, then the empty line.
    const std::string_view rest = input.substr(static_cast<std::size_t>(line_end - input.data()));
    const std::size_t end = rest.find("\r\n\r\n");
    const std::size_t section = end == std::string_view::npos ? rest.size() : end + 2;
    if (section > HEADER_LIMIT) ec = http::error::header_limit;
  }
};

// Gives the buffered bytes to the parser and drops those it used. The parser runs here, in the
// connection's own coroutine, so that whatever it throws ends this request only.
beast::error_code feed(RequestParser& parser, beast::flat_buffer& buffer, ChunkCheck& check) {
  beast::error_code ec;
  check.input = buffered(buffer);
  try {
    buffer.consume(parser.put(buffer.data(), ec));
  } catch (const std::exception& e) {
    KLOG_ERROR(LOG_TARGET, "request parse failed", log::kv("error", e.what()));
    ec = http::error::bad_value;
  }
  return ec;
}

// The status that refuses a request head over HEADER_LIMIT: 414 when the request line alone
// passes it (it is the target that is too long), else 431. `pending` holds what the parser left
// of the head: it takes the request line early only when the line is within the limit.
unsigned oversized_head(std::string_view pending, const RequestParser& parser) {
  if (!parser.get().target().empty()) return 431;
  const std::size_t line_end = pending.find('\n');
  return line_end == std::string_view::npos || line_end >= HEADER_LIMIT ? 414 : 431;
}

// The status that refuses a request head the parser rejected with `ec`; `pending` holds what
// it left of the head.
unsigned head_refusal(const beast::error_code& ec, std::string_view pending,
                      const RequestParser& parser) {
  if (parser.too_many_fields()) return 431;
  if (ec == http::error::header_limit) return oversized_head(pending, parser);
  if (ec == http::error::bad_version) {
    // A well-formed version other than 1.0 and 1.1 is one this server does not speak; anything
    // else the parser refused there (a line not ended by CRLF, say) is malformed. The line is
    // read as the parser saw it: up to the first LF.
    std::string_view line = pending.substr(0, pending.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view version = line.substr(line.rfind(' ') + 1);
    const bool well_formed = version.size() == 8 && version.starts_with("HTTP/") &&
                             std::isdigit(static_cast<unsigned char>(version[5])) &&
                             version[6] == '.' &&
                             std::isdigit(static_cast<unsigned char>(version[7]));
    const bool spoken = version == "HTTP/1.0" || version == "HTTP/1.1";
    return well_formed && !spoken ? 505 : 400;
  }
  // A second Transfer-Encoding field after "chunked" (with a Content-Length the framing is
  // ambiguous instead: 400).
  if (ec == http::error::bad_transfer_encoding &&
      parser.get().count(http::field::content_length) == 0) {
    return 501;
  }
  return 400;
}

// The status that refuses a complete request head this server does not take, 0 when none.
unsigned header_refusal(const http::request_header<>& header) {
  // RFC 9112 §3.2: an HTTP/1.1 request has exactly one Host field, any request at most one.
  const std::size_t hosts = header.count(http::field::host);
  if (hosts > 1 || (header.version() >= 11 && hosts == 0)) return 400;
  // The only transfer coding this server reads is chunked, alone (RFC 9112 §6.1).
  const std::size_t codings = header.count(http::field::transfer_encoding);
  if (codings > 1 ||
      (codings == 1 && !beast::iequals(header[http::field::transfer_encoding], "chunked"))) {
    return 501;
  }
  return 0;
}

// The chunked framing the parser left unread: it takes a chunk-size line, and the last chunk
// with its trailer section, only when whole. A line over CHUNK_LINE_LIMIT is refused with 400,
// a trailer section over HEADER_LIMIT with 431.
struct PendingChunk {
  unsigned refusal = 0;
  bool in_trailer = false;
};

PendingChunk inspect_pending_chunk(std::string_view pending) {
  const std::size_t eol = pending.find("\r\n", pending.starts_with("\r\n") ? 2 : 0);
  if (eol == std::string_view::npos) {
    return {pending.size() > CHUNK_LINE_LIMIT ? 400u : 0u, false};
  }
  if (eol + 2 > CHUNK_LINE_LIMIT) return {400, false};
  std::string_view size = pending.substr(0, eol);
  if (size.starts_with("\r\n")) size.remove_prefix(2);
  size = size.substr(0, size.find_first_of("; \t"));
  if (size.empty() || size.find_first_not_of('0') != std::string_view::npos) return {};
  return {pending.size() - eol - 2 > HEADER_LIMIT ? 431u : 0u, true};
}

// Refuses the request with `status` and no body; the connection closes after it.
asio::awaitable<void> refuse(beast::tcp_stream& stream, unsigned status,
                             const ConnectionLimits& limits) {
  http::response<http::empty_body> res{static_cast<http::status>(status), 11};
  res.keep_alive(false);
  res.content_length(0);
  co_await write_answer(stream, res, false, limits);
}

// Closes after an answer that left request bytes unread: the client may still be sending them,
// and closing with unread bytes resets the connection, which can destroy the answer before the
// client reads it. So the sending side is shut and what arrives is dropped until the client
// closes, at most for the linger time.
asio::awaitable<void> linger(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                             const ConnectionLimits& limits) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  const Clock::time_point deadline = Clock::now() + limits.linger_timeout;
  while (!ec) {
    buffer.consume(buffer.size());
    ec = co_await read_some(stream, buffer, deadline);
  }
}

enum class Read { complete, refused, ended };

// The memory a request not yet complete makes its connection hold, beyond the connection's
// standing read buffer and CONNECTION_MEMORY_ALLOWANCE: the read buffer's growth (a long head
// waits there whole), the request line and fields as stored, and the body with `body_capacity`.
std::size_t held_memory(const beast::flat_buffer& buffer, const RequestParser& parser,
                        std::size_t body_capacity) {
  const std::size_t grown = buffer.capacity() > READ_SIZE ? buffer.capacity() - READ_SIZE : 0;
  const auto& header = parser.get();
  const std::size_t memory = grown + header.method_string().size() + header.target().size() +
                             parser.field_memory() + heap_block(body_capacity);
  return memory > CONNECTION_MEMORY_ALLOWANCE ? memory - CONNECTION_MEMORY_ALLOWANCE : 0;
}

std::size_t held_memory(const beast::flat_buffer& buffer, const RequestParser& parser) {
  return held_memory(buffer, parser, parser.get().body().capacity());
}

// What a complete request takes, held in its connection's share until its handler has ended:
// its text parts and fields as stored and its body's buffer, past the connection's allowance.
std::size_t request_memory(const HttpRequest& request) {
  std::size_t memory = heap_block(request.method.capacity()) + heap_block(request.path.capacity()) +
                       heap_block(request.query.capacity()) + heap_block(request.body.capacity());
  for (const auto& [name, value] : request.headers) {
    memory += stored_field_memory(name.capacity(), value.capacity());
  }
  return memory > CONNECTION_MEMORY_ALLOWANCE ? memory - CONNECTION_MEMORY_ALLOWANCE : 0;
}

// Lets go of the read buffer's growth once what needed it (a long head or trailer section) has
// been parsed: a connection keeps little between requests.
void trim(beast::flat_buffer& buffer) {
  if (buffer.capacity() > READ_SIZE) buffer.shrink_to_fit();
}

// Frees what a refused request holds before its refusal is written: the parsed head, the body so
// far and the read buffer's growth (the rest of the request is dropped unread).
void drop_request(RequestParser& parser, beast::flat_buffer& buffer, BudgetShare& share) {
  free_memory(parser.get());
  buffer.consume(buffer.size());
  trim(buffer);
  share.hold(0);
}

// Makes room in the request's body for what the `buffer` may add to it, before the parser takes
// it: the capacity grows geometrically, at most to `most` (the route's limit, or the declared
// length when smaller), and the request's memory with it is held in `share` first. False, growing
// nothing, when the budget cannot give it.
bool make_body_room(RequestParser& parser, const beast::flat_buffer& buffer, std::size_t most,
                    BudgetShare& share) {
  std::string& body = parser.get().body();
  const std::size_t want = std::min(body.size() + buffer.size(), most);
  if (want <= body.capacity()) return share.hold(held_memory(buffer, parser));
  const std::size_t capacity = grown_capacity(body.capacity(), want, most);
  if (!share.hold(held_memory(buffer, parser, capacity))) return false;
  reserve_exactly(body, capacity);
  return true;
}

// Reads what the client sends next into `buffer`, as read_some does, telling `piece` the bytes
// that came.
asio::awaitable<beast::error_code> read_more(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             Clock::time_point deadline,
                                             ClientHoldings::Piece& piece) {
  const std::size_t before = buffer.size();
  const beast::error_code ec = co_await read_some(stream, buffer, deadline);
  piece.moved(buffer.size() - before);
  co_return ec;
}

// Reads a request head into `parser`, held to `deadline`. The whole head (request line and
// fields) is held to HEADER_LIMIT and MAX_HEADER_FIELDS, and the memory it takes is held in
// `share` (see `held_memory`) and told to `piece`. On `refused` the status is in `refusal`.
asio::awaitable<Read> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                RequestParser& parser, ChunkCheck& check, BudgetShare& share,
                                ClientHoldings::Piece& piece, Clock::time_point deadline,
                                unsigned& refusal) {
  // Head bytes the parser has taken: the request line may go before the fields are whole.
  std::size_t taken = 0;
  for (;;) {
    const std::size_t before = buffer.size();
    const beast::error_code ec = feed(parser, buffer, check);
    taken += before - buffer.size();
    const bool whole = parser.is_header_done();
    if (!whole && ec && ec != http::error::need_more) {
      refusal = head_refusal(ec, buffered(buffer), parser);
      co_return Read::refused;
    }
    // Until the head is whole, every buffered byte belongs to it.
    const std::size_t head = whole ? taken : taken + buffer.size();
    if (head > HEADER_LIMIT) {
      refusal = whole ? 431 : oversized_head(buffered(buffer), parser);
      co_return Read::refused;
    }
    if (whole) trim(buffer);
    if (!share.hold(held_memory(buffer, parser))) {
      refusal = 503;
      co_return Read::refused;
    }
    piece.hold(share.held());
    if (whole) co_return Read::complete;
    if (co_await read_more(stream, buffer, deadline, piece)) co_return Read::ended;
  }
}

// Reads the body (and trailer section) of the request whose head `parser` holds, at most `most`
// bytes: no byte for the body time-out ends the connection, as does a body below the minimum rate
// or a trailer section not received within the head time-out. The request's memory grows in
// `share` as the body arrives (see `make_body_room`), told to `piece`; past the budget it is
// refused with 503.
asio::awaitable<Read> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                RequestParser& parser, ChunkCheck& check, BudgetShare& share,
                                ClientHoldings::Piece& piece, std::size_t most,
                                const ConnectionLimits& limits, unsigned& refusal) {
  parser.eager(true);
  std::optional<Clock::time_point> trailer_deadline;
  MinRate rate(limits.min_request_body_rate, limits.min_rate_grace, limits.request_body_timeout);
  // Bytes read with the head count as the body's first.
  rate.add(buffer.size());
  for (;;) {
    if (parser.is_done()) co_return Read::complete;
    if (!make_body_room(parser, buffer, most, share)) {
      refusal = 503;
      co_return Read::refused;
    }
    const beast::error_code ec = feed(parser, buffer, check);
    if (!share.hold(held_memory(buffer, parser))) {
      refusal = 503;
      co_return Read::refused;
    }
    piece.hold(share.held());
    if (parser.is_done()) co_return Read::complete;
    if (ec && ec != http::error::need_more) {
      refusal = ec == http::error::body_limit ? 413 : ec == http::error::header_limit ? 431 : 400;
      co_return Read::refused;
    }
    if (parser.chunked()) {
      const PendingChunk pending = inspect_pending_chunk(buffered(buffer));
      if (pending.refusal != 0) {
        refusal = pending.refusal;
        co_return Read::refused;
      }
      if (pending.in_trailer && !trailer_deadline) {
        trailer_deadline = Clock::now() + limits.request_head_timeout;
      }
    }
    const Clock::time_point deadline =
        std::min(trailer_deadline ? *trailer_deadline : Clock::now() + limits.request_body_timeout,
                 rate.deadline());
    const std::size_t before = buffer.size();
    if (co_await read_more(stream, buffer, deadline, piece)) co_return Read::ended;
    rate.add(buffer.size() - before);
  }
}

// Ends once the client of `socket` has closed its end or the connection failed, as far as can be
// told without reading what it sends: the next bytes, if they come first, are a pipelined request
// of a client still there, and then it never ends (until cancelled). The reactor may report the
// socket readable for bytes a read took before the wait began: a wake with nothing to read waits
// again, or a close after it would go unseen.
asio::awaitable<void> departure(tcp::socket& socket) {
  for (;;) {
    co_await socket.async_wait(tcp::socket::wait_read, asio::use_awaitable);
    char next = 0;
    const ssize_t n = ::recv(socket.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) break;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) co_return;
  }
  asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

// A served connection as the server's stop and its pressure valve see it.
struct Connection {
  Connection(asio::strand<asio::io_context::executor_type> executor, std::string peer_address)
      : strand(std::move(executor)), peer(std::move(peer_address)) {}
  asio::strand<asio::io_context::executor_type> strand;
  // Cancels the connection's coroutine and the request it is answering.
  asio::cancellation_signal cancel;
  // The socket while the connection's coroutine runs; touched on the strand only.
  tcp::socket* socket = nullptr;
  // The client's address and port, for the log.
  const std::string peer;
  // What the connection does when asked to give way, while its coroutine runs; touched on the
  // strand only.
  std::function<void()> give_way;
};

// Ends the connection: its coroutine and the request it answers are cancelled and its socket
// closed. On the connection's strand.
void end_connection(Connection& connection) {
  connection.cancel.emit(asio::cancellation_type::terminal);
  if (connection.socket != nullptr) {
    beast::error_code ignored;
    connection.socket->close(ignored);
  }
}

// What the listener, its connections and the server's owner share.
struct ServerShared {
  std::mutex mutex;
  bool stopping = false;
  std::unordered_set<std::shared_ptr<Connection>> connections;
  std::shared_ptr<std::atomic<std::size_t>> live_h2_streams =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<std::size_t> accept_pauses{0};
  ConnectionLimits limits;  // set before the first connection, read-only after
  // The memory every connection holds for its client, and what running handlers build.
  std::shared_ptr<RequestBudget> budget;
  std::shared_ptr<RequestBudget> handler_budget;
  // Connections of the process past which new ones are closed at once; set with the limits.
  std::size_t connection_cap = 0;
};

// Serves HTTP/1.1 requests one after another. The first request's head is held to
// `head_deadline` (counted from the connection's start); later ones wait at most the keep-alive
// time-out for their first byte and the head time-out from there. A request being answered is
// never timed out. What the connection holds for its client (the request as it arrives, then
// while its handler runs, then the answer until it is written) is held against `budget`; what the
// handler builds from the body against `building`. What it holds while the client sends the
// request or takes the answer is `slow`'s, which gives way under pressure.
asio::awaitable<void> serve_http1(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  const RouteTable& table, const ConnectionLimits& limits,
                                  RequestBudget& budget, RequestBudget& building, SlowPiece& slow,
                                  Clock::time_point head_deadline) {
  for (bool first = true;; first = false) {
    if (!first) {
      if (buffer.size() == 0 &&
          co_await read_some(stream, buffer, Clock::now() + limits.keep_alive_timeout)) {
        co_return;
      }
      head_deadline = Clock::now() + limits.request_head_timeout;
    }
    // What the request and its answer hold of the budget: declared first, so that it is given
    // back after the memory it counts is freed.
    BudgetShare share(budget);
    // Declared before the parser, which holds it by reference.
    ChunkCheck check;
    RequestParser parser;
    parser.header_limit(HEADER_LIMIT);
    // The parser checks a declared length against its limit while it reads the header; the
    // route's limit is only known after it, so it is applied below.
    parser.body_limit(boost::none);
    parser.on_chunk_header(check);

    unsigned refusal = 0;
    Read read = co_await read_head(stream, buffer, parser, check, share, slow.piece, head_deadline,
                                   refusal);
    if (read == Read::ended) co_return;
    if (read == Read::complete) refusal = header_refusal(parser.get());
    if (refusal != 0) {
      drop_request(parser, buffer, share);
      slow.piece.hold(0);
      co_await refuse(stream, refusal, limits);
      co_await linger(stream, buffer, limits);
      co_return;
    }

    const auto& header = parser.get();
    const std::string target =
        origin_target(std::string_view(header.target().data(), header.target().size()));
    const std::size_t limit = table.body_limit(
        std::string_view(header.method_string().data(), header.method_string().size()),
        split_target(target).first);
    parser.body_limit(limit);

    bool too_large = false;
    if (parser.content_length() && *parser.content_length() > limit) {
      too_large = true;
    } else {
      if (beast::iequals(header[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, header.version()};
        if (!co_await write_answer(stream, cont, false, limits)) co_return;
      }
      // A declared length bounds the body's growth but takes nothing before its bytes arrive.
      const std::size_t most = std::min<std::uint64_t>(
          limit, parser.content_length().value_or(std::numeric_limits<std::uint64_t>::max()));
      read = co_await read_body(stream, buffer, parser, check, share, slow.piece, most, limits,
                                refusal);
      if (read == Read::ended) co_return;
      if (read == Read::refused) {
        // An over-long body is the route's to answer (413); broken framing is refused here.
        if (refusal != 413) {
          drop_request(parser, buffer, share);
          slow.piece.hold(0);
          co_await refuse(stream, refusal, limits);
          co_await linger(stream, buffer, limits);
          co_return;
        }
        too_large = true;
      }
    }

    // Complete: the request is the handler's now, and stays counted until the handler has ended.
    // A body left unread cannot be skipped safely: answer, then close.
    const bool keep_alive = parser.get().keep_alive() && !too_large;
    const unsigned version = parser.get().version();
    HttpRequest request = to_request(parser.get(), target);
    request.body_too_large = too_large;
    if (!too_large) request.body = std::move(parser.get().body());
    // The parsed head, and an over-long body's bytes so far, are not needed past here. The client
    // has sent what it had to: from here the server is busy with it until the answer is built.
    free_memory(parser.get());
    trim(buffer);
    slow.piece.hold(0);
    const bool head = request.method == "HEAD";
    // What the answer holds of the budgets: declared before the response, so that it is given
    // back after the response is freed.
    AnswerShare answer_share;
    HttpAnswer answer;
    if (share.hold(request_memory(request))) {
      // A request that must wait for room is dropped if its client leaves meanwhile; pipelined
      // bytes already read say that it has not.
      Departure departed;
      if (buffer.size() == 0) departed = [&stream] { return departure(stream.socket()); };
      std::optional<CountedAnswer> counted;
      try {
        counted.emplace(co_await run_counted(table, std::move(request), std::move(share), building,
                                             limits.handler_memory_wait, std::move(departed)));
      } catch (const boost::system::system_error& e) {
        // The client left, or the server stops: nobody waits for the answer.
        if (e.code() != asio::error::operation_aborted) throw;
        co_return;
      }
      answer_share = std::move(counted->share);
      answer = std::move(counted->answer);
    } else {
      free_memory(request);
      answer = HttpAnswer{503, {}, {}, {}};
    }
    auto res = to_response(std::move(answer), head, version, keep_alive);
    // The client's to take: under pressure, one slow to take it gives way.
    slow.answer(answer_share.held());
    const bool written = co_await write_answer(stream, res, head, limits, &slow);
    const bool closes = !res.keep_alive();
    free_memory(res);
    answer_share = AnswerShare{};
    slow.piece.hold(0);
    if (!written) co_return;
    if (too_large) co_await linger(stream, buffer, limits);
    if (closes) co_return;
  }
}

// The connection stays `counted` for as long as it is served.
asio::awaitable<void> serve_connection(tcp::socket socket,
                                       [[maybe_unused]] CountedConnection counted,
                                       std::shared_ptr<const RouteTable> table,
                                       std::shared_ptr<Connection> connection,
                                       std::shared_ptr<ServerShared> shared) {
  // The first request's head, the bytes that tell HTTP/2 from HTTP/1.1 included, is timed from
  // here.
  const Clock::time_point head_deadline = Clock::now() + shared->limits.request_head_timeout;
  beast::tcp_stream stream(std::move(socket));
  // The stop closes the socket through the record while this coroutine runs, and only then.
  struct Registered {
    Connection& connection;
    ~Registered() { connection.socket = nullptr; }
  } registered{*connection};
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopping) co_return;
    connection->socket = &stream.socket();
  }
  // What it holds while its client is slow to send or take, in the request budget's pressure
  // valve: asked to give way, the connection acts on its strand, while it is served.
  ClientHoldings::Holder holder(shared->budget->holdings(), [connection] {
    asio::post(connection->strand, [connection] {
      if (connection->give_way) connection->give_way();
    });
  });
  struct Unhooked {
    Connection& connection;
    ~Unhooked() { connection.give_way = nullptr; }
  } unhooked{*connection};
  // Never larger than an incomplete element can need (see PENDING_LIMIT).
  beast::flat_buffer buffer(PENDING_LIMIT);
  beast::error_code ec;
  switch (co_await read_opening(stream, buffer, head_deadline)) {
    case Opening::ended:
      co_return;
    case Opening::h2: {
      std::string received(static_cast<const char*>(buffer.data().data()), buffer.size());
      buffer.consume(buffer.size());
      co_await serve_h2(stream.socket(), std::move(received), std::move(table),
                        connection->strand.get_inner_executor(), shared->live_h2_streams,
                        shared->budget, shared->handler_budget, holder, connection->peer,
                        connection->give_way, shared->limits);
      break;
    }
    case Opening::http1: {
      SlowPiece slow(holder);
      // Its one piece is the request arriving or the answer being taken: when that has aged, the
      // connection is closed; when its client took it meanwhile, it is kept.
      connection->give_way = [&holder, &slow, &stream, &connection = *connection] {
        slow.note_taken(stream.socket());
        const ClientHoldings::Holder::Old old = holder.old(Clock::now());
        if (old.bytes == 0) {
          holder.gave_way();
          return;
        }
        KLOG_WARN(LOG_TARGET,
                  "closing a connection whose client is slow to send or take what the server "
                  "holds for it, while the server's memory for its clients is pressed",
                  log::kv("peer", connection.peer), log::kv("held", old.bytes),
                  log::kv("for_ms",
                          std::chrono::duration_cast<std::chrono::milliseconds>(old.age).count()));
        end_connection(connection);
      };
      co_await serve_http1(stream, buffer, *table, shared->limits, *shared->budget,
                           *shared->handler_budget, slow, head_deadline);
      break;
    }
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

bool is_ignored_accept_error(const beast::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

// Runs on the acceptor's strand until the acceptor is closed.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::steady_timer& pause,
                                  std::shared_ptr<const RouteTable> table,
                                  std::shared_ptr<ServerShared> shared,
                                  asio::io_context::executor_type io) {
  // Connections closed at the cap since the last log line about it.
  std::size_t refused = 0;
  std::optional<Clock::time_point> refusal_logged;
  for (;;) {
    beast::error_code ec;
    auto strand = asio::make_strand(io);
    tcp::socket socket =
        co_await acceptor.async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (!acceptor.is_open()) co_return;
    if (is_ignored_accept_error(ec)) continue;
    if (ec) {
      // Out of descriptors, say: retrying at once would only spin.
      KLOG_ERROR(LOG_TARGET, "accept error: {}", ec.message());
      shared->accept_pauses.fetch_add(1);
      pause.expires_after(ACCEPT_ERROR_PAUSE);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    CountedConnection counted(shared->connection_cap);
    if (!counted) {
      // At the cap: closed at once, so that the descriptors left serve the connections open and
      // the server's own.
      socket.close(ec);
      ++refused;
      if (!refusal_logged || Clock::now() - *refusal_logged >= CAP_LOG_INTERVAL) {
        KLOG_WARN(LOG_TARGET, "connection cap reached, refusing new connections",
                  log::kv("cap", shared->connection_cap), log::kv("refused", refused));
        refusal_logged = Clock::now();
        refused = 0;
      }
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    auto connection = std::make_shared<Connection>(
        strand,
        ec ? std::string("?") : peer.address().to_string() + ":" + std::to_string(peer.port()));
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopping) continue;
      shared->connections.insert(connection);
    }
    // Spawned from the connection's strand, where a stop's cancellation runs too: the slot is
    // bound before or after that cancellation, never while it is emitted.
    asio::post(strand, [socket = std::move(socket), counted = std::move(counted), table, connection,
                        shared]() mutable {
      asio::co_spawn(
          connection->strand,
          serve_connection(std::move(socket), std::move(counted), table, connection, shared),
          asio::bind_cancellation_slot(connection->cancel.slot(),
                                       [shared, connection](std::exception_ptr failure) {
                                         std::lock_guard lock(shared->mutex);
                                         shared->connections.erase(connection);
                                         if (failure && !shared->stopping) {
                                           KLOG_ERROR(LOG_TARGET, "connection failed",
                                                      log::kv("error", exception_text(failure)));
                                         }
                                       }));
    });
  }
}

// Runs the event loop until it has no work left. A handler that throws is a fault of the
// connection it serves (those of the connections' coroutines end there); should one escape
// anyway, it is logged and the loop goes on serving the others rather than ending the process.
void run_event_loop(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      KLOG_ERROR(LOG_TARGET, "event loop handler failed",
                 log::kv("error", exception_text(std::current_exception())));
    }
  }
}

}  // namespace

struct HttpServer::Impl {
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> accept_strand = asio::make_strand(io);
  tcp::acceptor acceptor{accept_strand};
  asio::steady_timer pause{accept_strand};
  std::shared_ptr<ServerShared> shared = std::make_shared<ServerShared>();
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  stop();
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(std::shared_ptr<const RouteTable> table,
                                                      const std::string& address,
                                                      std::uint16_t port, unsigned threads,
                                                      ConnectionLimits limits) {
  auto server = KESTROM_TRY(bind(address, port, limits));
  server->serve(std::move(table), threads);
  return server;
}

Result<std::unique_ptr<HttpServer>> HttpServer::bind(const std::string& address, std::uint16_t port,
                                                     ConnectionLimits limits) {
  // A peer that closes early must end its connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->shared->limits = limits;
  impl->shared->budget = limits.request_buffer_budget == 0
                             ? process_request_budget()
                             : std::make_shared<RequestBudget>(limits.request_buffer_budget);
  impl->shared->handler_budget =
      limits.handler_memory_budget == 0
          ? process_handler_budget()
          : std::make_shared<RequestBudget>(limits.handler_memory_budget);
  // A listener's own request budget borrows for answers from its own handlers' budget (the
  // process's borrow from each other from the start).
  if (limits.request_buffer_budget != 0) {
    impl->shared->budget->borrow_from(*impl->shared->handler_budget);
  }
  impl->shared->connection_cap = connection_cap(limits.max_connections);
  beast::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return failf("Invalid listen address {}: {}", address, ec.message());
  const tcp::endpoint endpoint{ip, port};
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failf("Failed to listen on {}:{}: {}", address, port, ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void HttpServer::serve(std::shared_ptr<const RouteTable> table, unsigned threads) {
  asio::co_spawn(impl_->accept_strand,
                 accept_loop(impl_->acceptor, impl_->pause, std::move(table), impl_->shared,
                             impl_->io.get_executor()),
                 asio::detached);
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    impl_->threads.emplace_back([io = &impl_->io] { run_event_loop(*io); });
  }
}

std::uint16_t HttpServer::port() const {
  return impl_->port;
}

std::size_t HttpServer::live_h2_streams() const {
  return impl_->shared->live_h2_streams->load();
}

std::size_t HttpServer::open_connections() const {
  std::lock_guard lock(impl_->shared->mutex);
  return impl_->shared->connections.size();
}

std::size_t HttpServer::accept_pauses() const {
  return impl_->shared->accept_pauses.load();
}

std::size_t HttpServer::handler_bytes_held() const {
  return impl_->shared->handler_budget->held();
}

std::size_t HttpServer::requests_waiting_for_room() const {
  return impl_->shared->handler_budget->waiting();
}

ClientHoldings::Tally HttpServer::slow_client_holdings() const {
  return impl_->shared->budget->holdings().tally();
}

std::size_t HttpServer::request_bytes_held() const {
  return impl_->shared->budget->held();
}

void HttpServer::stop() {
  if (!impl_) return;
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->stopping = true;
    connections.assign(impl_->shared->connections.begin(), impl_->shared->connections.end());
  }
  if (impl_->threads.empty()) {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return;
  }
  // In order: no new connection, then every connection and its request cancelled and closed.
  // The threads run until the last coroutine has ended (the event loop runs out of work), so
  // nothing bound to the loop outlives it.
  asio::post(impl_->accept_strand, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->pause.cancel();
  });
  for (const std::shared_ptr<Connection>& connection : connections) {
    asio::post(connection->strand, [connection] { end_connection(*connection); });
  }
  for (std::thread& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
}

}  // namespace kestrom::api
