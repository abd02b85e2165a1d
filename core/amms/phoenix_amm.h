#pragma once
// "Phoenix" order-book markets: the 576-byte header read here, the market body through the
// Phoenix market reader, quotes walking the price ladder of the orders still valid at the chain
// clock's slot and time, the taker fee taken from the output. Exact in only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "math/decimal.h"
#include "pools/phoenix/phoenix_market.h"

namespace kestrom::core {

// The header fields quotes and swaps read.
struct PhoenixHeader {
  std::uint64_t status = 0;  // 1: active
  pools::phoenix::PhoenixSizeParams size_params;
  std::uint32_t base_decimals = 0;
  solana::Pubkey base_mint;
  std::uint64_t base_lot_size = 0;
  std::uint32_t quote_decimals = 0;
  solana::Pubkey quote_mint;
  std::uint64_t quote_lot_size = 0;
  std::uint64_t tick_size_in_quote_atoms_per_base_unit = 0;
};

// "Split at index out of bounds" below 576 bytes.
Result<PhoenixHeader> parse_phoenix_header(std::span<const std::uint8_t> data);

class PhoenixAmm final : public amm::Amm {
 public:
  // Status before the first update: not yet read.
  static constexpr std::uint64_t STATUS_UNREAD = 6;

  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Phoenix"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<PhoenixAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 9; }

 private:
  PhoenixAmm() = default;

  Result<amm::Quote> quote_sell(std::uint64_t amount) const;
  Result<amm::Quote> quote_buy(std::uint64_t amount) const;

  solana::Pubkey key_;
  PhoenixHeader header_;
  std::uint64_t status_ = STATUS_UNREAD;
  std::optional<pools::phoenix::PriceLadder> ladder_;
  std::uint64_t base_lots_per_base_unit_ = 0;
  std::uint64_t tick_size_in_quote_lots_per_base_unit_ = 0;
  std::uint64_t taker_fee_bps_ = 0;
  math::Decimal fee_pct_;  // the taker fee over 10,000
  solana::Pubkey base_vault_;
  solana::Pubkey quote_vault_;
  // Shared with every copy: the chain clock's slot and time.
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
};

}  // namespace kestrom::core
