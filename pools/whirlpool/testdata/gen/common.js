// What the Whirlpool vector generators share: a seeded random source (splitmix64, so that every
// run writes the same file), the tick range and the program's start indexes of the tick arrays a
// swap walks.
"use strict";

const U64_MAX = (1n << 64n) - 1n;
const U128_MAX = (1n << 128n) - 1n;
const MIN_TICK = -443636;
const MAX_TICK = 443636;
const TICKS = 88;

function random(seed) {
  let state = seed;
  function next() {
    state = (state + 0x9e3779b97f4a7c15n) & U64_MAX;
    let z = state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & U64_MAX;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & U64_MAX;
    return z ^ (z >> 31n);
  }
  const below = (n) => Number(next() % BigInt(n));
  const belowBig = (n) => {
    let r = 0n;
    for (let i = 0; i < 3; ++i) r = (r << 64n) | next();
    return r % n;
  };
  const pick = (xs) => xs[below(xs.length)];
  // Log-uniform in [1, 2^maxBits - 1].
  function magnitude(maxBits) {
    const bits = 1n + BigInt(below(maxBits));
    const v = belowBig(1n << bits);
    return v === 0n ? 1n : v;
  }
  return { next, below, belowBig, pick, magnitude };
}

const floorDiv = (a, b) => Math.floor(a / b);

// The program's start indexes of the arrays a swap in the direction walks, in walking order.
function startIndexes(tick, spacing, sellsA) {
  const size = spacing * TICKS;
  const start = floorDiv(tick, size) * size;
  let cands;
  if (sellsA) cands = [start, start - size, start - 2 * size];
  else if (tick + spacing < start + size) cands = [start, start + size, start + 2 * size];
  else cands = [start + size, start + 2 * size, start + 3 * size];
  const lowest = MIN_TICK + (MAX_TICK % size) - size;
  return cands.filter((s) => (s >= MIN_TICK && s <= MAX_TICK ? s % size === 0 : s === lowest));
}

// A price inside the tick (at its lower edge one time in `edgeOneIn`) and the tick of that price.
function priceInTick(core, rnd, tick, edgeOneIn) {
  const lo = core.tickIndexToSqrtPrice(tick);
  const hi = core.tickIndexToSqrtPrice(tick + 1);
  const sqrtPrice = rnd.below(edgeOneIn) === 0 ? lo : lo + rnd.belowBig(hi - lo);
  return { tick: core.sqrtPriceToTickIndex(sqrtPrice), sqrtPrice };
}

module.exports = { U64_MAX, U128_MAX, MIN_TICK, MAX_TICK, TICKS, random, floorDiv, startIndexes,
  priceInTick };
