/*
 * Converts SwapMode to and from its two exact names. Parsing is case- and whitespace-sensitive,
 * and to_string maps every non-ExactIn value to "ExactOut".
 */
#include "amm-interface/amm.h"

namespace kestrom::amm {

Result<SwapMode> parse_swap_mode(std::string_view text) {
  if (text == "ExactIn") return SwapMode::ExactIn;
  if (text == "ExactOut") return SwapMode::ExactOut;
  return failf("{} is not a valid SwapMode", text);
}

std::string_view to_string(SwapMode mode) {
  return mode == SwapMode::ExactIn ? "ExactIn" : "ExactOut";
}

}  // namespace kestrom::amm
