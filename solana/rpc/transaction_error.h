#pragma once
// The texts Solana's SDK displays for a transaction error, read from the error's JSON form in an
// RPC answer ("InsufficientFundsForFee", {"InstructionError":[3,{"Custom":6001}]},
// {"InsufficientFundsForRent":{"account_index":2}}, ...).

#include <string>

#include "json/value.h"

namespace kestrom::solana::rpc {

// "Insufficient funds for fee", "Error processing Instruction 3: custom program error: 0x1771".
// An error this table does not know (a newer variant, an odd shape) displays as its JSON text.
std::string transaction_error_display(const json::Value& err);

}  // namespace kestrom::solana::rpc
