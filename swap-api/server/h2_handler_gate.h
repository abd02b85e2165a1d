#pragma once
// When an h2c connection may start the handler of a complete request: a rule over explicit
// counts, so that it reads and tests on its own; the connection gathers the counts and applies it
// to its waiting requests in the order they came.
//
// Every request needs a free slot (its connection's handlers not yet ended are fewer than
// H2_MAX_CONCURRENT_STREAMS). Past that, what holds a request back is what its own connection
// leaves untaken on its socket, and for a large request also what it has built and what it is
// about to build:
// - a small request (room of SMALL_REQUEST_MEMORY at most, from its own route, head and body)
//   starts while the answer bytes the connection could send and has not written (in its write
//   buffer, or ready with open windows) stay under the bound. Neither the running handlers'
//   expected answers nor answers waiting on the client's stream windows hold it back: the slots
//   and the small size bound what such requests can add;
// - a large request starts only while all the connection's unwritten answers, those waiting on
//   its client's windows included, with the running handlers' expected answers, stay under the
//   bound: a client that leaves its long answers untaken holds back its own long requests, and
//   only while it does.
// So a client that reads its socket is never held back by its own forecasts or by one of its users
// reading slowly, and one that stops reading its socket gets no more answers built than the bound.

#include <cstddef>

namespace kestrom::api {

struct H2GateCounts {
  std::size_t running = 0;     // handlers not yet ended, against
  std::size_t slots = 0;       // the connection's concurrent streams
  std::size_t on_socket = 0;   // answer bytes it could send and has not written to its socket
  std::size_t on_windows = 0;  // answer bytes waiting on its client's windows
  std::size_t forecast = 0;    // what the running handlers are expected to answer
  std::size_t bound = 0;       // the answer backlog
};

constexpr bool h2_may_start(const H2GateCounts& c, bool small) {
  if (c.running >= c.slots) return false;
  if (small) return c.on_socket < c.bound;
  return c.on_socket + c.on_windows + c.forecast < c.bound;
}

}  // namespace kestrom::api
