#pragma once
// The two priority options of a swap request, as the caller gives them: how the priority fee or
// tip is chosen (`prioritizationFeeLamports`) and the compute-unit price
// (`computeUnitPriceMicroLamports`). Swap building turns them into the transaction's priority;
// the API layer reads and writes their JSON forms.

#include <cstdint>
#include <variant>

#include "solana/pubkey.h"

namespace kestrom::core {

enum class PriorityLevel : std::uint8_t { Medium = 0, High = 1, VeryHigh = 2 };

// The variants' data members have no initialisers of their own (a default-constructed setting
// is value-initialised: zeros).
struct PrioritizationFeeLamports {
  struct AutoMultiplier {
    std::uint32_t multiplier;
    bool operator==(const AutoMultiplier&) const = default;
  };
  struct JitoTipLamports {
    std::uint64_t lamports;
    bool operator==(const JitoTipLamports&) const = default;
  };
  struct PriorityLevelWithMaxLamports {
    PriorityLevel priority_level;
    std::uint64_t max_lamports;
    bool global;
    bool operator==(const PriorityLevelWithMaxLamports&) const = default;
  };
  struct JitoTipLamportsWithPayer {
    std::uint64_t lamports;
    solana::Pubkey payer;
    bool operator==(const JitoTipLamportsWithPayer&) const = default;
  };
  struct Auto {
    bool operator==(const Auto&) const = default;
  };
  struct Lamports {
    std::uint64_t lamports;
    bool operator==(const Lamports&) const = default;
  };
  struct Disabled {
    bool operator==(const Disabled&) const = default;
  };

  std::variant<AutoMultiplier, JitoTipLamports, PriorityLevelWithMaxLamports,
               JitoTipLamportsWithPayer, Auto, Lamports, Disabled>
      value;
  bool operator==(const PrioritizationFeeLamports&) const = default;
};

struct ComputeUnitPriceMicroLamports {
  struct Auto {
    bool operator==(const Auto&) const = default;
  };
  struct MicroLamports {
    std::uint64_t micro_lamports;
    bool operator==(const MicroLamports&) const = default;
  };

  std::variant<Auto, MicroLamports> value;
  bool operator==(const ComputeUnitPriceMicroLamports&) const = default;
};

}  // namespace kestrom::core
