#pragma once
// "Boop.fun": a launched token's bonding curve of the Boop.fun launchpad, traded against wrapped
// SOL until it has raised its SOL limit. The program's two curve kinds price the trade; the swap
// fee is paid in SOL; a buy takes no more SOL than the curve still has room for (the fee then
// grows to what the room costs) and a curve's first buy at most half the supply. Exact in only.

#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "program-interfaces/account_readers.h"

namespace kestrom::core {

// The program's configuration account.
inline constexpr solana::Pubkey BOOP_CONFIG =
    solana::Pubkey::from_str_unchecked("AbgFqRWjGWgUaVrZrLLWU5HDY5dktmAL6zT9aacQW7y1");
// A fixed read-only account of the buy instruction.
inline constexpr solana::Pubkey BOOP_BUY_FIXED_ACCOUNT =
    solana::Pubkey::from_str_unchecked("GVVUi6DaocSEAp8ATnXFAPNF5irCWjCvmPCzoaGAf5eJ");

class BoopFunAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Boop.fun";

  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  // A configuration that does not decode is dropped without failing the update.
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<BoopFunAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 15; }

 private:
  BoopFunAmm(solana::Pubkey key, program_interfaces::boop_fun::BondingCurve curve)
      : key_(key), curve_(std::move(curve)) {}

  solana::Pubkey key_;
  program_interfaces::boop_fun::BondingCurve curve_;
  std::optional<program_interfaces::boop_fun::Config> config_;
};

}  // namespace kestrom::core
