#pragma once
// Pools of the Aldrin exchange: "Aldrin" (constant product, fees off the input) and "Aldrin V2"
// (constant product or, by a byte of the pool account, stable swap with the amplification from
// the market's params). Both read their reserves from two vault token accounts. Exact in only.

#include <cstdint>
#include <memory>
#include <span>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "math/decimal.h"
#include "pools/stable_swap/curve.h"
#include "pools/token_swap/curve.h"

namespace kestrom::core {

inline constexpr std::size_t ALDRIN_POOL_LEN = 441;
inline constexpr std::size_t ALDRIN_V2_POOL_LEN = 474;

// The fields of an Aldrin pool account that quotes and swaps read; the V2 fields stay at their
// defaults for a V1 pool.
struct AldrinPool {
  solana::Pubkey key_40;
  solana::Pubkey vault_1;
  solana::Pubkey mint_1;
  solana::Pubkey vault_2;
  solana::Pubkey mint_2;
  solana::Pubkey key_200;
  solana::Pubkey key_361;
  pools::token_swap::TradeFees fees;
  std::uint8_t curve_kind = 0;  // V2: 1 = stable
  solana::Pubkey key_442;
};

// Decodes an account of exactly `len` bytes (441 or 474): "Unexpected length of input" when
// shorter, "Not all bytes read" when longer.
Result<AldrinPool> decode_aldrin_pool(std::span<const std::uint8_t> data, std::size_t len);

class AldrinAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Aldrin"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<AldrinAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 13; }

 private:
  AldrinAmm(solana::Pubkey key, AldrinPool pool, math::Decimal fee_pct)
      : key_(key), pool_(pool), fee_pct_(fee_pct) {}

  solana::Pubkey key_;
  AldrinPool pool_;
  math::Decimal fee_pct_;
  unsigned __int128 reserve_1_ = 0;
  unsigned __int128 reserve_2_ = 0;
};

class AldrinV2Amm final : public amm::Amm {
 public:
  // A stable pool needs params with its `amp` ("Missing params for Aldrin V2 AMM" without).
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Aldrin V2"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override;
  std::size_t swap_accounts_len() const override { return 12; }

 private:
  AldrinV2Amm(solana::Pubkey key, AldrinPool pool, std::uint64_t amp);

  solana::Pubkey key_;
  AldrinPool pool_;
  std::uint64_t amp_;  // 0 for a constant-product pool
  // [reserve of mint_2, reserve of mint_1]
  std::array<unsigned __int128, 2> balances_{};
  std::unique_ptr<const pools::stable_swap::ExchangeCurve> curve_;
};

}  // namespace kestrom::core
