/*
 * Decodes the Balansol pool body field by field in Borsh order. It keeps the fee, tax, tax
 * recipient and per-mint lists, and reads past the owner, the state, the LP mint and the per-mint
 * actions. Each read goes through KESTROM_TRY, so the first reader error ends the decode and is
 * returned as it is.
 */
#include "pools/balansol/pool.h"

#include "solana/borsh.h"

namespace kestrom::pools::balansol {
namespace {

constexpr std::uint8_t ENUM_VARIANTS = 4;  // the pool state and the per-mint action enums

}  // namespace

Result<BalansolPool> decode_balansol_pool(std::span<const std::uint8_t> body) {
  solana::BorshReader r(body);
  const auto pubkey = [](solana::BorshReader& reader) { return reader.pubkey(); };
  const auto u64 = [](solana::BorshReader& reader) { return reader.u64(); };
  BalansolPool pool;
  KESTROM_TRY(r.pubkey());  // owner
  pool.fee = KESTROM_TRY(r.u64());
  pool.tax_fee = KESTROM_TRY(r.u64());
  // The state byte is range-checked even though it is discarded, so a byte of 4 or more fails the
  // whole decode.
  KESTROM_TRY(r.enum_index(ENUM_VARIANTS));  // state
  KESTROM_TRY(r.pubkey());                   // LP mint
  pool.tax_recipient = KESTROM_TRY(r.pubkey());
  pool.mints = KESTROM_TRY(r.vec(pubkey));
  // The per-mint action bytes are checked against the same variant count and then dropped.
  KESTROM_TRY(r.vec([](solana::BorshReader& reader) { return reader.enum_index(ENUM_VARIANTS); }));
  pool.treasuries = KESTROM_TRY(r.vec(pubkey));
  pool.reserves = KESTROM_TRY(r.vec(u64));
  pool.weights = KESTROM_TRY(r.vec(u64));
  return pool;
}

Result<BalansolPool> read_balansol_pool_account(std::span<const std::uint8_t> data) {
  if (data.size() < 8) return fail("Not enough data for discriminator");
  return decode_balansol_pool(data.subspan(8));
}

}  // namespace kestrom::pools::balansol
