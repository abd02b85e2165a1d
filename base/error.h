#pragma once
// The error type of all fallible work: a short message, optional causes and an
// optional typed detail (for errors that callers must tell apart, such as route
// errors that carry an error code to the HTTP client).

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrom {

// Base of typed error details; callers recover the concrete type with Error::detail<T>().
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
      : message_(std::move(message)), detail_(std::move(detail)) {}

  // The error's own text: its display form.
  const std::string& message() const { return message_; }
  const std::vector<Error>& causes() const { return causes_; }

  // The message followed by each cause's full text, joined with ": ".
  std::string full_message() const;

  // Wraps this error as the cause of a new one with `context` as its message.
  Error context(std::string context) const&;
  Error context(std::string context) &&;

  Error& with_cause(Error cause) {
    causes_.push_back(std::move(cause));
    return *this;
  }

  template <class T>
  const T* detail() const {
    return dynamic_cast<const T*>(detail_.get());
  }

  friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

 private:
  std::string message_;
  std::vector<Error> causes_;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("Not enough data");`
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// "Condition failed: `expr`"
Error condition_failed(std::string_view expr);

// "Condition failed: `expr` (left vs right)"; values print through fmt, so public
// keys show in base58 and amounts in decimal digits.
template <class L, class R>
Error condition_failed(std::string_view expr, const L& left, const R& right) {
  return Error(fmt::format("Condition failed: `{}` ({} vs {})", expr, left, right));
}

}  // namespace kestrom

// Returns the error of a failed Result from the enclosing function, or yields its value.
#define KESTROM_TRY(expr)                                                      \
  ({                                                                           \
    auto&& kestrom_try_result_ = (expr);                                       \
    if (!kestrom_try_result_) return std::unexpected(std::move(kestrom_try_result_).error()); \
    std::move(kestrom_try_result_).value();                                    \
  })

// Returns std::nullopt from the enclosing function when an optional is empty, or yields its value.
#define KESTROM_TRY_OPT(expr)                                \
  ({                                                         \
    auto&& kestrom_try_opt_ = (expr);                        \
    if (!kestrom_try_opt_) return std::nullopt;              \
    *std::move(kestrom_try_opt_);                            \
  })

// Checks a condition; on failure returns "Condition failed: `cond`".
#define KESTROM_ENSURE(cond) \
  do {                       \
    if (!(cond)) return std::unexpected(::kestrom::condition_failed(#cond)); \
  } while (0)

// Checks `left op right`; on failure returns "Condition failed: `left op right` (l vs r)".
#define KESTROM_ENSURE_CMP(left, op, right)                                              \
  do {                                                                                   \
    const auto& kestrom_l_ = (left);                                                     \
    const auto& kestrom_r_ = (right);                                                    \
    if (!(kestrom_l_ op kestrom_r_))                                                     \
      return std::unexpected(                                                            \
          ::kestrom::condition_failed(#left " " #op " " #right, kestrom_l_, kestrom_r_)); \
  } while (0)
