#pragma once
// Weighted pools of the 1DEX program, "1DEX". The pool account holds up to four token entries
// (mint, vault, balance, weight) and a fee rate in units of 10^-9; quotes run between the first
// two entries with the program's floating-point weighted formula. Exact in only.

#include <array>
#include <cstdint>
#include <span>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"

namespace kestrom::core {

struct OneDexTokenEntry {
  solana::Pubkey mint;  // all zeros: an empty entry
  solana::Pubkey vault;
  std::uint64_t balance = 0;
  std::uint64_t weight = 0;
};

// The body after the 8-byte discriminator, the fields quotes and swaps read.
struct OneDexPool {
  solana::Pubkey first_key;
  std::array<OneDexTokenEntry, 4> entries;
  std::uint64_t fee_rate = 0;  // units of 10^-9
};

// "Not enough data" below 8 bytes, "Unexpected length of input" for a short body; bytes after
// the body are ignored and the discriminator is not compared.
Result<OneDexPool> decode_onedex_pool(std::span<const std::uint8_t> data);

class OneDexAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "1DEX"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override { return {key_}; }
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<OneDexAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 12; }

 private:
  OneDexAmm(solana::Pubkey key, OneDexPool pool) : key_(key), pool_(pool) {}

  solana::Pubkey key_;
  OneDexPool pool_;
};

}  // namespace kestrom::core
