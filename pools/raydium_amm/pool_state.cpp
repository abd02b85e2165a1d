/*
 * Decodes a 752-byte Raydium AMM pool account into RaydiumPoolState. It reads eight-byte words and
 * 32-byte keys at fixed offsets and ignores the bytes between them.
 */
#include "pools/raydium_amm/pool_state.h"

#include <cstring>

namespace kestrom::pools::raydium_amm {
namespace {

std::uint64_t u64_at(std::span<const std::uint8_t> data, std::size_t offset) {
  std::uint64_t v;
  // There is no bounds check here: it relies on the exact-length test in
  // decode_raydium_pool_state. The bytes are copied in host order.
  std::memcpy(&v, data.data() + offset, sizeof v);
  return v;
}

Pubkey key_at(std::span<const std::uint8_t> data, std::size_t offset) {
  Pubkey::Bytes bytes;
  std::memcpy(bytes.data(), data.data() + offset, bytes.size());
  return Pubkey(bytes);
}

}  // namespace

Result<RaydiumPoolState> decode_raydium_pool_state(std::span<const std::uint8_t> data) {
  // Only exactly RAYDIUM_POOL_STATE_LEN bytes pass; shorter and longer input fail with different
  // messages.
  if (data.size() < RAYDIUM_POOL_STATE_LEN) return fail("Unexpected length of input");
  if (data.size() > RAYDIUM_POOL_STATE_LEN) return fail("Not all bytes read");
  RaydiumPoolState state;
  state.status = u64_at(data, 0);
  state.swap_fee_numerator = u64_at(data, 176);
  state.swap_fee_denominator = u64_at(data, 184);
  state.coin_withheld = u64_at(data, 192);
  state.pc_withheld = u64_at(data, 200);
  state.coin_vault = key_at(data, 336);
  state.pc_vault = key_at(data, 368);
  state.coin_mint = key_at(data, 400);
  state.pc_mint = key_at(data, 432);
  state.lp_mint = key_at(data, 464);
  state.open_orders = key_at(data, 496);
  state.market = key_at(data, 528);
  state.market_program = key_at(data, 560);
  return state;
}

}  // namespace kestrom::pools::raydium_amm
