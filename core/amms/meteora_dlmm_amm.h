#pragma once
// "Meteora DLMM": liquidity-bin pairs of the Meteora DLMM program. Every update searches the
// pair's bitmap (and the extension account) for up to three bin arrays with liquidity in each
// direction and asks for their accounts; a quote walks the bins of the arrays loaded, between the
// mints' Token-2022 transfer fees. The swap leg is the classic form, or with a Token-2022 mint the
// second form with the memo program.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/amms/token2022.h"
#include "pools/meteora_dlmm/state.h"

namespace kestrom::core {

class MeteoraDlmmAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Meteora DLMM";

  // Decodes the pair account (its body exactly 896 bytes).
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  // The pair, the extension, both mints and every chosen bin array in ascending index order.
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  bool has_changing_accounts() const override { return true; }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<MeteoraDlmmAmm>(*this); }
  // A Token-2022 leg with three bin arrays carries 21.
  std::size_t swap_accounts_len() const override { return 20; }

  const pools::meteora_dlmm::LbPair& lb_pair() const { return lb_pair_; }
  // The bin array indexes chosen for the direction by the last update, in walk order.
  const std::vector<std::int32_t>& bin_array_indexes(bool swap_for_y) const {
    return bin_array_indexes_[swap_for_y ? 1 : 0];
  }

 private:
  MeteoraDlmmAmm(solana::Pubkey key, pools::meteora_dlmm::LbPair pair, const amm::ClockRef& clock);

  solana::Pubkey key_;
  pools::meteora_dlmm::LbPair lb_pair_;
  solana::Pubkey oracle_;
  solana::Pubkey bitmap_extension_address_;
  std::optional<pools::meteora_dlmm::BinArrayBitmapExtension> bitmap_extension_;
  std::map<std::int32_t, solana::Pubkey> bin_array_keys_;
  std::array<std::vector<std::int32_t>, 2> bin_array_indexes_;  // [swap_for_y]
  // Decoded arrays per direction in walk order, shared between copies; absent before an update.
  std::optional<std::array<std::vector<std::shared_ptr<const pools::meteora_dlmm::BinArray>>, 2>>
      bin_arrays_;
  std::optional<std::pair<MintWithProgram, MintWithProgram>> mint_infos_;
  bool is_token_2022_ = false;
  bool has_transfer_hook_ = false;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
};

}  // namespace kestrom::core
