/*
 * Builds NumerairePool and NumeraireConfig values and writes their fields into zero-filled byte
 * vectors at fixed little-endian offsets. balanced_pool calls balanced_token once per mint, giving
 * each entry its own index and every token the same amount and curve parameters, so any two
 * entries start as mirror images of each other. Only the fields the builders write carry bytes;
 * every other byte of an image, including each token entry's first 32 bytes, stays zero.
 */
#pragma once
// Byte images of numeraire accounts and small balanced pools for tests. Header-only; used by
// tests only.

#include <cstdint>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/numeraire/state.h"

namespace kestrom::pools::numeraire::testing {

using pools::testing::put_le;
using pools::testing::put_pubkey;

// The 4,024-byte pool account of `pool` (`size` bytes; the discriminator is left zero).
inline std::vector<std::uint8_t> pool_account_data(const NumerairePool& pool,
                                                   std::size_t size = POOL_ACCOUNT_LEN) {
  // The vector is first made at least POOL_ACCOUNT_LEN long so every fixed-offset write below
  // lands inside it, even when a shorter `size` is asked for.
  std::vector<std::uint8_t> d(std::max(size, POOL_ACCOUNT_LEN), 0);
  put_pubkey(d, 8, pool.header_key);
  put_pubkey(d, 40, pool.lp_mint);
  put_pubkey(d, 72, pool.owner);
  put_pubkey(d, 104, pool.second_owner);
  put_le(d, 136, pool.total_numeraire);
  put_le(d, 144, pool.numeraire_cap);
  for (std::size_t i = 0; i < MAX_TOKENS; ++i) {
    const NumeraireToken& t = pool.tokens[i];
    // Token entries start right after the 152-byte header and sit TOKEN_ENTRY_LEN apart; each
    // field offset below is relative to the entry's start, and the bytes between written fields
    // stay zero.
    const std::size_t at = 152 + TOKEN_ENTRY_LEN * i;
    put_le(d, at + 32, t.vault_amount);
    put_le(d, at + 40, t.numeraire_reserve);
    put_le(d, at + 48, t.curvature);
    put_le(d, at + 64, t.token_offset);
    put_le(d, at + 80, t.numeraire_offset);
    put_le(d, at + 96, t.unit_scale);
    put_pubkey(d, at + 112, t.owner_pool);
    put_pubkey(d, at + 144, t.token_mint);
    put_pubkey(d, at + 176, t.token_vault);
    put_le(d, at + 208, t.plan_bound_low);
    put_le(d, at + 216, t.plan_bound_high);
    put_le(d, at + 224, t.rate_numerator);
    put_le(d, at + 228, t.rate_denominator);
    put_le(d, at + 232, t.token_decimals);
    put_le(d, at + 233, t.token_index);
  }
  // Weights are 4-byte words packed from 3,832; the pool-wide fields that follow begin at 3,872,
  // just after them.
  for (std::size_t i = 0; i < MAX_TOKENS; ++i) put_le(d, 3'832 + 4 * i, pool.weights[i]);
  put_le(d, 3'872, pool.weight_sum);
  put_le(d, 3'880, pool.pool_flags);
  put_le(d, 3'884, pool.swap_ratio_numerator);
  put_le(d, 3'888, pool.swap_ratio_denominator);
  put_le(d, 3'892, pool.estimate_decimals);
  put_le(d, 3'893, pool.token_count);
  // Only now is the image cut down, or padded with zeros, to `size`, so a short `size` yields a
  // truncated account whose tail fields are missing.
  d.resize(size);
  return d;
}

// The 1,480-byte config account.
inline std::vector<std::uint8_t> config_account_data(const NumeraireConfig& config) {
  std::vector<std::uint8_t> d(CONFIG_ACCOUNT_LEN, 0);
  // Three parallel arrays indexed by the same k: mints from 44 with a 32-byte stride, then
  // numerators from 364 and denominators from 404 with a 4-byte stride.
  for (std::size_t k = 0; k < MAX_TOKENS; ++k) {
    put_pubkey(d, 44 + 32 * k, config.rate_mints[k]);
    put_le(d, 364 + 4 * k, config.rate_numerators[k]);
    put_le(d, 404 + 4 * k, config.rate_denominators[k]);
  }
  return d;
}

// A token entry at its balanced point: vault and numeraire both W (decimals 6, rate 1/1),
// curvature 0.3, offsets 0.1.
inline NumeraireToken balanced_token(const Pubkey& pool_key, const Pubkey& mint, std::uint8_t index,
                                     std::uint64_t w) {
  NumeraireToken t;
  t.vault_amount = w;
  t.numeraire_reserve = w;
  t.curvature = 300'000;
  t.token_offset = 100'000;
  t.numeraire_offset = 100'000;
  t.unit_scale = w;
  t.owner_pool = pool_key;
  t.token_mint = mint;
  // The vault key is seeded from the mint's base58 text, so every distinct mint in a pool gets a
  // distinct vault.
  t.token_vault = Pubkey::from_seed_text("numeraire-test:vault:" + mint.to_base58());
  // The plan bounds sit just either side of 1, the rate this entry uses.
  t.plan_bound_low = 0.999;
  t.plan_bound_high = 1.001;
  t.rate_numerator = 1;
  t.rate_denominator = 1;
  t.token_decimals = 6;
  t.token_index = index;
  return t;
}

// A pool of `mints.size()` balanced tokens of `w` each, equal weights, the given swap ratio,
// anyone may deposit.
inline NumerairePool balanced_pool(const Pubkey& pool_key, const std::vector<Pubkey>& mints,
                                   std::uint64_t w, std::uint32_t ratio_numerator = 9'996,
                                   std::uint32_t ratio_denominator = 10'000) {
  NumerairePool pool;
  pool.header_key = Pubkey::from_seed_text("numeraire-test:header");
  pool.lp_mint = Pubkey::from_seed_text("numeraire-test:lp:" + pool_key.to_base58());
  // Entries past `mints.size()` keep their default-constructed values.
  pool.token_count = static_cast<std::uint8_t>(mints.size());
  for (std::size_t i = 0; i < mints.size(); ++i) {
    pool.tokens[i] = balanced_token(pool_key, mints[i], static_cast<std::uint8_t>(i), w);
    pool.weights[i] = 1;
  }
  // Each weight is 1, so the sum equals the token count; total_numeraire likewise equals the sum
  // of the entries' numeraire reserves, w each.
  pool.weight_sum = mints.size();
  pool.total_numeraire = w * mints.size();
  pool.pool_flags = FLAG_OPEN_DEPOSITS;
  pool.swap_ratio_numerator = ratio_numerator;
  pool.swap_ratio_denominator = ratio_denominator;
  pool.estimate_decimals = 6;
  return pool;
}

}  // namespace kestrom::pools::numeraire::testing
