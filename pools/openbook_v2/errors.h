#pragma once
// The OpenBook V2 program's error list (numbered 6000 + index) and the two account-framework
// errors its oracle reading raises. Each is an `Error` whose message is the code's message (its
// name where the message is empty) and whose typed detail carries the name and number.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::openbook_v2 {

enum class OpenBookErrorCode : std::uint8_t {
  SomeError,
  InvalidInputNameLength,
  InvalidInputMarketExpired,
  InvalidInputMarketFees,
  InvalidInputLots,
  InvalidInputLotsSize,
  InvalidInputOrdersAmounts,
  InvalidInputCancelSize,
  InvalidInputPriceLots,
  InvalidInputPegLimit,
  InvalidInputOrderType,
  InvalidInputOrderId,
  InvalidInputHeapSlots,
  InvalidOracleTypes,
  InvalidSecondOracle,
  NoCloseMarketAdmin,
  InvalidCloseMarketAdmin,
  InvalidOpenOrdersAdmin,
  InvalidConsumeEventsAdmin,
  InvalidMarketVault,
  IndexerActiveOO,
  OraclePegInvalidOracleState,
  UnknownOracleType,
  OracleConfidence,
  OracleStale,
  OrderIdNotFound,
  EventHeapContainsElements,
  InvalidOrderPostIOC,
  InvalidOrderPostMarket,
  WouldSelfTrade,
  MarketHasExpired,
  InvalidPriceLots,
  InvalidOraclePrice,
  MarketHasNotExpired,
  NoOwnerOrDelegate,
  NoOwner,
  OpenOrdersFull,
  BookContainsElements,
  OpenOrdersOrderNotFound,
  InvalidPostAmount,
  DisabledOraclePeg,
  NonEmptyMarket,
  NonEmptyOpenOrdersPosition,
};

std::string_view openbook_error_name(OpenBookErrorCode code);
std::string_view openbook_error_message(OpenBookErrorCode code);
inline constexpr std::uint32_t openbook_error_number(OpenBookErrorCode code) {
  return 6000 + static_cast<std::uint32_t>(code);
}

// The typed detail of a program or account-framework error.
struct OpenBookError final : ErrorDetail {
  std::uint32_t number = 0;
  std::string_view name;

  static const OpenBookError* of(const Error& error) { return error.detail<OpenBookError>(); }
};

Error openbook_error(OpenBookErrorCode code);

// Account-framework errors: 2506 "A require_gte expression was violated" and 3007 "The given
// account is owned by a different program than expected".
inline constexpr std::uint32_t REQUIRE_GTE_VIOLATED = 2506;
inline constexpr std::uint32_t ACCOUNT_OWNED_BY_WRONG_PROGRAM = 3007;
Error require_gte_violated();
Error account_owned_by_wrong_program();

// Whether `error` carries this number.
bool has_error_number(const Error& error, std::uint32_t number);

}  // namespace kestrom::pools::openbook_v2
