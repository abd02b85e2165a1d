#pragma once
// The traced error of the Invariant arithmetic: a cause text and the list of the operations it
// passed through, innermost first. Only the cause is ever shown; the trace is for debugging.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kestrom::pools::invariant {

class TracedError {
 public:
  TracedError(std::string cause, std::string location) : cause_(std::move(cause)) {
    trace_.push_back(std::move(location));
  }

  const std::string& cause() const { return cause_; }
  const std::vector<std::string>& trace() const { return trace_; }

  // Appends the location of an operation that passes the error on.
  TracedError& add_location(std::string location) {
    trace_.push_back(std::move(location));
    return *this;
  }

  // The display text: the cause alone.
  const std::string& display() const { return cause_; }

  // An `Error` whose message is `prefix` followed by the cause.
  Error to_error(std::string_view prefix = {}) const;

 private:
  std::string cause_;
  std::vector<std::string> trace_;
};

template <class T>
using Traced = std::expected<T, TracedError>;

// "<function>:<file>:<line>" with the file relative to the source tree.
std::string trace_location(std::string_view function, std::string_view file, int line);

}  // namespace kestrom::pools::invariant

// The location of the calling line inside `function` (a qualified name).
#define INVARIANT_LOCATION(function) \
  ::kestrom::pools::invariant::trace_location(function, __FILE__, __LINE__)

// Yields the value of a traced result, or returns its error with `location` appended.
#define INVARIANT_TRY_AT(expr, location)                                                       \
  ({                                                                                           \
    auto&& invariant_try_result_ = (expr);                                                     \
    if (!invariant_try_result_)                                                                \
      return std::unexpected(std::move(invariant_try_result_.error()).add_location(location)); \
    std::move(invariant_try_result_).value();                                                  \
  })
