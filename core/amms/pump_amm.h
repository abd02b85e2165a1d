#pragma once
// "Pump.fun Amm": constant-product pools of the Pump.fun AMM program. A pool pairs a base mint
// with a quote mint; liquidity-provider, protocol and coin-creator fees are all charged in the
// quote token, and the program's single global configuration holds the fee rates and the
// switches that block one direction each. Exact in only; Token-2022 pools are not quoted.

#include <cstdint>
#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "math/decimal.h"
#include "program-interfaces/account_readers.h"

namespace kestrom::core {

// The program's global configuration account.
inline constexpr solana::Pubkey PUMP_AMM_GLOBAL_CONFIG =
    solana::Pubkey::from_str_unchecked("ADyA8hdefvWN2dbGGWFotbzWxrAvLW83WG6QCVXvJKqw");
// The program's event authority.
inline constexpr solana::Pubkey PUMP_AMM_EVENT_AUTHORITY =
    solana::Pubkey::from_str_unchecked("GS4CU59F31iL7aR2Q8zVS8DRrcRnXX1yjQ66TqNVQnaR");

// Disable flags of the global configuration: "disable buy" (quote to base) and "disable sell"
// (base to quote), as the program's published interface names them.
inline constexpr std::uint8_t PUMP_AMM_BUY_DISABLED = 0x08;
inline constexpr std::uint8_t PUMP_AMM_SELL_DISABLED = 0x10;

class PumpAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Pump.fun Amm";

  // Reads the pool record; a vault that is not the pool's classic associated token account
  // marks its side as a Token-2022 token.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  // Picks one of the eight protocol fee recipients at random on every call.
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<PumpAmm>(*this); }
  // The program id appears twice among the leg's accounts, so 19 distinct accounts.
  std::size_t swap_accounts_len() const override { return 19; }

 private:
  PumpAmm(solana::Pubkey key, program_interfaces::pump_amm::Pool pool, solana::Pubkey coin_creator);

  std::optional<program_interfaces::pump_amm::GlobalConfig> global_config_;
  solana::Pubkey key_;
  program_interfaces::pump_amm::Pool pool_;
  std::uint64_t base_reserve_ = 0;
  std::uint64_t quote_reserve_ = 0;
  solana::Pubkey base_token_program_;
  solana::Pubkey quote_token_program_;
  solana::Pubkey coin_creator_;  // all zeros: no coin creator
  math::Decimal fee_pct_;
};

}  // namespace kestrom::core
