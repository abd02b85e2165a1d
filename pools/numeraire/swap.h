#pragma once
// Numeraire swaps from token i to token j: token i is sold into its curve for numeraire, which
// buys token j from its curve. The computations work on the pool record alone; the processors run
// one against a VirtualState as the program does, moving the balances, updating both entries and
// checking the result.

#include <array>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "pools/numeraire/state.h"
#include "pools/numeraire/virtual_state.h"

namespace kestrom::pools::numeraire {

// Brackets of the two legs' answers: leg-1 low, leg-1 high, leg-2 low, leg-2 high.
using SwapHints = std::array<std::uint64_t, 4>;

struct SwapResult {
  std::uint64_t amount_in = 0;       // what the payer gives, in token i
  std::uint64_t amount_swapped = 0;  // the part of it that enters the curves
  std::uint64_t numeraire_amount = 0;
  std::uint64_t amount_out = 0;  // what the payer receives, in token j

  bool operator==(const SwapResult&) const = default;
};

Result<SwapResult> swap_exact_in_compute(std::uint64_t amount_in, std::uint64_t min_out,
                                         const std::optional<SwapHints>& hints,
                                         const NumeraireToken& ti, const NumeraireToken& tj,
                                         const NumerairePool& pool);
Result<SwapResult> swap_exact_out_compute(std::uint64_t amount_out, std::uint64_t max_in,
                                          const std::optional<SwapHints>& hints,
                                          const NumeraireToken& ti, const NumeraireToken& tj,
                                          const NumerairePool& pool);

Result<SwapResult> swap_exact_in_processor(std::uint8_t i, std::uint8_t j, std::uint64_t amount_in,
                                           std::uint64_t min_out,
                                           const std::optional<SwapHints>& hints,
                                           VirtualState& state);
Result<SwapResult> swap_exact_out_processor(std::uint8_t i, std::uint8_t j, std::uint64_t max_in,
                                            std::uint64_t amount_out,
                                            const std::optional<SwapHints>& hints,
                                            VirtualState& state);

// Lowers the entry's recorded vault amount by rounding units until its curve test passes; false
// when the search fails (the amount is then restored).
bool repair_vault_amount_down(NumeraireToken& token);

}  // namespace kestrom::pools::numeraire
