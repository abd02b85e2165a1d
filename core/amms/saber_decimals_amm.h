#pragma once
// Decimal wrappers of Saber's wrapper program, "Saber (Decimals)": depositing n underlying units
// mints n × multiplier wrapped units; withdrawing burns wrapped units in whole multiples of the
// multiplier. The ratio is fixed: no account updates, no fee. Exact in only.

#include <cstdint>
#include <span>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"

namespace kestrom::core {

// The wrapper account's body after its 8-byte discriminator, the fields quotes and swaps read.
struct SaberDecimalsWrapper {
  std::uint64_t multiplier = 0;
  solana::Pubkey underlying_mint;
  solana::Pubkey wrapper_underlying_tokens;
  solana::Pubkey wrapped_mint;
};

// "Not enough data for discriminator" below 8 bytes, "Unexpected length of input" for a short
// body; bytes after the body are ignored and the discriminator is not compared.
Result<SaberDecimalsWrapper> decode_saber_decimals_wrapper(std::span<const std::uint8_t> data);

class SaberDecimalsAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Saber (Decimals)"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override { return {}; }
  Result<void> update(const amm::AccountMap&) override { return {}; }
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<SaberDecimalsAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 8; }

 private:
  SaberDecimalsAmm(solana::Pubkey key, SaberDecimalsWrapper wrapper)
      : key_(key), wrapper_(wrapper) {}

  solana::Pubkey key_;
  SaberDecimalsWrapper wrapper_;
};

}  // namespace kestrom::core
