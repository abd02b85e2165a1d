/*
 * Decodes Stabble's stable-swap pool, weighted pool and vault accounts, and derives the vault's
 * two authority addresses. Each decoder hands `read_anchor_account` a discriminator, a type name
 * and a Borsh body reader. The two pool decoders share the token reader and the opening fields,
 * and differ only in what follows `is_active`. Optional keys go through `read_pubkey` so that
 * `r.option` can take a reader function like the vector readers do.
 */
#include "pools/stabble/accounts.h"

#include "program-interfaces/anchor_account.h"
#include "solana/borsh.h"

namespace kestrom::pools::stabble {
namespace {

using solana::BorshReader;

// Mint (32), decimals (1), scaling flag (1), scaling factor (8) and balance (8), for 50 bytes in
// all.
Result<PoolToken> read_token(BorshReader& r) {
  PoolToken t;
  t.mint = KESTROM_TRY(r.pubkey());
  t.decimals = KESTROM_TRY(r.u8());
  t.scaling_up = KESTROM_TRY(r.boolean());
  t.scaling_factor = KESTROM_TRY(r.u64());
  t.balance = KESTROM_TRY(r.u64());
  return t;
}

Result<WeightedPoolToken> read_weighted_token(BorshReader& r) {
  WeightedPoolToken t;
  // Fills the base part of the token through the shared reader, then reads the weight, for 58
  // bytes in all.
  static_cast<PoolToken&>(t) = KESTROM_TRY(read_token(r));
  t.weight = KESTROM_TRY(r.u64());
  return t;
}

Result<Pubkey> read_pubkey(BorshReader& r) {
  // Wraps the member call so it can be passed as a reader to `r.option`.
  return r.pubkey();
}

// The fields both pool kinds open with, up to and including `is_active`.
template <class Pool>
Result<void> read_pool_head(BorshReader& r, Pool& p) {
  // Both pool kinds open with these five fields in this order, so one template serves both.
  p.owner = KESTROM_TRY(r.pubkey());
  p.vault = KESTROM_TRY(r.pubkey());
  p.pool_mint = KESTROM_TRY(r.pubkey());
  p.authority_bump = KESTROM_TRY(r.u8());
  p.is_active = KESTROM_TRY(r.boolean());
  return {};
}

}  // namespace

Pubkey vault_authority_address(const Pubkey& vault) {
  // The text seed comes first and the vault second, under the vault program, whichever pool
  // program uses the vault.
  return Pubkey::find_program_address({solana::seed_bytes("vault_authority"), vault.as_span()},
                                      VAULT_PROGRAM_ID)
      .first;
}

Pubkey withdraw_authority_address(const Pubkey& program_id, const Pubkey& vault) {
  // The same seed order as the vault authority, but under the calling pool program, so each pool
  // program gets its own authority over a vault.
  return Pubkey::find_program_address({solana::seed_bytes("withdraw_authority"), vault.as_span()},
                                      program_id)
      .first;
}

Result<StablePool> decode_stabble_stable_pool(std::span<const std::uint8_t> data) {
  return program_interfaces::read_anchor_account(
      data, POOL_DISCRIMINATOR, "Pool", [](BorshReader& r) -> Result<StablePool> {
        StablePool p;
        KESTROM_TRY(read_pool_head(r, p));
        // Stable pools carry the amplification and its ramp here, where a weighted pool carries
        // `quote_gate`.
        p.initial_amp = KESTROM_TRY(r.u16());
        p.target_amp = KESTROM_TRY(r.u16());
        p.ramp_start_ts = KESTROM_TRY(r.i64());
        p.ramp_stop_ts = KESTROM_TRY(r.i64());
        p.swap_fee = KESTROM_TRY(r.u64());
        // A length-prefixed vector, each element read by `read_token`.
        p.tokens = KESTROM_TRY(r.vec(read_token));
        p.pending_owner = KESTROM_TRY(r.option(read_pubkey));
        return p;
      });
}

Result<WeightedPool> decode_stabble_weighted_pool(std::span<const std::uint8_t> data) {
  return program_interfaces::read_anchor_account(
      data, POOL_DISCRIMINATOR, "Pool", [](BorshReader& r) -> Result<WeightedPool> {
        WeightedPool p;
        KESTROM_TRY(read_pool_head(r, p));
        p.quote_gate = KESTROM_TRY(r.u64());
        p.swap_fee = KESTROM_TRY(r.u64());
        // Weighted tokens are 8 bytes longer, so reading a pool with the wrong decoder misreads
        // everything from the first token onward.
        p.tokens = KESTROM_TRY(r.vec(read_weighted_token));
        p.pending_owner = KESTROM_TRY(r.option(read_pubkey));
        return p;
      });
}

Result<Vault> decode_stabble_vault(std::span<const std::uint8_t> data) {
  return program_interfaces::read_anchor_account(
      data, VAULT_DISCRIMINATOR, "Vault", [](BorshReader& r) -> Result<Vault> {
        Vault v;
        v.admin = KESTROM_TRY(r.pubkey());
        v.withdraw_authority = KESTROM_TRY(r.pubkey());
        v.withdraw_authority_bump = KESTROM_TRY(r.u8());
        v.authority_bump = KESTROM_TRY(r.u8());
        v.is_active = KESTROM_TRY(r.boolean());
        v.beneficiary = KESTROM_TRY(r.pubkey());
        v.beneficiary_fee = KESTROM_TRY(r.u64());
        // The pending admin is the last field read; any bytes after it are ignored.
        v.pending_admin = KESTROM_TRY(r.option(read_pubkey));
        return v;
      });
}

}  // namespace kestrom::pools::stabble
