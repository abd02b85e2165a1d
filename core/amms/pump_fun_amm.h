#pragma once
// "Pump.fun": a launched token's bonding curve of the Pump.fun launchpad, traded against
// wrapped SOL until the curve completes. One constant-product step on the curve's virtual
// reserves; the protocol fee, plus the creator fee when the curve has a creator, is paid in
// SOL; the output is capped by the real reserves. Exact in only.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "program-interfaces/account_readers.h"

namespace kestrom::core {

// The launchpad's global settings account.
inline constexpr solana::Pubkey PUMP_GLOBAL =
    solana::Pubkey::from_str_unchecked("4wTV1YmiEkRvAtNtsSGPtUrqRYQMe5SKy2uB4Jjaxnjf");
inline constexpr solana::Pubkey PUMP_EVENT_AUTHORITY =
    solana::Pubkey::from_str_unchecked("Ce6TQqeHC9p8KetsN6JsjHK7UTZk7nasjjnr7XxXp9F1");

// The market record's params of a curve: {"mint": <base58>} or [<base58>].
Result<solana::Pubkey> read_pump_params(const json::Value& params);

class PumpBondingCurveAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Pump.fun";
  // Fresh 32-bit values that pick the fee recipient of a swap leg.
  using RandomSource = std::function<std::uint32_t()>;

  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  // Picks one of the eight fee recipients at random on every call.
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<PumpBondingCurveAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 16; }

  // Replaces the per-thread generator of the fee-recipient pick (tests seed it).
  void set_random_source(RandomSource source) { random_source_ = std::move(source); }

 private:
  struct GlobalFees {
    std::array<solana::Pubkey, 8> fee_recipients{};
    std::uint64_t fee_basis_points = 0;
    std::uint64_t creator_fee_basis_points = 0;
  };

  PumpBondingCurveAmm(solana::Pubkey key, solana::Pubkey mint);
  void store_curve(const program_interfaces::pump_fun::BondingCurve& curve,
                   std::span<const std::uint8_t> data);

  solana::Pubkey key_;
  solana::Pubkey mint_;
  std::optional<GlobalFees> global_;
  program_interfaces::pump_fun::BondingCurve curve_;
  solana::Pubkey creator_;  // all zeros: the curve has no creator
  RandomSource random_source_;
};

}  // namespace kestrom::core
