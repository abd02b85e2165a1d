#pragma once
// "Moonit": a launched token's bonding curve against wrapped SOL, priced by one of the program's
// two curves (constant product or flat) until its market cap reaches the curve's threshold. The
// fee is taken on the SOL side both ways. Exact in only.

#include <cstdint>
#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/moonit/moonshot_curve.h"
#include "program-interfaces/account_readers.h"

namespace kestrom::core {

// The program's configuration account (fee rate and fee accounts).
inline constexpr solana::Pubkey MOONIT_CONFIG =
    solana::Pubkey::from_str_unchecked("36Eru7v11oU5Pfrojyn5oY3nETA1a1iqsw2WUu6afkM9");

class MoonitAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Moonit";

  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  // Reads the configuration, then the curve. A curve account that is missing, does not decode
  // or has a curve type the program does not price leaves the pool without a curve (it quotes
  // nothing) and the update succeeds; the market cap is evaluated here, never per quote.
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<MoonitAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 15; }

 private:
  enum class Curve : std::uint8_t { None, ConstantProduct, Flat };
  struct PartialConfig {
    solana::Pubkey fee_account_one;
    solana::Pubkey fee_account_two;
    std::uint16_t trade_fee_bps = 0;
  };

  MoonitAmm(solana::Pubkey key, program_interfaces::moonit::CurveAccount curve_account);

  Result<std::uint64_t> curve_buy(std::uint64_t lamports_in) const;
  Result<std::uint64_t> curve_sell(std::uint64_t tokens_in) const;

  solana::Pubkey key_;
  program_interfaces::moonit::CurveAccount curve_account_;
  Curve curve_ = Curve::None;
  pools::moonit::CurveParams params_;
  std::optional<PartialConfig> config_;
  bool below_threshold_ = false;
};

}  // namespace kestrom::core
