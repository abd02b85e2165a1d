/*
 * Maps each ObricErrorCode to its name and message through a table indexed by the enum's value,
 * and builds the framework's program error from it. A blank message falls back to the name, so
 * every error carries readable text.
 */
#include "pools/obric_v2/errors.h"

#include <array>

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::obric_v2 {
namespace {

struct Entry {
  std::string_view name;
  // An empty message makes obric_error repeat the name as the message.
  std::string_view message;  // empty: the name
};

// The table is indexed by the enum's value, so its order must match ObricErrorCode's declaration
// entry for entry; the 19 entries match the enum's 19 codes.
constexpr std::array<Entry, 19> ENTRIES = {{
    {"AlreadyInitialized", ""},
    {"Unauthorized", "Unauthorized"},
    {"MismatchedTokenMint", "Mismatched token mint"},
    {"InvalidConcentrationArg", "Invalid concentration argument"},
    {"InsufficientActiveY", ""},
    {"InsufficientActiveX", ""},
    {"InvalidInputAmount", "input amount must be greater than 0"},
    {"NumOverflowing", ""},
    {"OutputAmountLessThanExpected", ""},
    {"PythError", "Pyth has an internal error"},
    {"PythOffline", "Pyth price oracle is offline"},
    {"TryToSerializePriceAccount", "Program should not try to serialize a price account"},
    {"InvalidPriceAccount", ""},
    {"NegativePrice", ""},
    {"InvalidPriceOwner", "Invalid price account owner program"},
    {"InvalidRoutesForSwap", ""},
    {"PoolLocked", ""},
    {"InvalidOracleMode", ""},
    {"PriceLacksPrecision", ""},
}};

}  // namespace

Error obric_error(ObricErrorCode code) {
  // The same code gives both the table row and the number, e.g. PoolLocked is index 16 and error
  // 6016.
  const Entry& e = ENTRIES[static_cast<std::size_t>(code)];
  return program_interfaces::program_error(obric_error_number(code), e.name,
                                           e.message.empty() ? e.name : e.message);
}

}  // namespace kestrom::pools::obric_v2
