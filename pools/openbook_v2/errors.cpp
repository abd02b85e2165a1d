/*
 * Maps each OpenBook program error code to its name and message through a table indexed by the
 * enum value. It builds Error objects that carry a typed OpenBookError detail holding the number
 * and name. Program errors are numbered 6000 plus their index, and the two framework errors use
 * their own fixed numbers. has_error_number lets callers and tests match any of these by number,
 * whatever the message.
 */
#include "pools/openbook_v2/errors.h"

#include <array>
#include <memory>
#include <string>

namespace kestrom::pools::openbook_v2 {
namespace {

// One program error's name and message; both are views into string literals, which live for the
// whole program.
struct Entry {
  std::string_view name;
  std::string_view message;
};

// Indexed by the OpenBookErrorCode value, so entries must stay in enum order and their count of 43
// must match the enum; InvalidOraclePrice is index 32 and gets number 6032.
constexpr std::array<Entry, 43> ENTRIES = {{
    {"SomeError", ""},
    {"InvalidInputNameLength", "Name lenght above limit"},
    {"InvalidInputMarketExpired", "Market cannot be created as expired"},
    {"InvalidInputMarketFees",
     "Taker fees should be positive and if maker fees are negative, greater or equal to their abs "
     "value"},
    {"InvalidInputLots", "Lots cannot be negative"},
    {"InvalidInputLotsSize", "Lots size above market limits"},
    {"InvalidInputOrdersAmounts", "Input amounts above limits"},
    {"InvalidInputCancelSize", "Price lots should be greater than zero"},
    {"InvalidInputPriceLots", "Expected cancel size should be greater than zero"},
    {"InvalidInputPegLimit", "Peg limit should be greater than zero"},
    {"InvalidInputOrderType",
     "The order type is invalid. A taker order must be Market or ImmediateOrCancel"},
    {"InvalidInputOrderId", "Order id cannot be zero"},
    {"InvalidInputHeapSlots", "Slot above heap limit"},
    {"InvalidOracleTypes", "Cannot combine two oracles of different providers"},
    {"InvalidSecondOracle", "Cannot configure secondary oracle without primary"},
    {"NoCloseMarketAdmin",
     "This market does not have a `close_market_admin` and thus cannot be closed."},
    {"InvalidCloseMarketAdmin",
     "The signer of this transaction is not this market's `close_market_admin`."},
    {"InvalidOpenOrdersAdmin",
     "The `open_orders_admin` required by this market to sign all instructions that creates orders "
     "is missing or is not valid"},
    {"InvalidConsumeEventsAdmin",
     "The `consume_events_admin` required by this market to sign all instructions that consume "
     "events is missing or is not valid"},
    {"InvalidMarketVault", "Provided `market_vault` is invalid"},
    {"IndexerActiveOO", "Cannot be closed due to the existence of open orders accounts"},
    {"OraclePegInvalidOracleState", "Cannot place a peg order due to invalid oracle state"},
    {"UnknownOracleType", "oracle type cannot be determined"},
    {"OracleConfidence", "an oracle does not reach the confidence threshold"},
    {"OracleStale", "an oracle is stale"},
    {"OrderIdNotFound", "Order id not found on the orderbook"},
    {"EventHeapContainsElements", "Event heap contains elements and market can't be closed"},
    {"InvalidOrderPostIOC", "ImmediateOrCancel is not a PostOrderType"},
    {"InvalidOrderPostMarket", "Market is not a PostOrderType"},
    {"WouldSelfTrade", "would self trade"},
    {"MarketHasExpired", "The Market has already expired."},
    {"InvalidPriceLots", "Price lots should be greater than zero"},
    {"InvalidOraclePrice", "Oracle price above market limits"},
    {"MarketHasNotExpired", "The Market has not expired yet."},
    {"NoOwnerOrDelegate", "No correct owner or delegate."},
    {"NoOwner", "No correct owner"},
    {"OpenOrdersFull", "No free order index in open orders account"},
    {"BookContainsElements", "Book contains elements"},
    {"OpenOrdersOrderNotFound", "Could not find order in user account"},
    {"InvalidPostAmount", "Amount to post above book limits"},
    {"DisabledOraclePeg", "Oracle peg orders are not enabled for this market"},
    {"NonEmptyMarket", "Cannot close a non-empty market"},
    {"NonEmptyOpenOrdersPosition", "Cannot close a non-empty open orders account"},
}};

// The message falls back to the name when it is empty, so SomeError's message reads "SomeError".
// The detail keeps a string_view of the name, so every name passed here must outlive the Error, as
// the table and the literals do.
Error make(std::uint32_t number, std::string_view name, std::string_view message) {
  auto detail = std::make_shared<OpenBookError>();
  detail->number = number;
  detail->name = name;
  return Error(std::string(message.empty() ? name : message), std::move(detail));
}

}  // namespace

// Indexes the table directly, so code must be one of the declared enumerators.
std::string_view openbook_error_name(OpenBookErrorCode code) {
  return ENTRIES[static_cast<std::size_t>(code)].name;
}

std::string_view openbook_error_message(OpenBookErrorCode code) {
  return ENTRIES[static_cast<std::size_t>(code)].message;
}

// Number, name and message all come from the same code; InvalidOraclePrice, for example, yields
// 6032 with "Oracle price above market limits".
Error openbook_error(OpenBookErrorCode code) {
  return make(openbook_error_number(code), openbook_error_name(code), openbook_error_message(code));
}

// Framework errors use numbers outside the 6000 range, so has_error_number can tell them apart
// from program errors.
Error require_gte_violated() {
  return make(REQUIRE_GTE_VIOLATED, "RequireGteViolated", "A require_gte expression was violated");
}

Error account_owned_by_wrong_program() {
  return make(ACCOUNT_OWNED_BY_WRONG_PROGRAM, "AccountOwnedByWrongProgram",
              "The given account is owned by a different program than expected");
}

// False for any Error without an OpenBookError detail, whatever its message says.
bool has_error_number(const Error& error, std::uint32_t number) {
  const auto* detail = OpenBookError::of(error);
  return detail != nullptr && detail->number == number;
}

}  // namespace kestrom::pools::openbook_v2
