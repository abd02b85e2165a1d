#pragma once
// An instruction inside a message: its program and accounts as indices into the message's
// account keys (static keys, then the keys loaded from lookup tables).

#include <cstdint>
#include <vector>

namespace kestrom::solana {

struct CompiledInstruction {
  std::uint8_t program_id_index = 0;
  std::vector<std::uint8_t> accounts;
  std::vector<std::uint8_t> data;

  friend bool operator==(const CompiledInstruction&, const CompiledInstruction&) = default;
};

}  // namespace kestrom::solana
