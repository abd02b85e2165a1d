// Seeded draws shared by the generators: xorshift32, so every run writes the same vectors.
module.exports = function draws(seed) {
  function rnd() {
    seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
    return seed / 4294967296;
  }
  const int = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1));
  const pick = (a) => a[int(0, a.length - 1)];
  return { rnd, int, pick };
};
// The largest bin id whose price stays within 2^±60 for a bin step.
module.exports.limitOf = (step) =>
  Math.min(443636, Math.floor(Math.log(2 ** 60) / Math.log(1 + step / 1e4)));
