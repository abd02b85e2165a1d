#pragma once
// How a swap pays for priority: a compute-unit price (a compute-budget instruction) or a tip to
// one of Jito's tip accounts. Three stages: the two request options become one
// `PrioritizationRequest`; the request becomes a `PrioritizationFeeChoice`, asking the node for
// recent fees where it calls for an estimate; `compute_prioritization` combines the choice with
// the compute-unit limit into the instruction, the reported type and the fee in lamports.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/swap_transaction/prioritization_settings.h"
#include "solana/account.h"
#include "solana/pubkey.h"
#include "solana/rpc/rpc_client.h"

namespace kestrom::core {

// The fee ceiling of a price without one of its own, in lamports.
inline constexpr std::uint64_t DEFAULT_MAX_PRIORITIZATION_FEE_LAMPORTS = 100'000;
// A fee given in lamports is cut to this.
inline constexpr std::uint64_t MAX_PRIORITIZATION_FEE_LAMPORTS = 2'000'000'000;
// Fee samples the estimates look at.
inline constexpr std::size_t PRIORITIZATION_FEE_SAMPLES = 20;

// One of the seven `prioritizationFeeLamports` forms, or the `computeUnitPriceMicroLamports`
// option.
struct PrioritizationRequest {
  std::variant<PrioritizationFeeLamports, ComputeUnitPriceMicroLamports> value;
  bool operator==(const PrioritizationRequest&) const = default;
};

// Neither option: "auto"; one: that one; both: the route error
// `ComputeUnitPriceAndPrioritizationFeeAreMutuallyExclusive`.
Result<PrioritizationRequest> normalize_prioritization_request(
    const std::optional<ComputeUnitPriceMicroLamports>& compute_unit_price_micro_lamports,
    const std::optional<PrioritizationFeeLamports>& prioritization_fee_lamports);

struct PrioritizationFeeChoice {
  // A price whose fee may not exceed DEFAULT_MAX_PRIORITIZATION_FEE_LAMPORTS.
  struct PriceCapped {
    std::uint64_t micro_lamports = 0;
    bool operator==(const PriceCapped&) const = default;
  };
  // A price whose fee may not exceed `max_lamports`.
  struct PriceWithMaxLamports {
    std::uint64_t micro_lamports = 0;
    std::uint64_t max_lamports = 0;
    bool operator==(const PriceWithMaxLamports&) const = default;
  };
  // A fee to be turned into a price.
  struct Lamports {
    std::uint64_t lamports = 0;
    bool operator==(const Lamports&) const = default;
  };
  // A tip, paid by `payer` when given, else by the user.
  struct JitoTip {
    std::optional<solana::Pubkey> payer;
    std::uint64_t lamports = 0;
    bool operator==(const JitoTip&) const = default;
  };
  struct Disabled {
    bool operator==(const Disabled&) const = default;
  };

  std::variant<PriceCapped, PriceWithMaxLamports, Lamports, JitoTip, Disabled> value;
  bool operator==(const PrioritizationFeeChoice&) const = default;
};

// How the swap answer reports the priority it pays.
struct PrioritizationType {
  struct Jito {
    std::uint64_t lamports = 0;
    bool operator==(const Jito&) const = default;
  };
  struct ComputeBudget {
    std::uint64_t micro_lamports = 0;
    // The price asked for before the fee ceiling applied; none for a fee given in lamports.
    std::optional<std::uint64_t> estimated_micro_lamports;
    bool operator==(const ComputeBudget&) const = default;
  };

  std::variant<Jito, ComputeBudget> value;
  bool operator==(const PrioritizationType&) const = default;
};

struct PrioritizationOutcome {
  // SetComputeUnitPrice, or a tip transfer: at most one of the two.
  std::optional<solana::Instruction> compute_budget_instruction;
  std::optional<solana::Instruction> tip_instruction;
  std::optional<PrioritizationType> prioritization_type;
  std::uint64_t prioritization_fee_lamports = 0;
  std::uint32_t compute_unit_limit = 0;  // as handed in
  bool operator==(const PrioritizationOutcome&) const = default;
};

// The distinct keys of the writable metas, in first-seen order.
std::vector<solana::Pubkey> writable_account_keys(std::span<const solana::AccountMeta> metas);

// The auto estimate from fee samples: the newest 20 by slot, their fees sorted, the one at
// index n * 85 / 100, doubled (saturating). No samples: "No priority fee available".
Result<std::uint64_t> pick_priority_fee(std::vector<solana::rpc::RpcPrioritizationFee> samples);

// "getRecentPrioritizationFees" over the writable accounts of the swap instruction, then
// pick_priority_fee. A failed request is logged and fails with "RPC client error".
boost::asio::awaitable<Result<std::uint64_t>> get_prioritization_fee_micro_lamports(
    solana::rpc::RpcClient& client, std::span<const solana::AccountMeta> swap_accounts);

// "getRecentPrioritizationFees" with the percentile 2500 × (level + 1) over the writable accounts
// (none when `global`); the mean of the last 20 samples as answered, rounded down. No samples:
// "Prioritization fees was empty"; a failed request as above.
boost::asio::awaitable<Result<std::uint64_t>> triton_prioritization_fee_estimate(
    solana::rpc::RpcClient& client, std::span<const solana::AccountMeta> swap_accounts,
    PriorityLevel priority_level, bool global);

// Resolves the request, asking `client` (the router's) for an estimate where the request needs
// one; an estimate's error is the step's error.
boost::asio::awaitable<Result<PrioritizationFeeChoice>> prioritization_fee_choice(
    solana::rpc::RpcClient& client, std::span<const solana::AccountMeta> swap_accounts,
    PrioritizationRequest request);

// ⌊price × units / 1,000,000⌋, none when the product overflows 64 bits.
std::optional<std::uint64_t> lamports_from_compute_unit_price(std::uint64_t micro_lamports,
                                                              std::uint32_t compute_units);
// ⌊lamports × 1,000,000 / units⌋, none when the product overflows 64 bits or units is 0.
std::optional<std::uint64_t> compute_unit_price_from_lamports(std::uint64_t lamports,
                                                              std::uint32_t compute_units);

// The instruction, type and fee of the choice at `compute_unit_limit`.
Result<PrioritizationOutcome> compute_prioritization(const solana::Pubkey& user,
                                                     const PrioritizationFeeChoice& choice,
                                                     std::uint32_t compute_unit_limit);

}  // namespace kestrom::core
