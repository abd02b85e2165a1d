/*
 * Maps each Invariant error code to its name and message through a table indexed by the code's
 * enum value. Errors are built through the shared program-error helpers with number 6000 plus that
 * index. The math form also attaches the program's math source file and a line. The reverse lookup
 * accepts an error only when it is a program error whose number is in range and whose name matches
 * the table.
 */
#include "pools/invariant/errors.h"

#include <array>

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::invariant {
namespace {

struct CodeText {
  std::string_view name;
  std::string_view message;
};

// Entries must stay in the order the enum declares its codes, because lookups index this table by
// the enum's numeric value.
constexpr std::array<CodeText, INVARIANT_ERROR_CODE_COUNT> TEXTS = {{
    {"ZeroAmount", "Amount is zero"},
    {"ZeroOutput", "Output would be zero"},
    {"WrongTick", "Not the expected tick"},
    {"WrongLimit", "Price limit is on the wrong side of price"},
    {"InvalidTickIndex", "Tick index not divisible by spacing or over limit"},
    {"InvalidTickInterval", "Invalid tick_lower or tick_upper"},
    {"NoMoreTicks", "There is no more tick in that direction"},
    {"TickNotFound", "Correct tick not found in context"},
    {"PriceLimitReached", "Price would cross swap limit"},
    {"InvalidTickLiquidity", "Invalid tick liquidity"},
    {"EmptyPositionPokes", "Disable empty position pokes"},
    {"InvalidPositionLiquidity", "Invalid tick liquidity"},
    {"InvalidPoolLiquidity", "Invalid pool liquidity"},
    {"InvalidPositionIndex", "Invalid position index"},
    {"PositionWithoutLiquidity", "Position liquidity would be zero"},
    {"Unauthorized", "You are not admin"},
    {"InvalidPoolTokenAddresses", "Invalid pool token addresses"},
    {"NegativeTime", "Time cannot be negative"},
    {"OracleAlreadyInitialized", "Oracle is already initialized"},
    {"LimitReached", "Absolute price limit was reached"},
    {"InvalidProtocolFee", "Invalid protocol fee"},
    {"NoGainSwap", "Swap amount out is 0"},
    {"InvalidTokenAccount", "Provided token account is different than expected"},
    {"InvalidAdmin", "Admin address is different than expected"},
    {"InvalidAuthority", "Provided authority is different than expected"},
    {"InvalidOwner", "Provided token owner is different than expected"},
    {"InvalidMint", "Provided token account mint is different than expected mint token"},
    {"InvalidTickmap", "Provided tickmap is different than expected"},
    {"InvalidTickmapOwner", "Provided tickmap owner is different than program ID"},
    {"InvalidListOwner", "Recipient list address and owner list address should be different"},
    {"InvalidTickSpacing", "Invalid tick spacing"},
    {"TickOverBounds", "Tick is over bounds"},
    {"MathError", "Math error"},
}};

// The origin file given to every error built by `invariant_math_error_at`.
constexpr std::string_view MATH_SOURCE_FILE = "invariant-types/src/math";

}  // namespace

std::string_view invariant_error_name(InvariantErrorCode code) {
  // There is no range check: `code` must be a declared enumerator, such as one returned by
  // `invariant_error_code`.
  return TEXTS[static_cast<std::size_t>(code)].name;
}

std::string_view invariant_error_message(InvariantErrorCode code) {
  return TEXTS[static_cast<std::size_t>(code)].message;
}

std::optional<InvariantErrorCode> invariant_error_code(std::size_t index) {
  // With 33 codes, index 32 gives MathError and index 33 gives nothing.
  if (index >= INVARIANT_ERROR_CODE_COUNT) return std::nullopt;
  return static_cast<InvariantErrorCode>(index);
}

// Built with no origin, unlike the math form below.
Error invariant_error(InvariantErrorCode code) {
  return program_interfaces::program_error(invariant_error_number(code), invariant_error_name(code),
                                           invariant_error_message(code));
}

Error invariant_math_error_at(InvariantErrorCode code, std::uint32_t line) {
  return program_interfaces::program_error_at(
      invariant_error_number(code), invariant_error_name(code), invariant_error_message(code),
      MATH_SOURCE_FILE, line);
}

std::optional<InvariantErrorCode> invariant_error_code_of(const Error& error) {
  const auto* anchor = program_interfaces::anchor_error(error);
  // A missing program error, or a number below 6000, has no code; checking first keeps the
  // subtraction below from wrapping.
  if (anchor == nullptr || anchor->number < 6000) return std::nullopt;
  const auto code = invariant_error_code(anchor->number - 6000);
  // The name must match as well, so an error whose number falls in range under another name is
  // rejected. Example: 6032 named "MathError" maps to MathError.
  if (!code || anchor->name != invariant_error_name(*code)) return std::nullopt;
  return code;
}

}  // namespace kestrom::pools::invariant
