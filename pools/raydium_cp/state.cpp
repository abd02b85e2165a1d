/*
 * Decodes the two Raydium CP accounts and answers which side of a swap pays the creator fee. The
 * pool body is read at fixed byte offsets from a span whose static extent holds exactly the body,
 * so no read can run past it. The fee configuration is read field by field from a Borsh reader,
 * with length checks placed so that every later unchecked read has its bytes. The pool's side byte
 * is mapped to a direction only when it names a known side.
 */
#include "pools/raydium_cp/state.h"

#include <string>

#include "pools/common/discriminated_account.h"

namespace kestrom::pools::raydium_cp {
namespace {

// The exact text the config tests compare against when a body ends early.
constexpr std::string_view UNEXPECTED_LENGTH = "Unexpected length of input";

}  // namespace

// Layout: ten 32-byte keys fill bytes 0–319, five single bytes 320–324, seven u64 fields 325–380,
// two flag bytes at 381 and 382, six padding bytes, two u64 fields at 389 and 397 ending at 405,
// then 224 padding bytes to 629.
PoolState PoolState::from_body(std::span<const std::uint8_t, BODY_SIZE> b) {
  PoolState s;
  s.amm_config = read_pubkey<0>(b);
  s.pool_creator = read_pubkey<32>(b);
  s.token_0_vault = read_pubkey<64>(b);
  s.token_1_vault = read_pubkey<96>(b);
  s.lp_mint = read_pubkey<128>(b);
  s.token_0_mint = read_pubkey<160>(b);
  s.token_1_mint = read_pubkey<192>(b);
  s.token_0_program = read_pubkey<224>(b);
  s.token_1_program = read_pubkey<256>(b);
  s.observation_key = read_pubkey<288>(b);
  s.auth_bump = read_le<std::uint8_t, 320>(b);
  s.status = read_le<std::uint8_t, 321>(b);
  s.lp_mint_decimals = read_le<std::uint8_t, 322>(b);
  s.mint_0_decimals = read_le<std::uint8_t, 323>(b);
  s.mint_1_decimals = read_le<std::uint8_t, 324>(b);
  s.lp_supply = read_le<std::uint64_t, 325>(b);
  s.protocol_fees_token_0 = read_le<std::uint64_t, 333>(b);
  s.protocol_fees_token_1 = read_le<std::uint64_t, 341>(b);
  s.fund_fees_token_0 = read_le<std::uint64_t, 349>(b);
  s.fund_fees_token_1 = read_le<std::uint64_t, 357>(b);
  s.open_time = read_le<std::uint64_t, 365>(b);
  s.recent_epoch = read_le<std::uint64_t, 373>(b);
  s.creator_fee_on = read_le<std::uint8_t, 381>(b);
  // Any nonzero byte reads as on; unlike the Borsh flag in the config, no value is refused here.
  s.enable_creator_fee = read_le<std::uint8_t, 382>(b) != 0;
  // 6 bytes of padding.
  s.creator_fees_token_0 = read_le<std::uint64_t, 389>(b);
  s.creator_fees_token_1 = read_le<std::uint64_t, 397>(b);
  // 224 bytes of padding follow.
  return s;
}

std::optional<bool> PoolState::is_creator_fee_on_input(bool zero_for_one) const {
  // The underlying type is uint8_t, so any byte casts to the enum; values 3 to 255 match no case
  // and fall through to none.
  switch (static_cast<CreatorFeeOn>(creator_fee_on)) {
    case CreatorFeeOn::BothTokens:
      return true;
    case CreatorFeeOn::OnlyToken0:
      return zero_for_one;
    case CreatorFeeOn::OnlyToken1:
      return !zero_for_one;
  }
  return std::nullopt;
}

Result<AmmConfig> AmmConfig::deserialize(solana::BorshReader& r) {
  // Every field has a fixed width, so the length checks below stand for the field-by-field
  // reads; only the flag byte can be malformed, and it is checked where it is read.
  const auto require = [&](std::size_t n) -> Result<void> {
    if (r.remaining() < n) return fail(std::string(UNEXPECTED_LENGTH));
    return {};
  };
  AmmConfig c;
  // Checking before each of the first two reads lets the u8 and flag reads use unchecked or
  // propagated results.
  KESTROM_TRY(require(1));
  c.bump = r.u8().value();
  KESTROM_TRY(require(1));
  // Propagates the reader's own error, so a flag of 2 fails as "Invalid bool representation: 2"
  // before the rest of the length is checked.
  c.disable_create_pool = KESTROM_TRY(r.boolean());
  // 226 bytes, the body less the two already read; a 227-byte body leaves 225 and fails, and past
  // this point every value() call has its bytes.
  KESTROM_TRY(require(BODY_LEN - 2));
  c.index = r.u16().value();
  c.trade_fee_rate = r.u64().value();
  c.protocol_fee_rate = r.u64().value();
  c.fund_fee_rate = r.u64().value();
  c.create_pool_fee = r.u64().value();
  c.protocol_owner = r.pubkey().value();
  c.fund_owner = r.pubkey().value();
  c.creator_fee_rate = r.u64().value();
  c.creator_fee_share_rate = r.u64().value();
  // The fourteen padding words are read so that the body ends exactly at 228 bytes.
  for (auto& word : c.padding) word = r.u64().value();
  return c;
}

}  // namespace kestrom::pools::raydium_cp
