#pragma once
// The expected failures of routing, quoting and swap building that a client must tell apart.
// A RouterError travels inside an `Error` as its typed detail: the message is the display text,
// and the HTTP layer recovers the variant (and its error code) with `as_router_error`.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::core {

using solana::Pubkey;

class RouterError final : public ErrorDetail {
 public:
  struct NoRoutesFound {};
  struct CouldNotFindAnyRoute {};
  struct RoutePlanDoesNotConsumeAllTheAmount {};
  struct MarketNotFound {
    Pubkey address;
  };
  struct TokenNotTradable {
    Pubkey mint;
  };
  struct NotSupported {
    std::string_view message;  // always a static text
  };
  struct CircularArbitrageIsDisabled {};
  struct CannotComputeOtherAmountThreshold {
    std::uint64_t amount = 0;
    std::uint16_t slippage_bps = 0;
  };
  struct MaxAccountGreaterThanMax {
    std::uint64_t max_accounts = 0;
  };
  struct ComputeUnitPriceAndPrioritizationFeeAreMutuallyExclusive {};
  struct FailedToGetSwapAndAccountMetas {
    std::string error;
  };

  // The variant's index is its number, which the error-code table is indexed by.
  using Variant =
      std::variant<NoRoutesFound, CouldNotFindAnyRoute, RoutePlanDoesNotConsumeAllTheAmount,
                   MarketNotFound, TokenNotTradable, NotSupported, CircularArbitrageIsDisabled,
                   CannotComputeOtherAmountThreshold, MaxAccountGreaterThanMax,
                   ComputeUnitPriceAndPrioritizationFeeAreMutuallyExclusive,
                   FailedToGetSwapAndAccountMetas>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> RouterError(V&& value)
      : value_(std::forward<V>(value)) {}

  const Variant& value() const { return value_; }
  std::uint8_t number() const { return static_cast<std::uint8_t>(value_.index()); }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }

  // The display text (the `error` of the HTTP answer and of logs).
  std::string to_string() const;
  // The variant name, with `{ field: value, ... }` for variants with fields.
  std::string debug_string() const;

  // An `Error` whose message is the display text and whose detail is this route error.
  Error to_error() const;
  operator Error() const { return to_error(); }

 private:
  Variant value_;
};

// The machine-readable `errorCode` of a route error.
std::string api_error_code(const RouterError& error);
// The display text of a route error.
std::string swap_error_display(const RouterError& error);
// The route error carried by `error`, or null when it carries none.
const RouterError* as_router_error(const Error& error);

// Failures of executing a given route plan; they have texts but no error code.
class ExecutePlanError final : public ErrorDetail {
 public:
  enum class Kind : std::uint8_t { InvalidCalculation = 0, MalformedRoutePlan = 1 };

  ExecutePlanError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "Invalid calculation" / "Malformed route plan".
  std::string_view to_string() const;
  // "InvalidCalculation" / "MalformedRoutePlan".
  std::string_view debug_string() const;
  Error to_error() const;
  operator Error() const { return to_error(); }

 private:
  Kind kind_;
};

const ExecutePlanError* as_execute_plan_error(const Error& error);

}  // namespace kestrom::core

template <>
struct fmt::formatter<kestrom::core::RouterError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kestrom::core::RouterError& error, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<kestrom::core::ExecutePlanError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kestrom::core::ExecutePlanError& error, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
  }
};
