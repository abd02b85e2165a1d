/*
 * Decodes the 45-byte oracle block field by field: a 32-byte account key, a kind byte, a u64
 * buffer and a u32 maximum age. A length check before each read turns short data into one fixed
 * message, so the reader stops after the last field that fit.
 */
#include "program-interfaces/custody_oracle.h"

namespace kestrom::program_interfaces {
namespace {

// The custody decoder reports short data in this wording, whatever the field.
Result<void> need(const solana::BorshReader& reader, std::size_t bytes) {
  // Checked before the read, so the reader's own short-data error never surfaces and the reader
  // does not move on failure.
  if (reader.remaining() < bytes) return fail("failed to fill whole buffer");
  return {};
}

}  // namespace

Result<OracleParams> decode_custody_oracle_params(solana::BorshReader& reader) {
  OracleParams params;
  KESTROM_TRY(need(reader, solana::Pubkey::kBytes));
  params.oracle_account = KESTROM_TRY(reader.pubkey());
  KESTROM_TRY(need(reader, 1));
  params.oracle_kind = KESTROM_TRY(reader.u8());
  // The kind byte is already consumed, so on this failure the reader stands 33 bytes into the
  // block; 3 is the first refused kind.
  if (params.oracle_kind >= OracleParams::ORACLE_KIND_VARIANTS)
    return failf("Unexpected variant index: {}", params.oracle_kind);
  KESTROM_TRY(need(reader, sizeof(std::uint64_t)));
  params.buffer = KESTROM_TRY(reader.u64());
  KESTROM_TRY(need(reader, sizeof(std::uint32_t)));
  params.max_price_age_sec = KESTROM_TRY(reader.u32());
  return params;
}

}  // namespace kestrom::program_interfaces
