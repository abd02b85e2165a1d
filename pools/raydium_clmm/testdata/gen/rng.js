// Seeded xorshift128+ and the random helpers the vector generators share: a fixed seed makes
// each generated file reproducible.
const BN = require("bn.js");

function makeRng(seed0 = 0x9e3779b97f4a7c15n, seed1 = 0xbf58476d1ce4e5b9n) {
  let s0 = seed0, s1 = seed1;
  const M64 = (1n << 64n) - 1n;
  function next64() {
    let x = s0, y = s1;
    s0 = y; x ^= (x << 23n) & M64; s1 = x ^ y ^ (x >> 17n) ^ (y >> 26n);
    return (s1 + y) & M64;
  }
  const rnd = (n) => Number(next64() % BigInt(n));
  const pick = (a) => a[rnd(a.length)];
  function randBits(bits) {  // uniform below 2^bits
    let v = 0n;
    for (let i = 0; i < bits; i += 64) v = (v << 64n) | next64();
    return new BN((v & ((1n << BigInt(bits)) - 1n)).toString());
  }
  const randBelow = (bn) => bn.isZero() ? new BN(0) : randBits(bn.bitLength() + 8).mod(bn);
  return { next64, rnd, pick, randBits, randBelow };
}

module.exports = { makeRng };
