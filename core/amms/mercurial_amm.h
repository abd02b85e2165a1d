#pragma once
// Stable-swap pools of two to four tokens of the Mercurial program, "Mercurial". The pool account
// carries the amplification, the trade fee over 10^10 and per-token multipliers but not the
// mints: the pool learns them from its token accounts on its first update. Any pair of the
// pool's tokens can be swapped. Exact in only.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "pools/stable_swap/curve.h"

namespace kestrom::core {

inline constexpr std::size_t MERCURIAL_SWAP_STATE_LEN = 265;
inline constexpr std::uint64_t MERCURIAL_FEE_DENOMINATOR = 10'000'000'000;

// The fields of the 265-byte pool account that quotes and swaps read.
struct MercurialSwapState {
  std::uint8_t authority_nonce = 0;
  std::uint64_t amp = 0;
  std::uint64_t fee_numerator = 0;
  std::uint32_t token_count = 0;
  std::array<std::uint64_t, 4> token_multipliers{};
  std::array<solana::Pubkey, 4> token_accounts{};
};

// "Unexpected length of input" below 265 bytes, "Not all bytes read" above.
Result<MercurialSwapState> decode_mercurial_swap(std::span<const std::uint8_t> data);

class MercurialAmm final : public amm::Amm {
 public:
  static Result<amm::AmmPtr> from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext& context);

  std::string_view label() const override { return "Mercurial"; }
  solana::Pubkey program_id() const override;
  solana::Pubkey key() const override { return key_; }
  // Empty until the first successful update has read the mints.
  std::vector<solana::Pubkey> get_reserve_mints() const override;
  std::vector<solana::Pubkey> get_accounts_to_update() const override;
  Result<void> update(const amm::AccountMap& accounts) override;
  Result<amm::Quote> quote(const amm::QuoteParams& params) const override;
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override;
  bool needs_update_for_reserve_mints() const override { return true; }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<MercurialAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 7 + token_accounts_.size(); }

 private:
  MercurialAmm(solana::Pubkey key, MercurialSwapState state);
  void set_state(const MercurialSwapState& state);

  solana::Pubkey key_;
  MercurialSwapState state_;
  // The pool's first `token_count` token accounts (at most four), fixed at construction.
  std::vector<solana::Pubkey> token_accounts_;
  pools::stable_swap::StableSwapCurve curve_;
  // Set together by each successful update, one entry per token account.
  std::vector<unsigned __int128> balances_;
  std::optional<std::vector<solana::Pubkey>> mints_;
};

}  // namespace kestrom::core
