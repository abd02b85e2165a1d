#pragma once
// Pools of the Gavel program, "Gavel", priced by the Plasma pool model: a base and a quote token,
// the fee in the quote token, and trades back toward the slot-start price filled at that price.
// Quotes read the chain clock's slot. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "math/decimal.h"
#include "pools/plasma/plasma.h"

namespace kestrom::core {

inline constexpr std::size_t GAVEL_POOL_LEN = 624;
inline constexpr std::uint64_t GAVEL_POOL_DISCRIMINATOR = 0x8934c4c477bbd274;

// The fields of the 624-byte pool account that quotes and swaps read.
struct GavelPool {
  solana::Pubkey base_mint;
  solana::Pubkey base_vault;
  solana::Pubkey quote_mint;
  solana::Pubkey quote_vault;
  pools::plasma::PlasmaPoolState state;
};

// "Unexpected length of input" below 624 bytes, "Not all bytes read" above, and the failed
// condition with the found and expected values for another discriminator.
Result<GavelPool> parse_gavel_pool(std::span<const std::uint8_t> data);

class GavelAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Gavel"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override { return {key_}; }
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<GavelAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 9; }

 private:
  GavelAmm(solana::Pubkey key, GavelPool pool, math::Decimal fee_pct,
           std::shared_ptr<std::atomic<std::uint64_t>> slot)
      : key_(key), pool_(pool), fee_pct_(fee_pct), slot_(std::move(slot)) {}

  solana::Pubkey key_;
  GavelPool pool_;
  math::Decimal fee_pct_;  // the fee rate over 10,000
  // Shared with every copy: the chain clock's slot.
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
};

}  // namespace kestrom::core
