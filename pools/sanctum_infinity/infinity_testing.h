/*
 * Serialises LstState records and an InfinityPoolState into the byte layouts the decoders read, so
 * tests can describe accounts as structs. Each multi-byte value is copied with memcpy in host byte
 * order.
 */
#pragma once
// Test helper: the controller's pool state and LST state list written byte by byte.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "pools/sanctum_infinity/controller.h"

namespace kestrom::pools::sanctum_infinity::fixtures {

// Each record holds the disabled flag and two bumps in bytes 0 to 2, leaves bytes 3 to 7 zero, and
// puts sol_value at 8, the mint at 16 and the calculator program at 48.
inline std::vector<std::uint8_t> encode_lst_state_list(std::span<const LstState> list) {
  std::vector<std::uint8_t> data(list.size() * LstState::kSize, 0);
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::uint8_t* r = data.data() + i * LstState::kSize;
    r[0] = list[i].is_input_disabled;
    r[1] = list[i].pool_reserves_bump;
    r[2] = list[i].protocol_fee_accumulator_bump;
    std::memcpy(r + 8, &list[i].sol_value, 8);
    std::memcpy(r + 16, list[i].mint.data(), 32);
    std::memcpy(r + 48, list[i].sol_value_calculator.data(), 32);
  }
  return data;
}

// Bytes 12 to 111 filled with 0xab: they are not read.
inline std::vector<std::uint8_t> encode_pool_state(const InfinityPoolState& s) {
  std::vector<std::uint8_t> data(InfinityPoolState::kSize, 0xab);
  std::memcpy(data.data(), &s.total_sol_value, 8);
  std::memcpy(data.data() + 8, &s.trading_protocol_fee_bps, 2);
  std::memcpy(data.data() + 10, &s.lp_protocol_fee_bps, 2);
  std::memcpy(data.data() + 112, s.pricing_program.data(), 32);
  std::memcpy(data.data() + 144, s.lp_token_mint.data(), 32);
  return data;
}

}  // namespace kestrom::pools::sanctum_infinity::fixtures
