#include "core/swap_transaction/prioritization_and_compute_units.h"

#include <algorithm>
#include <limits>

#include "base/overloaded.h"
#include "core/router_error.h"
#include "core/swap_transaction/jito.h"
#include "solana/compute_budget.h"
#include "solana/rpc/convert_rpc_error.h"
#include "solana/system_instruction.h"

namespace kestrom::core {

namespace asio = boost::asio;
using solana::AccountMeta;
using solana::Pubkey;
using solana::rpc::RpcClient;
using solana::rpc::RpcPrioritizationFee;

namespace {

constexpr std::uint64_t MICRO_LAMPORTS_PER_LAMPORT = 1'000'000;

// A price whose fee may not exceed `max_lamports`: the price itself, or the price that spends
// exactly the ceiling, rounded down.
Result<std::uint64_t> price_within(std::uint64_t micro_lamports, std::uint64_t max_lamports,
                                   std::uint32_t compute_units) {
  const auto fee = lamports_from_compute_unit_price(micro_lamports, compute_units);
  if (!fee) return fail("Overflow when computing prioritization fee");
  if (*fee <= max_lamports) return micro_lamports;
  const auto capped = compute_unit_price_from_lamports(max_lamports, compute_units);
  if (!capped) return fail("Overflow when computing compute unit price micro lamports");
  return *capped;
}

// The outcome of paying `micro_lamports` per compute unit.
Result<PrioritizationOutcome> priced(std::uint64_t micro_lamports,
                                     std::optional<std::uint64_t> estimated,
                                     std::uint32_t compute_units) {
  PrioritizationOutcome outcome;
  outcome.compute_unit_limit = compute_units;
  outcome.prioritization_type =
      PrioritizationType{PrioritizationType::ComputeBudget{micro_lamports, estimated}};
  if (micro_lamports == 0) return outcome;
  const auto fee = lamports_from_compute_unit_price(micro_lamports, compute_units);
  if (!fee) return fail("Overflow when computing prioritization fee");
  outcome.prioritization_fee_lamports = *fee;
  outcome.compute_budget_instruction = solana::set_compute_unit_price(micro_lamports);
  return outcome;
}

}  // namespace

Result<PrioritizationRequest> normalize_prioritization_request(
    const std::optional<ComputeUnitPriceMicroLamports>& compute_unit_price_micro_lamports,
    const std::optional<PrioritizationFeeLamports>& prioritization_fee_lamports) {
  if (compute_unit_price_micro_lamports && prioritization_fee_lamports) {
    return fail(RouterError(RouterError::ComputeUnitPriceAndPrioritizationFeeAreMutuallyExclusive{})
                    .to_error());
  }
  if (compute_unit_price_micro_lamports) {
    return PrioritizationRequest{*compute_unit_price_micro_lamports};
  }
  if (prioritization_fee_lamports) return PrioritizationRequest{*prioritization_fee_lamports};
  return PrioritizationRequest{PrioritizationFeeLamports{PrioritizationFeeLamports::Auto{}}};
}

std::vector<Pubkey> writable_account_keys(std::span<const AccountMeta> metas) {
  std::vector<Pubkey> keys;
  for (const AccountMeta& meta : metas) {
    if (meta.is_writable && std::find(keys.begin(), keys.end(), meta.pubkey) == keys.end()) {
      keys.push_back(meta.pubkey);
    }
  }
  return keys;
}

Result<std::uint64_t> pick_priority_fee(std::vector<RpcPrioritizationFee> samples) {
  if (samples.empty()) return fail("No priority fee available");
  std::sort(samples.begin(), samples.end(),
            [](const auto& a, const auto& b) { return a.slot > b.slot; });
  samples.resize(std::min(samples.size(), PRIORITIZATION_FEE_SAMPLES));
  std::vector<std::uint64_t> fees;
  fees.reserve(samples.size());
  for (const auto& sample : samples) fees.push_back(sample.prioritization_fee);
  std::sort(fees.begin(), fees.end());
  const std::uint64_t fee = fees[fees.size() * 85 / 100];
  // The fee comes from the node: doubling it must not wrap round to a small price.
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  return fee > MAX / 2 ? MAX : fee * 2;
}

asio::awaitable<Result<std::uint64_t>> get_prioritization_fee_micro_lamports(
    RpcClient& client, std::span<const AccountMeta> swap_accounts) {
  const std::vector<Pubkey> keys = writable_account_keys(swap_accounts);
  auto samples = co_await client.get_recent_prioritization_fees(keys);
  if (!samples) co_return fail(solana::rpc::convert_rpc_error(samples.error()));
  co_return pick_priority_fee(std::move(*samples));
}

asio::awaitable<Result<std::uint64_t>> triton_prioritization_fee_estimate(
    RpcClient& client, std::span<const AccountMeta> swap_accounts, PriorityLevel priority_level,
    bool global) {
  const std::vector<Pubkey> keys =
      global ? std::vector<Pubkey>{} : writable_account_keys(swap_accounts);
  const std::uint64_t percentile = 2500 * (static_cast<std::uint64_t>(priority_level) + 1);
  auto samples = co_await client.get_recent_prioritization_fees(keys, percentile);
  if (!samples) co_return fail(solana::rpc::convert_rpc_error(samples.error()));
  if (samples->empty()) co_return fail("Prioritization fees was empty");
  const std::size_t count = std::min(samples->size(), PRIORITIZATION_FEE_SAMPLES);
  unsigned __int128 sum = 0;
  for (auto it = samples->end() - static_cast<std::ptrdiff_t>(count); it != samples->end(); ++it) {
    sum += it->prioritization_fee;
  }
  // The mean of u64 values fits a u64.
  co_return static_cast<std::uint64_t>(sum / count);
}

asio::awaitable<Result<PrioritizationFeeChoice>> prioritization_fee_choice(
    RpcClient& client, std::span<const AccountMeta> swap_accounts, PrioritizationRequest request) {
  using Choice = PrioritizationFeeChoice;
  using Fee = PrioritizationFeeLamports;
  if (const auto* price = std::get_if<ComputeUnitPriceMicroLamports>(&request.value)) {
    if (const auto* given =
            std::get_if<ComputeUnitPriceMicroLamports::MicroLamports>(&price->value)) {
      co_return Choice{Choice::PriceCapped{given->micro_lamports}};
    }
    auto estimate = co_await get_prioritization_fee_micro_lamports(client, swap_accounts);
    if (!estimate) co_return fail(std::move(estimate).error());
    co_return Choice{Choice::PriceCapped{*estimate}};
  }
  const Fee& fee = std::get<Fee>(request.value);
  if (std::holds_alternative<Fee::Auto>(fee.value)) {
    auto estimate = co_await get_prioritization_fee_micro_lamports(client, swap_accounts);
    if (!estimate) co_return fail(std::move(estimate).error());
    co_return Choice{Choice::PriceCapped{*estimate}};
  }
  if (const auto* multiplier = std::get_if<Fee::AutoMultiplier>(&fee.value)) {
    auto estimate = co_await get_prioritization_fee_micro_lamports(client, swap_accounts);
    if (!estimate) co_return fail(std::move(estimate).error());
    std::uint64_t price = 0;
    if (__builtin_mul_overflow(*estimate, std::uint64_t{multiplier->multiplier}, &price)) {
      co_return fail("Overflow when computing prioritization fee lamports with auto multiplier");
    }
    co_return Choice{Choice::PriceWithMaxLamports{
        price, DEFAULT_MAX_PRIORITIZATION_FEE_LAMPORTS * multiplier->multiplier}};
  }
  if (const auto* level = std::get_if<Fee::PriorityLevelWithMaxLamports>(&fee.value)) {
    auto estimate = co_await triton_prioritization_fee_estimate(
        client, swap_accounts, level->priority_level, level->global);
    if (!estimate) co_return fail(std::move(estimate).error());
    co_return Choice{Choice::PriceWithMaxLamports{*estimate, level->max_lamports}};
  }
  co_return std::visit(
      Overloaded{
          [](const Fee::Lamports& v) { return Choice{Choice::Lamports{v.lamports}}; },
          [](const Fee::JitoTipLamports& v) {
            return Choice{Choice::JitoTip{std::nullopt, v.lamports}};
          },
          [](const Fee::JitoTipLamportsWithPayer& v) {
            return Choice{Choice::JitoTip{v.payer, v.lamports}};
          },
          // The estimate forms are answered above.
          [](const auto&) { return Choice{Choice::Disabled{}}; },
      },
      fee.value);
}

std::optional<std::uint64_t> lamports_from_compute_unit_price(std::uint64_t micro_lamports,
                                                              std::uint32_t compute_units) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(micro_lamports, std::uint64_t{compute_units}, &product)) {
    return std::nullopt;
  }
  return product / MICRO_LAMPORTS_PER_LAMPORT;
}

std::optional<std::uint64_t> compute_unit_price_from_lamports(std::uint64_t lamports,
                                                              std::uint32_t compute_units) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(lamports, MICRO_LAMPORTS_PER_LAMPORT, &product) ||
      compute_units == 0) {
    return std::nullopt;
  }
  return product / compute_units;
}

Result<PrioritizationOutcome> compute_prioritization(const Pubkey& user,
                                                     const PrioritizationFeeChoice& choice,
                                                     std::uint32_t compute_unit_limit) {
  using Choice = PrioritizationFeeChoice;
  return std::visit(
      Overloaded{
          [&](const Choice::Disabled&) -> Result<PrioritizationOutcome> {
            PrioritizationOutcome outcome;
            outcome.compute_unit_limit = compute_unit_limit;
            return outcome;
          },
          [&](const Choice::JitoTip& tip) -> Result<PrioritizationOutcome> {
            PrioritizationOutcome outcome;
            outcome.compute_unit_limit = compute_unit_limit;
            outcome.tip_instruction = solana::system_transfer(
                tip.payer.value_or(user), pick_jito_tip_account(), tip.lamports);
            outcome.prioritization_type =
                PrioritizationType{PrioritizationType::Jito{tip.lamports}};
            outcome.prioritization_fee_lamports = tip.lamports;
            return outcome;
          },
          [&](const Choice::PriceCapped& price) -> Result<PrioritizationOutcome> {
            const std::uint64_t paid = KESTROM_TRY(price_within(
                price.micro_lamports, DEFAULT_MAX_PRIORITIZATION_FEE_LAMPORTS, compute_unit_limit));
            return priced(paid, price.micro_lamports, compute_unit_limit);
          },
          [&](const Choice::PriceWithMaxLamports& price) -> Result<PrioritizationOutcome> {
            const std::uint64_t paid = KESTROM_TRY(
                price_within(price.micro_lamports, price.max_lamports, compute_unit_limit));
            return priced(paid, price.micro_lamports, compute_unit_limit);
          },
          [&](const Choice::Lamports& fee) -> Result<PrioritizationOutcome> {
            const bool cut = fee.lamports > MAX_PRIORITIZATION_FEE_LAMPORTS;
            const std::uint64_t lamports = cut ? MAX_PRIORITIZATION_FEE_LAMPORTS : fee.lamports;
            const auto price = compute_unit_price_from_lamports(lamports, compute_unit_limit);
            if (!price) {
              return fail(cut ? "Overflow when computing compute unit price micro lamports"
                              : "Overflow when computing compute unit price");
            }
            return priced(*price, std::nullopt, compute_unit_limit);
          },
      },
      choice.value);
}

}  // namespace kestrom::core
