#pragma once
// The numbered errors of the Invariant program: 33 codes from 6000, shown in the program-error
// form (name, number, message and, for two checks, the source line that raises them).

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace kestrom::pools::invariant {

enum class InvariantErrorCode : std::uint8_t {
  ZeroAmount,
  ZeroOutput,
  WrongTick,
  WrongLimit,
  InvalidTickIndex,
  InvalidTickInterval,
  NoMoreTicks,
  TickNotFound,
  PriceLimitReached,
  InvalidTickLiquidity,
  EmptyPositionPokes,
  InvalidPositionLiquidity,
  InvalidPoolLiquidity,
  InvalidPositionIndex,
  PositionWithoutLiquidity,
  Unauthorized,
  InvalidPoolTokenAddresses,
  NegativeTime,
  OracleAlreadyInitialized,
  LimitReached,
  InvalidProtocolFee,
  NoGainSwap,
  InvalidTokenAccount,
  InvalidAdmin,
  InvalidAuthority,
  InvalidOwner,
  InvalidMint,
  InvalidTickmap,
  InvalidTickmapOwner,
  InvalidListOwner,
  InvalidTickSpacing,
  TickOverBounds,
  MathError,
};

inline constexpr std::size_t INVARIANT_ERROR_CODE_COUNT = 33;

std::string_view invariant_error_name(InvariantErrorCode code);
std::string_view invariant_error_message(InvariantErrorCode code);
inline constexpr std::uint32_t invariant_error_number(InvariantErrorCode code) {
  return 6000 + static_cast<std::uint32_t>(code);
}

// The code of a variant index, if there is one.
std::optional<InvariantErrorCode> invariant_error_code(std::size_t index);

// The error without an origin.
Error invariant_error(InvariantErrorCode code);
// The error raised at `line` of the program's math source file.
Error invariant_math_error_at(InvariantErrorCode code, std::uint32_t line);

// The code of `error`, if it is an Invariant program error.
std::optional<InvariantErrorCode> invariant_error_code_of(const Error& error);

}  // namespace kestrom::pools::invariant
