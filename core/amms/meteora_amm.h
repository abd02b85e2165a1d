#pragma once
// "Meteora" dynamic pools: two tokens held in Meteora lending vaults, on a constant-product or a
// stable-swap curve, a stable pool possibly pricing token B at a staking token's virtual price.
// The pool owns vault LP tokens; quotes convert through both vaults as the program does. Exact in
// only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "json/value.h"
#include "pools/meteora/pool.h"
#include "pools/meteora/quote.h"

namespace kestrom::core {

// The market params: the two vaults' LP mints and token accounts, token A's first.
struct MeteoraParams {
  solana::Pubkey vault_lp_mint_a;
  solana::Pubkey vault_lp_mint_b;
  solana::Pubkey vault_token_a;
  solana::Pubkey vault_token_b;

  friend bool operator==(const MeteoraParams&, const MeteoraParams&) = default;
};

// {"vaultLpMint": {"a", "b"}, "vaultToken": {"a", "b"}}, each object also as an array in field
// order; any other value fails with the invalid-type error expecting "struct MeteoraParams".
Result<MeteoraParams> read_meteora_params(const json::Value& value);

class MeteoraAmm final : public amm::Amm {
 public:
  static constexpr std::string_view LABEL = "Meteora";

  // Decodes the pool account and the params; keeps the context's unix-timestamp and slot handles.
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return LABEL; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  // Pool, vaults, the pool's vault LP accounts, its LP mint, the params' four keys, then the depeg
  // source account of a depeg pool.
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  amm::AmmPtr clone_boxed() const override { return std::make_unique<MeteoraAmm>(*this); }
  std::vector<std::pair<solana::Pubkey, std::string>> dependent_programs() const override;
  std::size_t swap_accounts_len() const override { return 18; }

  // The account that prices token B of the current pool record, if it has a depeg kind.
  std::optional<solana::Pubkey> depeg_account() const;

 private:
  MeteoraAmm(solana::Pubkey key, pools::meteora::MeteoraPoolState pool, MeteoraParams params,
             const amm::ClockRef& clock);

  solana::Pubkey key_;
  pools::meteora::MeteoraPoolState pool_;
  MeteoraParams params_;
  // Absent until an update has read every vault account.
  std::optional<pools::meteora::MeteoraSnapshot> snapshot_;
  pools::meteora::DepegAccounts depeg_data_;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
  std::shared_ptr<std::atomic<std::uint64_t>> slot_;
};

}  // namespace kestrom::core
