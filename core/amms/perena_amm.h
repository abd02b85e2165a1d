#pragma once
// Pools of the numeraire program, "Perena": up to ten tokens, each on its own curve against a
// shared numeraire, plus an LP token. Quotes run the program's own computations: swaps between
// two pool tokens (exact in and exact out), and, on the LP mint, a one-token deposit (LP out) or
// a redemption into one token (LP in). The LP mint is not a reserve mint, so routing only asks
// for swaps. Rates come from the program's config account on every update.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/numeraire/state.h"
#include "solana/token.h"

namespace kestrom::core {

inline constexpr std::string_view MISSING_ACCOUNT_IN_AMM = "Missing account in AMM";

// The pool account's record: "Not enough data for discriminator" below 8 bytes, a size mismatch
// for any length but 4,024.
Result<pools::numeraire::NumerairePool> parse_numeraire_pool(std::span<const std::uint8_t> data);

class PerenaAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Perena"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override {
    return {key_, config_key_, lp_mint_};
  }
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<PerenaAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 11; }

  const solana::Pubkey& config_key() const { return config_key_; }
  const solana::Pubkey& lp_mint() const { return lp_mint_; }

 private:
  PerenaAmm(const solana::Pubkey& key, const pools::numeraire::NumerairePool& pool);

  Result<std::size_t> token_index(const solana::Pubkey& mint, Error missing) const;

  solana::Pubkey key_;
  pools::numeraire::NumerairePool pool_;
  // Built once from the entries the pool had at construction; updates keep it.
  std::unordered_map<solana::Pubkey, std::size_t> mint_index_;
  solana::Pubkey config_key_;
  solana::Pubkey lp_mint_;
  std::optional<solana::Mint> lp_mint_account_;
  std::optional<pools::numeraire::NumeraireConfig> config_;
};

}  // namespace kestrom::core
