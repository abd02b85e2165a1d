#pragma once
// The in-memory stand-in for the numeraire program's accounts that the swap, deposit and
// redemption processors run against for one quote: a private copy of the pool, the vault
// balances, the LP supply and the simulated payer, and the net balance changes so far.

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "base/error.h"
#include "pools/numeraire/state.h"

namespace kestrom::pools::numeraire {

enum class ChangeKind : std::uint8_t { VaultTransfer = 0, LpMint = 1, LpBurn = 2 };
enum class Direction : std::uint8_t { Out = 0, In = 1 };

struct BalanceChange {
  ChangeKind kind = ChangeKind::VaultTransfer;
  Direction direction = Direction::In;  // vault transfers only
  std::uint64_t amount = 0;

  bool operator==(const BalanceChange&) const = default;
};

// Keys of `changes`: 0 to 9 the vaults, 10 the LP token.
inline constexpr std::uint8_t LP_CHANGE_KEY = 10;

class VirtualState {
 public:
  VirtualState(const NumerairePool& pool, std::uint64_t lp_supply, const Pubkey& pool_key,
               std::uint64_t payer_lp_amount);

  std::optional<BalanceChange> find_change(std::uint8_t key) const;
  // Moves a vault's balance (kind 0) or records the LP mint or burn, netting against what is
  // already recorded for that account.
  Result<void> record_change(const BalanceChange& change, bool allow_vault_transfer,
                             std::size_t vault_index);
  // The simulated payer holds as much of any token as it could pay with.
  static constexpr std::uint64_t payer_token_amount() { return INT64_MAX; }
  Result<std::uint64_t> vault_amount_of(std::size_t index) const;
  std::uint64_t lp_supply() const { return lp_supply_; }
  const NumerairePool& read_pool() const { return pool_; }
  NumerairePool& write_pool() { return pool_; }
  const Pubkey& pool_key() const { return pool_key_; }
  static Pubkey payer_key() { return Pubkey(); }
  std::uint8_t token_count() const { return pool_.token_count; }
  // The payer deposits from (and redeems into) one token account.
  static constexpr std::size_t deposit_account_count() { return 1; }
  std::uint64_t payer_lp_amount() const { return payer_lp_amount_; }
  const std::map<std::uint8_t, BalanceChange>& changes() const { return changes_; }

 private:
  NumerairePool pool_;
  Pubkey pool_key_;
  std::array<std::uint64_t, MAX_TOKENS> vault_amounts_{};
  std::uint64_t lp_supply_ = 0;
  std::uint64_t payer_lp_amount_ = 0;
  std::map<std::uint8_t, BalanceChange> changes_;
};

}  // namespace kestrom::pools::numeraire
