#pragma once
// The ed25519 curve-point test behind program-derived addresses.

#include <cstdint>
#include <span>

namespace kestrom::solana {

// True when the 32 bytes decompress to a point of the ed25519 curve, by the rule
// of the chain's own decoder: y is the low 255 bits taken modulo p = 2^255 - 19
// (encodings of y at or above p are accepted), the sign bit plays no part (x = 0
// with the sign bit set is accepted), and the point exists when
// (y^2 - 1) / (d y^2 + 1) is a square in the field (zero included).
bool bytes_are_curve_point(std::span<const std::uint8_t, 32> bytes);

}  // namespace kestrom::solana
