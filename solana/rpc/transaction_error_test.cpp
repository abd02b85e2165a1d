/*
 * Tests transaction_error_display by parsing JSON error values and comparing the printed text. One
 * table pairs each known error shape (bare variant names, instruction errors with custom codes or
 * named variants, variants carrying an index or an account_index object) with its message. A
 * second table checks that values the formatter does not recognise come back as their own JSON
 * text.
 */
#include "solana/rpc/transaction_error.h"

#include <string>

#include <gtest/gtest.h>

#include "json/parse.h"

namespace kestrom::solana::rpc {
namespace {

// Calls value() on the parse result without checking it, so every literal in the case tables must
// be valid JSON.
std::string display(std::string_view err_json) {
  return transaction_error_display(json::parse(err_json).value());
}

// Custom codes print in hex: 6001 becomes 0x1771, and 0 becomes 0x0 rather than an empty string.
TEST(TransactionErrorDisplay, PrintsTheSdkTextOfEachShape) {
  const struct {
    const char* err;
    const char* text;
  } cases[] = {
      {R"("InsufficientFundsForFee")", "Insufficient funds for fee"},
      {R"("AccountNotFound")",
       "Attempt to debit an account but found no record of a prior credit."},
      {R"("AddressLookupTableNotFound")",
       "Transaction loads an address table account that doesn't exist"},
      {R"("BlockhashNotFound")", "Blockhash not found"},
      // The custom code in lower-case hex with its 0x prefix.
      {R"({"InstructionError":[3,{"Custom":6001}]})",
       "Error processing Instruction 3: custom program error: 0x1771"},
      {R"({"InstructionError":[0,{"Custom":0}]})",
       "Error processing Instruction 0: custom program error: 0x0"},
      {R"({"InstructionError":[2,"ComputationalBudgetExceeded"]})",
       "Error processing Instruction 2: Computational budget exceeded"},
      {R"({"InstructionError":[1,"IllegalOwner"]})",
       "Error processing Instruction 1: Provided owner is not allowed"},
      // The unit form of newer SDKs and the text-carrying form of older ones.
      {R"({"InstructionError":[4,"BorshIoError"]})",
       "Error processing Instruction 4: Failed to serialize or deserialize account data"},
      {R"({"InstructionError":[4,{"BorshIoError":"Unexpected length"}]})",
       "Error processing Instruction 4: Failed to serialize or deserialize account data: "
       "Unexpected length"},
      {R"({"DuplicateInstruction":2})",
       "Transaction contains a duplicate instruction (2) that is not allowed"},
      {R"({"InsufficientFundsForRent":{"account_index":5}})",
       "Transaction results in an account (5) with insufficient funds for rent"},
      {R"({"ProgramExecutionTemporarilyRestricted":{"account_index":7}})",
       "Execution of the program referenced by account at index 7 is temporarily restricted."},
  };
  // The input JSON is streamed into each failure message, so a mismatch names the case that
  // produced it.
  for (const auto& c : cases) EXPECT_EQ(display(c.err), c.text) << c.err;
}

TEST(TransactionErrorDisplay, AnUnknownVariantOrShapePrintsItsJsonText) {
  const char* cases[] = {
      R"("SomeFutureError")",
      R"({"SomeFutureError":{"slot":3}})",
      R"({"InstructionError":[3,"SomeFutureInstructionError"]})",
      R"({"InstructionError":[3,{"Custom":-1}]})",
      R"({"InstructionError":[300,{"Custom":1}]})",
      R"({"InstructionError":[3]})",
      R"({"InsufficientFundsForRent":{"index":5}})",
      R"({"DuplicateInstruction":2,"Other":1})",
      R"(17)",
  };
  // The expected text is the input literal itself. The cases cover a negative custom code, an
  // instruction index of 300, a missing inner error, a misnamed field, an extra key and a bare
  // number, so the formatter must fall back to the raw text instead of printing part of a message.
  for (const char* err : cases) EXPECT_EQ(display(err), err);
}

}  // namespace
}  // namespace kestrom::solana::rpc
