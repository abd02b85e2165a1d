#pragma once
// The part of the wire form that legacy and version-0 messages share: the header, the static
// keys, the recent blockhash and the instructions, lists with short-vec lengths.

#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "solana/blockhash.h"
#include "solana/borsh.h"
#include "solana/compiled_instruction.h"
#include "solana/message_header.h"
#include "solana/pubkey.h"
#include "solana/short_vec.h"

namespace kestrom::solana::detail {

struct MessageBody {
  MessageHeader header;
  std::vector<Pubkey> account_keys;
  Hash recent_blockhash;
  std::vector<CompiledInstruction> instructions;
};

Result<void> write_message_body(const MessageHeader& header, std::span<const Pubkey> account_keys,
                                const Hash& recent_blockhash,
                                std::span<const CompiledInstruction> instructions,
                                std::vector<std::uint8_t>& out);

// Reads the body after the header's first byte, which the caller has read already: that byte
// tells a legacy message (its signature count) from a versioned one (a version prefix).
Result<MessageBody> read_message_body(BorshReader& in, std::uint8_t num_required_signatures);

// A short-vec counted list, each element read by `read_element(in)`; the list grows as elements
// arrive, so a count beyond the data fails on the data, not on an allocation.
template <class F>
auto read_short_vec(BorshReader& in, F&& read_element)
    -> Result<std::vector<typename std::invoke_result_t<F&, BorshReader&>::value_type>> {
  const std::uint16_t count = KESTROM_TRY(short_vec_decode_len(in));
  std::vector<typename std::invoke_result_t<F&, BorshReader&>::value_type> out;
  for (std::uint16_t i = 0; i < count; ++i) out.push_back(KESTROM_TRY(read_element(in)));
  return out;
}

}  // namespace kestrom::solana::detail
