#pragma once
// The chain's generic program errors whose display texts callers pass on as they are.
// A detail for the log may ride along as a cause; the message itself stays the chain's text.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrom::solana {

inline constexpr std::string_view INVALID_ACCOUNT_DATA_MESSAGE =
    "An account's data contents was invalid";
inline constexpr std::string_view UNINITIALIZED_ACCOUNT_MESSAGE =
    "An attempt to operate on an account that hasn't been initialized";
inline constexpr std::string_view ARITHMETIC_OVERFLOW_MESSAGE = "Program arithmetic overflowed";

inline Error program_error(std::string_view message, std::string detail = {}) {
  Error error{std::string(message)};
  if (!detail.empty()) error.with_cause(Error(std::move(detail)));
  return error;
}

inline Error invalid_account_data(std::string detail = {}) {
  return program_error(INVALID_ACCOUNT_DATA_MESSAGE, std::move(detail));
}

inline Error uninitialized_account(std::string detail = {}) {
  return program_error(UNINITIALIZED_ACCOUNT_MESSAGE, std::move(detail));
}

}  // namespace kestrom::solana
