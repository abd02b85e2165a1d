/*
 * Simulates the program's vault and LP token balances for one quote. The constructor copies the
 * pool and its live vault amounts; processors then read and rewrite the pool copy and push each
 * transfer or LP mint/burn through record_change, which moves the vault balance and nets the
 * change per account. find_change and changes() report the net result once the processor is done.
 */
#include "pools/numeraire/virtual_state.h"

namespace kestrom::pools::numeraire {

VirtualState::VirtualState(const NumerairePool& pool, std::uint64_t lp_supply,
                           const Pubkey& pool_key, std::uint64_t payer_lp_amount)
    : pool_(pool), pool_key_(pool_key), lp_supply_(lp_supply), payer_lp_amount_(payer_lp_amount) {
  // Only the first live_count() vaults are copied; the remaining slots stay zero.
  for (std::size_t i = 0; i < pool.live_count(); ++i) vault_amounts_[i] = pool.tokens[i].vault_amount;
}

std::optional<BalanceChange> VirtualState::find_change(std::uint8_t key) const {
  const auto it = changes_.find(key);
  if (it == changes_.end()) return std::nullopt;
  return it->second;
}

// The index is checked against the array bound, not against the pool's token count.
Result<std::uint64_t> VirtualState::vault_amount_of(std::size_t index) const {
  if (index >= MAX_TOKENS) return fail(program_fault("vault index above 9"));
  return vault_amounts_[index];
}

Result<void> VirtualState::record_change(const BalanceChange& change, bool allow_vault_transfer,
                                         std::size_t vault_index) {
  switch (change.kind) {
    case ChangeKind::VaultTransfer: {
      if (!allow_vault_transfer) return fail(NumeraireError::InvalidAction);
      if (vault_index >= MAX_TOKENS) return fail(program_fault("vault index above 9"));
      std::uint64_t& balance = vault_amounts_[vault_index];
      // The builtins store their result into `balance`, so a successful change updates the vault
      // in place.
      const bool overflow = change.direction == Direction::In
                                ? __builtin_add_overflow(balance, change.amount, &balance)
                                : __builtin_sub_overflow(balance, change.amount, &balance);
      if (overflow) return fail(NumeraireError::VaultOverflowError);
      const auto key = static_cast<std::uint8_t>(vault_index);
      const auto it = changes_.find(key);
      // A first change of zero is not recorded, so an account that never moved has no entry.
      if (it == changes_.end()) {
        if (change.amount != 0) changes_.emplace(key, change);
        return {};
      }
      // Netting: In 100 then Out 30 leaves In 70; a further Out 150 exceeds the 70 and flips the
      // entry to Out 80.
      BalanceChange& net = it->second;
      if (net.kind != ChangeKind::VaultTransfer) return fail(NumeraireError::Unreachable);
      if (net.direction == change.direction) {
        if (__builtin_add_overflow(net.amount, change.amount, &net.amount))
          return fail(NumeraireError::InputTooBig);
      } else if (change.amount > net.amount) {
        net = {ChangeKind::VaultTransfer, change.direction, change.amount - net.amount};
      } else {
        net.amount -= change.amount;
      }
      // A net of zero removes the entry, so find_change reports no change rather than a zero one.
      if (net.amount == 0) changes_.erase(it);
      return {};
    }
    case ChangeKind::LpMint:
      // At most one LP mint per state.
      if (changes_.contains(LP_CHANGE_KEY)) return fail(NumeraireError::Unreachable);
      changes_.emplace(LP_CHANGE_KEY, change);
      return {};
    case ChangeKind::LpBurn: {
      const auto it = changes_.find(LP_CHANGE_KEY);
      if (it == changes_.end()) {
        changes_.emplace(LP_CHANGE_KEY, change);
        return {};
      }
      // A burn cancels a recorded mint only when the amounts match exactly, removing both; any
      // other earlier LP entry is refused.
      if (it->second.kind != ChangeKind::LpMint || it->second.amount != change.amount)
        return fail(NumeraireError::Unreachable);
      changes_.erase(it);
      return {};
    }
  }
  return fail(NumeraireError::Unreachable);
}

}  // namespace kestrom::pools::numeraire
