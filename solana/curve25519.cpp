#include "solana/curve25519.h"

#include <cstring>

namespace kestrom::solana {

namespace {

// Field elements mod p = 2^255 - 19 in five 51-bit limbs, little-endian. Limbs may
// exceed 51 bits slightly between carries; values are reduced fully only to compare.
using u64 = std::uint64_t;
using u128 = unsigned __int128;
constexpr u64 kMask51 = (u64{1} << 51) - 1;

struct Fe {
  u64 v[5];
};

// d = -121665 / 121666 mod p.
constexpr Fe kD = {{929955233495203ULL, 466365720129213ULL, 1662059464998953ULL,
                    2033849074728123ULL, 1442794654840575ULL}};

// Loads the low 255 bits; the top bit (the sign of x) is dropped.
Fe load(std::span<const std::uint8_t, 32> s) {
  u64 w[4];
  std::memcpy(w, s.data(), 32);  // little-endian host
  return {{w[0] & kMask51, ((w[0] >> 51) | (w[1] << 13)) & kMask51,
           ((w[1] >> 38) | (w[2] << 26)) & kMask51, ((w[2] >> 25) | (w[3] << 39)) & kMask51,
           (w[3] >> 12) & kMask51}};
}

Fe carry(const u128 r[5]) {
  Fe out;
  u128 c = r[0] >> 51;
  out.v[0] = static_cast<u64>(r[0]) & kMask51;
  u128 t = r[1] + c;
  c = t >> 51;
  out.v[1] = static_cast<u64>(t) & kMask51;
  t = r[2] + c;
  c = t >> 51;
  out.v[2] = static_cast<u64>(t) & kMask51;
  t = r[3] + c;
  c = t >> 51;
  out.v[3] = static_cast<u64>(t) & kMask51;
  t = r[4] + c;
  c = t >> 51;
  out.v[4] = static_cast<u64>(t) & kMask51;
  // 2^255 = 19 (mod p)
  const u64 folded = out.v[0] + static_cast<u64>(c) * 19;
  out.v[0] = folded & kMask51;
  out.v[1] += folded >> 51;
  return out;
}

Fe mul(const Fe& a, const Fe& b) {
  const u64 a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const u64 b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
  const u64 b1_19 = b1 * 19, b2_19 = b2 * 19, b3_19 = b3 * 19, b4_19 = b4 * 19;
  u128 r[5];
  r[0] = (u128)a0 * b0 + (u128)a1 * b4_19 + (u128)a2 * b3_19 + (u128)a3 * b2_19 + (u128)a4 * b1_19;
  r[1] = (u128)a0 * b1 + (u128)a1 * b0 + (u128)a2 * b4_19 + (u128)a3 * b3_19 + (u128)a4 * b2_19;
  r[2] = (u128)a0 * b2 + (u128)a1 * b1 + (u128)a2 * b0 + (u128)a3 * b4_19 + (u128)a4 * b3_19;
  r[3] = (u128)a0 * b3 + (u128)a1 * b2 + (u128)a2 * b1 + (u128)a3 * b0 + (u128)a4 * b4_19;
  r[4] = (u128)a0 * b4 + (u128)a1 * b3 + (u128)a2 * b2 + (u128)a3 * b1 + (u128)a4 * b0;
  return carry(r);
}

Fe square(const Fe& a) {
  const u64 a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const u64 a0_2 = a0 * 2, a1_2 = a1 * 2, a2_2 = a2 * 2, a3_19 = a3 * 19, a4_19 = a4 * 19;
  u128 r[5];
  r[0] = (u128)a0 * a0 + (u128)a1_2 * a4_19 + (u128)a2_2 * a3_19;
  r[1] = (u128)a0_2 * a1 + (u128)a2_2 * a4_19 + (u128)a3 * a3_19;
  r[2] = (u128)a0_2 * a2 + (u128)a1 * a1 + (u128)(a3 * 2) * a4_19;
  r[3] = (u128)a0_2 * a3 + (u128)a1_2 * a2 + (u128)a4 * a4_19;
  r[4] = (u128)a0_2 * a4 + (u128)a1_2 * a3 + (u128)a2 * a2;
  return carry(r);
}

Fe square_n(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = square(a);
  return a;
}

// a^((p - 1) / 2) = a^(2^254 - 10): 1 for a non-zero square, p - 1 for a
// non-square, 0 for zero (Euler's criterion).
Fe pow_half_p_minus_1(const Fe& z) {
  const Fe z2 = square(z);
  const Fe z4 = square(z2);
  const Fe z8 = square(z4);
  const Fe z9 = mul(z8, z);
  const Fe z11 = mul(z9, z2);
  const Fe z_5_0 = mul(square(z11), z9);  // z^(2^5 - 1)
  const Fe z_10_0 = mul(square_n(z_5_0, 5), z_5_0);
  const Fe z_20_0 = mul(square_n(z_10_0, 10), z_10_0);
  const Fe z_40_0 = mul(square_n(z_20_0, 20), z_20_0);
  const Fe z_50_0 = mul(square_n(z_40_0, 10), z_10_0);
  const Fe z_100_0 = mul(square_n(z_50_0, 50), z_50_0);
  const Fe z_200_0 = mul(square_n(z_100_0, 100), z_100_0);
  const Fe z_250_0 = mul(square_n(z_200_0, 50), z_50_0);  // z^(2^250 - 1)
  // (2^250 - 1) * 2^4 + 6 = 2^254 - 10
  return mul(square_n(z_250_0, 4), mul(z4, z2));
}

// The unique representative below p, limb by limb.
Fe reduce(Fe a) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      a.v[i + 1] += a.v[i] >> 51;
      a.v[i] &= kMask51;
    }
    a.v[0] += (a.v[4] >> 51) * 19;
    a.v[4] &= kMask51;
  }
  // Now a < 2^255 + small; a >= p exactly when a + 19 reaches 2^255.
  u64 q = (a.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (a.v[i] + q) >> 51;
  a.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    a.v[i + 1] += a.v[i] >> 51;
    a.v[i] &= kMask51;
  }
  a.v[4] &= kMask51;
  return a;
}

}  // namespace

bool bytes_are_curve_point(std::span<const std::uint8_t, 32> bytes) {
  const Fe y = load(bytes);
  const Fe yy = square(y);
  // u = y^2 - 1 and v = d y^2 + 1. v is never zero (-1/d is not a square), so
  // u / v is a square exactly when u v is; the point exists when it is, or u = 0.
  Fe u = yy;
  // Subtract 1 as + (p - 1): limb 0 of p is 2^51 - 19, the others 2^51 - 1.
  u.v[0] += kMask51 - 19;
  for (int i = 1; i < 5; ++i) u.v[i] += kMask51;
  Fe v = mul(yy, kD);
  v.v[0] += 1;
  const Fe chi = reduce(pow_half_p_minus_1(mul(u, v)));
  const bool zero_high = chi.v[1] == 0 && chi.v[2] == 0 && chi.v[3] == 0 && chi.v[4] == 0;
  return zero_high && chi.v[0] <= 1;
}

}  // namespace kestrom::solana
