/*
 * Decodes a lending-vault account by skipping to two fixed byte offsets and reading four u64
 * fields, then converts between LP shares and token amounts using only the unlocked part of
 * `total_amount`. `vault_locked_profit` decays the locked profit linearly from `report_time`.
 * `unlocked_amount` subtracts that profit from the total, and the two conversions scale the result
 * through `mul_div`. Every failure comes back as an empty optional rather than an error.
 */
#include "pools/meteora_vault/vault.h"

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::meteora_vault {
namespace {

using u128 = unsigned __int128;

// Offsets count from the first byte of the whole account, discriminator included; the test fixture
// writes the fields at these same positions.
constexpr std::size_t TOTAL_AMOUNT_OFFSET = 11;
constexpr std::size_t LOCKED_PROFIT_OFFSET = 1203;

// Fails when `now` is before the report, or when more profit is locked than the vault holds (total
// 10, locked 11).
std::optional<std::uint64_t> unlocked_amount(const LendingVaultState& vault, std::uint64_t now) {
  const std::uint64_t locked = KESTROM_TRY_OPT(vault_locked_profit(vault, now));
  if (vault.total_amount < locked) return std::nullopt;
  return vault.total_amount - locked;
}

// a × b / c rounded down, the product in 128 bits; none for c = 0 or a quotient above u64.
std::optional<std::uint64_t> mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if (c == 0) return std::nullopt;
  // Both factors are below 2^64, so the product cannot overflow 128 bits.
  const u128 q = u128{a} * b / c;
  if (q > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(q);
}

}  // namespace

Result<LendingVaultState> decode_lending_vault(std::span<const std::uint8_t> data) {
  return program_interfaces::read_anchor_account(
      data, VAULT_DISCRIMINATOR, "Vault", [](solana::BorshReader& r) -> Result<LendingVaultState> {
        LendingVaultState vault;
        // The skip length is an unsigned difference, so the reader must not already be past the
        // offset.
        KESTROM_TRY(r.skip(TOTAL_AMOUNT_OFFSET - r.position()));
        vault.total_amount = KESTROM_TRY(r.u64());
        // Token account, fee account, mints, thirty strategies, base, admin and operator keys.
        KESTROM_TRY(r.skip(LOCKED_PROFIT_OFFSET - r.position()));
        // The three fields sit back to back at 1203, 1211 and 1219, ending at byte 1227
        // (`VAULT_LEN`), so a 1,226-byte account fails on the last read.
        vault.locked_profit_base = KESTROM_TRY(r.u64());
        vault.report_time = KESTROM_TRY(r.u64());
        vault.profit_release_rate = KESTROM_TRY(r.u64());
        return vault;
      });
}

std::optional<std::uint64_t> vault_locked_profit(const LendingVaultState& vault,
                                                 std::uint64_t now) {
  if (now < vault.report_time) return std::nullopt;
  // Below 2^128: both factors are below 2^64.
  const u128 released = u128{now - vault.report_time} * vault.profit_release_rate;
  // Elapsed × rate at or past the denominator releases everything. With rate 10^9 and 100 seconds
  // elapsed, 10^11 is released and 10^6 × 9·10^11 / 10^12 leaves 900,000 locked.
  if (released > LOCKED_PROFIT_DEGRADATION_DENOMINATOR) return 0;
  const u128 locked = u128{vault.locked_profit_base} *
                      (LOCKED_PROFIT_DEGRADATION_DENOMINATOR - released) /
                      LOCKED_PROFIT_DEGRADATION_DENOMINATOR;
  return static_cast<std::uint64_t>(locked);  // at most the base
}

std::optional<std::uint64_t> vault_amount_by_share(const LendingVaultState& vault,
                                                   std::uint64_t now, std::uint64_t share,
                                                   std::uint64_t lp_supply) {
  const std::uint64_t unlocked = KESTROM_TRY_OPT(unlocked_amount(vault, now));
  // unlocked × share / lp_supply. With 10^6 unlocked and 500,000 supply, 1,000 shares give 2,000.
  return mul_div(unlocked, share, lp_supply);
}

std::optional<std::uint64_t> vault_share_by_amount(const LendingVaultState& vault,
                                                   std::uint64_t now, std::uint64_t amount,
                                                   std::uint64_t lp_supply) {
  const std::uint64_t unlocked = KESTROM_TRY_OPT(unlocked_amount(vault, now));
  // amount × lp_supply / unlocked, so nothing unlocked means a zero divisor and no result, while a
  // zero supply gives 0.
  return mul_div(amount, lp_supply, unlocked);
}

}  // namespace kestrom::pools::meteora_vault
