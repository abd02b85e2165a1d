#pragma once
// The compact length prefix of the transaction wire format ("short vec"): a u16 in one to three
// bytes, seven bits per byte, low bits first, the high bit of a byte saying that another
// follows. Only the shortest form of a value is accepted when reading.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "solana/borsh.h"

namespace kestrom::solana {

inline constexpr std::size_t SHORT_VEC_MAX_LEN = 0xffff;

// Appends the encoding of `len`; fails with "length larger than u16" above 65,535.
Result<void> short_vec_encode_len(std::size_t len, std::vector<std::uint8_t>& out);

// Reads one length. Fails on data that ends inside it, on a value above 65,535, on a third byte
// that asks for a fourth, and on a longer form of a value than needed ("alias encoding").
Result<std::uint16_t> short_vec_decode_len(BorshReader& in);

// A length prefix then that many bytes.
Result<void> short_vec_encode_bytes(std::span<const std::uint8_t> bytes,
                                    std::vector<std::uint8_t>& out);
Result<std::vector<std::uint8_t>> short_vec_decode_bytes(BorshReader& in);

}  // namespace kestrom::solana
