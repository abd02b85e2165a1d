/*
 * Turns the JSON form of a Solana transaction error into the display text the SDK uses for it.
 * transaction_error_display asks known_display first and falls back to the JSON text of the error
 * whenever that gives nothing, so an unknown or malformed shape still yields a string and never an
 * error. known_display looks up bare-string variants in the transaction table and matches
 * one-member objects by variant name. For InstructionError it hands the inner value to
 * instruction_error_display, which has its own table plus the Custom and BorshIoError forms. Every
 * numeric field goes through small_number, so an out-of-range value rejects the whole error, and
 * it displays as JSON.
 */
#include "solana/rpc/transaction_error.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "json/write.h"

namespace kestrom::solana::rpc {
namespace {

using json::Value;

// The variants without fields, by their JSON name.
constexpr std::pair<std::string_view, std::string_view> kTransactionErrors[] = {
    {"AccountInUse", "Account in use"},
    {"AccountLoadedTwice", "Account loaded twice"},
    {"AccountNotFound", "Attempt to debit an account but found no record of a prior credit."},
    {"ProgramAccountNotFound", "Attempt to load a program that does not exist"},
    {"InsufficientFundsForFee", "Insufficient funds for fee"},
    {"InvalidAccountForFee", "This account may not be used to pay transaction fees"},
    {"AlreadyProcessed", "This transaction has already been processed"},
    {"BlockhashNotFound", "Blockhash not found"},
    {"CallChainTooDeep", "Loader call chain is too deep"},
    {"MissingSignatureForFee", "Transaction requires a fee but has no signature present"},
    {"InvalidAccountIndex", "Transaction contains an invalid account reference"},
    {"SignatureFailure", "Transaction did not pass signature verification"},
    {"InvalidProgramForExecution", "This program may not be used for executing instructions"},
    {"SanitizeFailure", "Transaction failed to sanitize accounts offsets correctly"},
    {"ClusterMaintenance", "Transactions are currently disabled due to cluster maintenance"},
    {"AccountBorrowOutstanding",
     "Transaction processing left an account with an outstanding borrowed reference"},
    {"WouldExceedMaxBlockCostLimit", "Transaction would exceed max Block Cost Limit"},
    {"UnsupportedVersion", "Transaction version is unsupported"},
    {"InvalidWritableAccount", "Transaction loads a writable account that cannot be written"},
    {"WouldExceedMaxAccountCostLimit",
     "Transaction would exceed max account limit within the block"},
    {"WouldExceedAccountDataBlockLimit",
     "Transaction would exceed account data limit within the block"},
    {"TooManyAccountLocks", "Transaction locked too many accounts"},
    {"AddressLookupTableNotFound", "Transaction loads an address table account that doesn't exist"},
    {"InvalidAddressLookupTableOwner",
     "Transaction loads an address table account with an invalid owner"},
    {"InvalidAddressLookupTableData",
     "Transaction loads an address table account with invalid data"},
    {"InvalidAddressLookupTableIndex", "Transaction address table lookup uses an invalid index"},
    {"InvalidRentPayingAccount",
     "Transaction leaves an account with a lower balance than rent-exempt minimum"},
    {"WouldExceedMaxVoteCostLimit", "Transaction would exceed max Vote Cost Limit"},
    {"WouldExceedAccountDataTotalLimit", "Transaction would exceed total account data limit"},
    {"MaxLoadedAccountsDataSizeExceeded", "Transaction exceeded max loaded accounts data size cap"},
    {"InvalidLoadedAccountsDataSizeLimit",
     "LoadedAccountsDataSizeLimit set for transaction must be greater than 0."},
    {"ResanitizationNeeded", "ResanitizationNeeded"},
    {"UnbalancedTransaction", "Sum of account balances before and after transaction do not match"},
    {"ProgramCacheHitMaxLimit", "Program cache hit max limit"},
    {"InvalidAccountForVoteOnly",
     "This account has no stake on current Epoch, so not considered for vote only execution."},
    {"CommitCancelled", "CommitCancelled"},
};

// The instruction errors without fields, by their JSON name.
constexpr std::pair<std::string_view, std::string_view> kInstructionErrors[] = {
    {"GenericError", "generic instruction error"},
    {"InvalidArgument", "invalid program argument"},
    {"InvalidInstructionData", "invalid instruction data"},
    {"InvalidAccountData", "invalid account data for instruction"},
    {"AccountDataTooSmall", "account data too small for instruction"},
    {"InsufficientFunds", "insufficient funds for instruction"},
    {"IncorrectProgramId", "incorrect program id for instruction"},
    {"MissingRequiredSignature", "missing required signature for instruction"},
    {"AccountAlreadyInitialized", "instruction requires an uninitialized account"},
    {"UninitializedAccount", "instruction requires an initialized account"},
    {"UnbalancedInstruction", "sum of account balances before and after instruction do not match"},
    {"ModifiedProgramId", "instruction illegally modified the program id of an account"},
    {"ExternalAccountLamportSpend",
     "instruction spent from the balance of an account it does not own"},
    {"ExternalAccountDataModified", "instruction modified data of an account it does not own"},
    {"ReadonlyLamportChange", "instruction changed the balance of a read-only account"},
    {"ReadonlyDataModified", "instruction modified data of a read-only account"},
    {"DuplicateAccountIndex", "instruction contains duplicate accounts"},
    {"ExecutableModified", "instruction changed executable bit of an account"},
    {"RentEpochModified", "instruction modified rent epoch of an account"},
    {"NotEnoughAccountKeys", "insufficient account keys for instruction"},
    {"AccountDataSizeChanged",
     "program other than the account's owner changed the size of the account data"},
    {"AccountNotExecutable", "instruction expected an executable account"},
    {"AccountBorrowFailed",
     "instruction tries to borrow reference for an account which is already borrowed"},
    {"AccountBorrowOutstanding", "instruction left account with an outstanding borrowed reference"},
    {"DuplicateAccountOutOfSync", "instruction modifications of multiply-passed account differ"},
    {"InvalidError", "program returned invalid error code"},
    {"ExecutableDataModified", "instruction changed executable accounts data"},
    {"ExecutableLamportChange", "instruction changed the balance of an executable account"},
    {"ExecutableAccountNotRentExempt", "executable accounts must be rent exempt"},
    {"UnsupportedProgramId", "Unsupported program id"},
    {"CallDepth", "Cross-program invocation call depth too deep"},
    {"MissingAccount", "An account required by the instruction is missing"},
    {"ReentrancyNotAllowed",
     "Cross-program invocation reentrancy not allowed for this instruction"},
    {"MaxSeedLengthExceeded", "Length of the seed is too long for address generation"},
    {"InvalidSeeds", "Provided seeds do not result in a valid address"},
    {"InvalidRealloc", "Failed to reallocate account data"},
    {"ComputationalBudgetExceeded", "Computational budget exceeded"},
    {"PrivilegeEscalation",
     "Cross-program invocation with unauthorized signer or writable account"},
    {"ProgramEnvironmentSetupFailure", "Failed to create program execution environment"},
    {"ProgramFailedToComplete", "Program failed to complete"},
    {"ProgramFailedToCompile", "Program failed to compile"},
    {"Immutable", "Account is immutable"},
    {"IncorrectAuthority", "Incorrect authority provided"},
    {"BorshIoError", "Failed to serialize or deserialize account data"},
    {"AccountNotRentExempt", "An account does not have enough lamports to be rent-exempt"},
    {"InvalidAccountOwner", "Invalid account owner"},
    {"ArithmeticOverflow", "Program arithmetic overflowed"},
    {"UnsupportedSysvar", "Unsupported sysvar"},
    {"IllegalOwner", "Provided owner is not allowed"},
    {"MaxAccountsDataAllocationsExceeded",
     "Accounts data allocations exceeded the maximum allowed per transaction"},
    {"MaxAccountsExceeded", "Max accounts exceeded"},
    {"MaxInstructionTraceLengthExceeded", "Max instruction trace length exceeded"},
    {"BuiltinProgramsMustConsumeComputeUnits", "Builtin programs must consume compute units"},
    {"BailOut", "Block production bailed out"},
};

// Linear scan with exact, case-sensitive name comparison over a small constant table. The first
// matching entry wins, so if a table held a key twice, the later entry would never be reached.
template <std::size_t N>
std::optional<std::string_view> lookup(
    const std::pair<std::string_view, std::string_view> (&table)[N], std::string_view name) {
  for (const auto& [key, text] : table) {
    if (key == name) return text;
  }
  // No match: callers pass this on as nullopt, which in the end makes the error display as its
  // JSON text.
  return std::nullopt;
}

// Accepts only a JSON number that the number type reports as an unsigned 64-bit value no larger
// than max. For example, with max UINT8_MAX, 255 passes, while 256, a negative number or a string
// all give nullopt.
std::optional<std::uint64_t> small_number(const Value& v, std::uint64_t max) {
  if (!v.is_number() || !v.number().is_u64() || v.number().u64() > max) return std::nullopt;
  return v.number().u64();
}

// The single member of a one-member object, as {"Variant": fields}.
const json::Member* single_member(const Value& v) {
  // A variant with fields serialises as an object of exactly one member. An empty object, or one
  // with two or more members, is no variant, so the result is nullptr.
  if (!v.is_object() || v.members().size() != 1) return nullptr;
  // Points into v's member list, so it stays valid only while v lives unchanged.
  return &v.members().front();
}

// Formats the inner error of an InstructionError. Any shape it does not know gives nullopt, and
// the caller then drops the whole instruction text instead of showing part of it.
std::optional<std::string> instruction_error_display(const Value& err) {
  // A bare string is a field-less instruction variant; a name missing from the table is unknown,
  // even if it is a valid JSON string.
  if (err.is_string()) {
    if (auto text = lookup(kInstructionErrors, err.string())) return std::string(*text);
    return std::nullopt;
  }
  const json::Member* member = single_member(err);
  if (!member) return std::nullopt;
  // Custom codes are limited to 32 bits and printed in hexadecimal with a 0x prefix:
  // {"Custom":255} gives "custom program error: 0xff", while 4294967296 exceeds the limit and the
  // error falls back to JSON.
  if (member->key == "Custom") {
    const auto code = small_number(member->value, UINT32_MAX);
    if (!code) return std::nullopt;
    return fmt::format("custom program error: {:#x}", *code);
  }
  // Older SDKs carry the serialisation error's text.
  if (member->key == "BorshIoError" && member->value.is_string()) {
    // An empty text gives the plain wording with no trailing colon, the same text the bare-string
    // form gets from the table.
    if (member->value.string().empty()) {
      return std::string("Failed to serialize or deserialize account data");
    }
    return fmt::format("Failed to serialize or deserialize account data: {}",
                       member->value.string());
  }
  // Any other one-member object, or a BorshIoError whose value is not a string, is unknown here.
  return std::nullopt;
}

// Handles the outer, transaction-level variants. Bare strings go through the transaction table,
// and objects are matched by their single key below.
std::optional<std::string> known_display(const Value& err) {
  if (err.is_string()) {
    if (auto text = lookup(kTransactionErrors, err.string())) return std::string(*text);
    return std::nullopt;
  }
  const json::Member* member = single_member(err);
  if (!member) return std::nullopt;
  const Value& fields = member->value;
  if (member->key == "InstructionError") {
    // Expects exactly [index, inner], with the instruction index at most 255: [3,
    // "InvalidArgument"] gives "Error processing Instruction 3: invalid program argument", and
    // [256, "InvalidArgument"] gives nullopt.
    if (!fields.is_array() || fields.elements().size() != 2) return std::nullopt;
    const auto index = small_number(fields.elements()[0], UINT8_MAX);
    if (!index) return std::nullopt;
    auto inner = instruction_error_display(fields.elements()[1]);
    // An unknown inner error rejects the whole InstructionError, so the caller shows the complete
    // JSON rather than a half-formatted message.
    if (!inner) return std::nullopt;
    return fmt::format("Error processing Instruction {}: {}", *index, *inner);
  }
  // Unlike the account variants, DuplicateInstruction carries its index as a bare number, not as
  // an object.
  if (member->key == "DuplicateInstruction") {
    const auto index = small_number(fields, UINT8_MAX);
    if (!index) return std::nullopt;
    return fmt::format("Transaction contains a duplicate instruction ({}) that is not allowed",
                       *index);
  }
  // The variants naming one account by its index: text before and after the index.
  constexpr std::tuple<std::string_view, std::string_view, std::string_view> kAccountVariants[] = {
      {"InsufficientFundsForRent", "Transaction results in an account (",
       ") with insufficient funds for rent"},
      {"ProgramExecutionTemporarilyRestricted",
       "Execution of the program referenced by account at index ", " is temporarily restricted."},
  };
  // Each entry splits the text around the index: {"InsufficientFundsForRent":{"account_index":2}}
  // gives "Transaction results in an account (2) with insufficient funds for rent". Keys that
  // match neither entry fall through to the nullopt below.
  for (const auto& [name, before, after] : kAccountVariants) {
    if (member->key != name) continue;
    const json::Member* field = single_member(fields);
    // The fields must be an object whose single member is account_index; any extra or differently
    // named member rejects the variant.
    if (!field || field->key != "account_index") return std::nullopt;
    const auto index = small_number(field->value, UINT8_MAX);
    if (!index) return std::nullopt;
    return fmt::format("{}{}{}", before, *index, after);
  }
  // A one-member object whose key none of the cases above handle, such as a newer variant,
  // displays as JSON through the caller.
  return std::nullopt;
}

}  // namespace

// Never fails: anything the helpers reject, including non-object and non-string values, comes back
// as json::to_string(err).
std::string transaction_error_display(const json::Value& err) {
  if (auto text = known_display(err)) return std::move(*text);
  return json::to_string(err);
}

}  // namespace kestrom::solana::rpc
