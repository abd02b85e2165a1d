#pragma once
// The Obric V2 program's error list, numbered 6000 + code. Each is an `Error` in the framework's
// display form, carrying the name, the number and the message (the name where it has none).

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::obric_v2 {

enum class ObricErrorCode : std::uint8_t {
  AlreadyInitialized,
  Unauthorized,
  MismatchedTokenMint,
  InvalidConcentrationArg,
  InsufficientActiveY,
  InsufficientActiveX,
  InvalidInputAmount,
  NumOverflowing,
  OutputAmountLessThanExpected,
  PythError,
  PythOffline,
  TryToSerializePriceAccount,
  InvalidPriceAccount,
  NegativePrice,
  InvalidPriceOwner,
  InvalidRoutesForSwap,
  PoolLocked,
  InvalidOracleMode,
  PriceLacksPrecision,
};

inline constexpr std::uint32_t obric_error_number(ObricErrorCode code) {
  return 6000 + static_cast<std::uint32_t>(code);
}

Error obric_error(ObricErrorCode code);

}  // namespace kestrom::pools::obric_v2
