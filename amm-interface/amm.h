#pragma once
// The pool interface: every pool kind the router can route through implements `Amm`.
//
// Sharing and updates. The router keeps each pool as a `std::shared_ptr<const Amm>` in its
// concurrent pool map; quote jobs and swap building hold such a handle for as long as they use
// the pool and only call the const operations, which never change the object. An update never
// touches a published object: the update pass takes a private copy with `clone_boxed`, calls
// `update` on the copy and publishes the copy by replacing the map entry. Readers that still
// hold the old handle keep a consistent snapshot; the old object is freed with its last handle.
// The clock values are the only state shared between copies (see ClockRef).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "aggregator/swap.h"
#include "base/error.h"
#include "math/decimal.h"
#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::amm {

using solana::AccountMeta;
using solana::Pubkey;

struct AccountMap;

enum class SwapMode : std::uint8_t { ExactIn = 0, ExactOut = 1 };

// "ExactIn" or "ExactOut", exactly; anything else fails with "<text> is not a valid SwapMode".
Result<SwapMode> parse_swap_mode(std::string_view text);
std::string_view to_string(SwapMode mode);

// Input of `quote`. The mints are always those of the real swap direction, also for ExactOut.
struct QuoteParams {
  std::uint64_t amount = 0;
  Pubkey input_mint;
  Pubkey output_mint;
  SwapMode swap_mode = SwapMode::ExactIn;
};

struct Quote {
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  std::uint64_t fee_amount = 0;
  Pubkey fee_mint;
  math::Decimal fee_pct;
};

// Input of `get_swap_and_account_metas`: one route step.
struct SwapParams {
  Pubkey source_mint;
  Pubkey destination_mint;
  Pubkey source_token_account;
  Pubkey destination_token_account;
  Pubkey token_transfer_authority;
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  const std::unordered_map<Pubkey, Pubkey>* referral_token_accounts = nullptr;
  Pubkey aggregator_program_id;
  bool swap_option_flag = false;
  bool default_missing_dynamic_accounts = false;
};

struct SwapAndAccountMetas {
  aggregator::Swap swap;
  // The exchange program first, then the exchange swap instruction's accounts in order.
  std::vector<AccountMeta> account_metas;
};

class Amm;
using AmmPtr = std::unique_ptr<Amm>;
using SharedAmm = std::shared_ptr<const Amm>;

class Amm {
 public:
  virtual ~Amm() = default;

  virtual std::string_view label() const = 0;
  virtual Pubkey program_id() const = 0;
  virtual Pubkey key() const = 0;
  virtual std::vector<Pubkey> get_reserve_mints() const = 0;
  virtual std::vector<Pubkey> get_accounts_to_update() const = 0;
  // Re-reads the pool state from the account map. Only ever called on a private copy.
  virtual Result<void> update(const AccountMap& accounts) = 0;
  virtual Result<Quote> quote(const QuoteParams& params) const = 0;
  virtual Result<SwapAndAccountMetas> get_swap_and_account_metas(const SwapParams& params) const = 0;
  virtual bool has_changing_accounts() const { return false; }
  virtual bool needs_update_for_reserve_mints() const { return false; }
  virtual bool can_quote_exact_out() const { return false; }
  virtual AmmPtr clone_boxed() const = 0;
  virtual bool is_one_way() const { return false; }
  virtual std::vector<std::pair<Pubkey, std::string>> dependent_programs() const { return {}; }
  virtual std::size_t swap_accounts_len() const { return 32; }
  virtual std::optional<std::unordered_set<Pubkey>> underlying_liquidities() const {
    return std::nullopt;
  }
  virtual bool is_trading_enabled() const { return true; }
};

inline AmmPtr clone_boxed_amm(const AmmPtr& amm) { return amm->clone_boxed(); }

}  // namespace kestrom::amm

template <>
struct fmt::formatter<kestrom::amm::SwapMode> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(kestrom::amm::SwapMode mode, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(kestrom::amm::to_string(mode), ctx);
  }
};
