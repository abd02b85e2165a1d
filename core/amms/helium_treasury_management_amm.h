#pragma once
// "Helium Network": a treasury that redeems its supply token for the reserve token it holds,
// one way only, priced by a power curve of the share of the supply redeemed and capped by the
// treasury's windowed circuit breaker. A frozen treasury redeems nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/helium_treasury/treasury.h"

namespace kestrom::core {

class HeliumTreasuryManagementAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Helium Network";

  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  // The supply mint (redeemed), then the reserve mint (paid out).
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override {
    return std::make_unique<HeliumTreasuryManagementAmm>(*this);
  }
  bool is_one_way() const override { return true; }
  std::vector<std::pair<solana::Pubkey, std::string>> dependent_programs() const override;
  std::size_t swap_accounts_len() const override { return 11; }

 private:
  struct Reserves {
    std::uint64_t balance = 0;
    pools::helium_treasury::Precise reserve;
    pools::helium_treasury::Precise supply;
    pools::helium_treasury::WindowedBreakerState breaker;
    std::uint8_t reserve_decimals = 0;
    std::uint8_t supply_decimals = 0;
  };

  HeliumTreasuryManagementAmm(solana::Pubkey key,
                              pools::helium_treasury::TreasuryManagementState state,
                              const amm::ClockRef& clock);

  solana::Pubkey key_;
  pools::helium_treasury::TreasuryManagementState state_;
  solana::Pubkey breaker_;  // derived once, from the treasury at construction
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
  std::optional<Reserves> reserves_;
};

}  // namespace kestrom::core
