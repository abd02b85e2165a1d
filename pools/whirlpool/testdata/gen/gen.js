// Writes Whirlpool vectors computed with Orca's own @orca-so/whirlpools-core: the tick-math
// multipliers (exact floors, from big-integer arithmetic), tick <-> square-root price
// conversions, and swap quotes by input and by output over up to three tick arrays, with the
// oracle for adaptive-fee pools and Token-2022 transfer fees on either mint.
//
// Line formats (space-separated; integers in decimal):
//   multiplier P|N <bit> <value>          P: floor(2^96 sqrt(1.0001)^(2^bit)), N: floor(2^64 / ...)
//   tick <tick> <sqrt_price>              tickIndexToSqrtPrice
//   price <sqrt_price> <tick>             sqrtPriceToTickIndex
//   swap <exact_in> <sells_a> <amount> <tick_spacing> <fee_tier> <fee_rate> <protocol_fee_rate>
//        <liquidity> <sqrt_price> <current_tick> <timestamp> <oracle> <fee_a> <fee_b> <arrays>
//        = <in> <out> <trade_fee>         or  = error <message words>
//     oracle: "-" or hold,decay,reduction,weight,ceiling,group,large,ref_set_at,large_swap_at,
//             base_volatility,base_tick_group,current_volatility,trading_opens_at
//     fee_a, fee_b: "-" or bps,max (one transfer-fee schedule)
//     arrays: start indexes in walking order separated by "/", each "start" or
//             "start:offset=net,offset=net" (the initialised ticks; the others are zero)
// Run: npm install && npm run gen
"use strict";

const core = require("@orca-so/whirlpools-core");

const { U64_MAX, U128_MAX, MIN_TICK, MAX_TICK, TICKS, random, floorDiv, startIndexes,
  priceInTick } = require("./common");

const rnd = random(0x0dca_57a1_9f00_d06n);
const { below, belowBig, pick, magnitude } = rnd;

const lines = [];

// --- the 38 multipliers, exactly ------------------------------------------------------------
function isqrt(n) {
  if (n < 2n) return n;
  let x = 1n << BigInt((n.toString(2).length + 1) >> 1);
  for (;;) {
    const y = (x + n / x) >> 1n;
    if (y >= x) return x;
    x = y;
  }
}
for (let bit = 0; bit <= 18; ++bit) {
  let p, n;
  if (bit === 0) {
    // sqrt(10001/10000): floor(2^96 sqrt(10001/10000)) = floor(sqrt(2^192 10001 / 10000)) is
    // exact when computed as isqrt of the floor (the floor of a square root of a floor).
    p = isqrt((1n << 192n) * 10001n / 10000n);
    n = isqrt((1n << 128n) * 10000n / 10001n);
  } else {
    const k = 1n << BigInt(bit - 1);  // sqrt(1.0001)^(2^bit) = 1.0001^k
    const num = 10001n ** k;
    const den = 10000n ** k;
    p = ((1n << 96n) * num) / den;
    n = ((1n << 64n) * den) / num;
  }
  lines.push(`multiplier P ${bit} ${p}`);
  lines.push(`multiplier N ${bit} ${n}`);
}

// --- tick math --------------------------------------------------------------------------------
const ticks = new Set([0, 1, -1, MIN_TICK, MAX_TICK, MIN_TICK + 1, MAX_TICK - 1]);
for (let bit = 0; bit <= 18; ++bit) {
  ticks.add(1 << bit);
  ticks.add(-(1 << bit));
  ticks.add((1 << bit) - 1);
  ticks.add(-((1 << bit) - 1));
}
while (ticks.size < 1200) ticks.add(below(MAX_TICK - MIN_TICK + 1) + MIN_TICK);
for (const t of [...ticks].sort((a, b) => a - b)) {
  lines.push(`tick ${t} ${core.tickIndexToSqrtPrice(t)}`);
}
const MIN_SQRT_PRICE = core.tickIndexToSqrtPrice(MIN_TICK);
const MAX_SQRT_PRICE = core.tickIndexToSqrtPrice(MAX_TICK);
const prices = [MIN_SQRT_PRICE, MAX_SQRT_PRICE, MAX_SQRT_PRICE - 1n, MIN_SQRT_PRICE + 1n, 1n << 64n];
while (prices.length < 1200) {
  const t = below(MAX_TICK - MIN_TICK) + MIN_TICK;
  const lo = core.tickIndexToSqrtPrice(t);
  const hi = core.tickIndexToSqrtPrice(t + 1);
  prices.push(pick([lo, hi - 1n, lo + belowBig(hi - lo), lo - 1n, lo + 1n]));
}
for (const p of prices) {
  if (p < MIN_SQRT_PRICE || p > MAX_SQRT_PRICE) continue;
  lines.push(`price ${p} ${core.sqrtPriceToTickIndex(p)}`);
}

// --- swaps ------------------------------------------------------------------------------------
function pool() {
  const spacing = pick([1, 1, 2, 4, 8, 16, 64, 64, 96, 128, 256, 32896]);
  const size = spacing * TICKS;
  // Current tick: anywhere, near either end, or on an array edge.
  let tick;
  switch (below(6)) {
    case 0: tick = MIN_TICK + below(3 * size); break;
    case 1: tick = MAX_TICK - below(3 * size); break;
    case 2: tick = floorDiv(below(2 * MAX_TICK) - MAX_TICK, size) * size - pick([0, 1, spacing]); break;
    default: tick = below(40000) - 20000;
  }
  tick = Math.max(MIN_TICK, Math.min(MAX_TICK - 1, tick));
  return { spacing, ...priceInTick(core, rnd, tick, 3) };
}

// Positions on the grid of the covered ticks: consistent net liquidity at their ends and the
// pool liquidity of the ranges that hold the current tick.
function arraysAndLiquidity(p, starts, missing) {
  const { spacing } = p;
  const nets = new Map();
  const big = below(4) === 0;
  let liquidity = 0n;
  const lowest = Math.min(...starts);
  const span = (Math.max(...starts) - lowest) / spacing + TICKS;
  const count = below(12);
  const gridTick = (i) => lowest + i * spacing;
  for (let i = 0; i < count; ++i) {
    let a = gridTick(below(span));
    let b = gridTick(below(span));
    if (a === b) continue;
    if (a > b) [a, b] = [b, a];
    if (a < MIN_TICK || b > MAX_TICK) continue;
    const inMissing = (t) => starts.some((s) => missing.has(s) && s <= t && t < s + spacing * TICKS);
    if (inMissing(a) || inMissing(b)) continue;
    const l = big ? magnitude(126) : magnitude(pick([20, 40, 64, 80]));
    nets.set(a, (nets.get(a) ?? 0n) + l);
    nets.set(b, (nets.get(b) ?? 0n) - l);
    if (a <= p.tick && p.tick < b) liquidity += l;
  }
  // Ranges that reach outside the arrays on one side.
  if (below(2) === 0) liquidity += big ? magnitude(126) : magnitude(64);
  // Initialised ticks whose net liquidity is zero.
  for (let i = below(3); i > 0; --i) {
    const t = gridTick(below(span));
    if (!nets.has(t) && t >= MIN_TICK && t <= MAX_TICK && !starts.some((s) => missing.has(s) && s <= t && t < s + spacing * TICKS)) nets.set(t, 0n);
  }
  if (liquidity > U128_MAX) return null;
  const arrays = starts.map((start) => {
    const ticks = [];
    for (let i = 0; i < TICKS; ++i) {
      const net = nets.get(start + i * spacing);
      ticks.push({
        initialized: net !== undefined,
        liquidityNet: net ?? 0n,
        liquidityGross: 0n,
        feeGrowthOutsideA: 0n,
        feeGrowthOutsideB: 0n,
        rewardGrowthsOutside: [0n, 0n, 0n],
      });
    }
    // Some arrays do not exist: all ticks empty.
    return { startTickIndex: start, ticks };
  });
  return { arrays, liquidity };
}

function oracleFor(p, timestamp) {
  const groups = [1, 2, 4, 8, 16, 32, 64].filter((g) => p.spacing % g === 0 && g <= p.spacing);
  const group = pick(groups);
  const hold = 1 + below(60);
  const decay = hold + 1 + below(600);
  const ceiling = pick([0, 10000, 88000, 350000, Math.floor(0xffffffff / group) - below(3)]);
  const baseVolatility = ceiling === 0 ? 0 : below(ceiling + 1);
  const currentVolatility = ceiling === 0 ? 0 : below(ceiling + 1);
  const tickGroup = floorDiv(p.tick, group) + below(21) - 10;
  const age = () => BigInt(pick([0, 1, hold - 1, hold, decay - 1, decay, 3600, 3601, below(5000)]));
  let refSetAt = timestamp - age();
  let largeAt = timestamp - age();
  if (below(12) === 0) refSetAt = timestamp + 1n;  // a clock behind the oracle
  if (refSetAt < 0n) refSetAt = 0n;
  if (largeAt < 0n) largeAt = 0n;
  return {
    tradeEnableTimestamp: pick([0n, timestamp - 10n]),
    adaptiveFeeConstants: {
      filterPeriod: hold,
      decayPeriod: decay,
      reductionFactor: pick([0, 1, 5000, 9999, below(10000)]),
      adaptiveFeeControlFactor: pick([0, 1, 4000, 99999, below(100000)]),
      maxVolatilityAccumulator: ceiling,
      tickGroupSize: group,
      majorSwapThresholdTicks: group * (1 + below(4)),
    },
    adaptiveFeeVariables: {
      lastReferenceUpdateTimestamp: refSetAt,
      lastMajorSwapTimestamp: largeAt,
      volatilityReference: baseVolatility,
      tickGroupIndexReference: tickGroup,
      volatilityAccumulator: currentVolatility,
    },
  };
}
const oracleText = (o) => {
  if (o === null) return "-";
  const c = o.adaptiveFeeConstants;
  const v = o.adaptiveFeeVariables;
  return [c.filterPeriod, c.decayPeriod, c.reductionFactor, c.adaptiveFeeControlFactor,
    c.maxVolatilityAccumulator, c.tickGroupSize, c.majorSwapThresholdTicks,
    v.lastReferenceUpdateTimestamp, v.lastMajorSwapTimestamp, v.volatilityReference,
    v.tickGroupIndexReference, v.volatilityAccumulator, o.tradeEnableTimestamp].join(",");
};

function transferFee() {
  if (below(4) !== 0) return null;
  return { feeBps: pick([0, 1, 50, 100, 2500, 10000, below(10001)]), maxFee: pick([0n, 1n, 1000n, magnitude(64), U64_MAX]) };
}
const feeText = (f) => (f === null ? "-" : `${f.feeBps},${f.maxFee}`);

const arraysText = (arrays) =>
  arrays.map((a) => {
    const init = a.ticks.map((t, i) => (t.initialized ? `${i}=${t.liquidityNet}` : null)).filter((x) => x !== null);
    return init.length === 0 ? `${a.startTickIndex}` : `${a.startTickIndex}:${init.join(",")}`;
  }).join("/");

let swaps = 0;
while (swaps < 1500) {
  const p = pool();
  const sellsA = below(2) === 0;
  const exactIn = below(3) !== 0;
  const starts = startIndexes(p.tick, p.spacing, sellsA);
  if (starts.length === 0) continue;
  // An array that does not exist on chain has no initialised ticks: no position ends there.
  const missing = new Set(starts.filter(() => below(6) === 0));
  const built = arraysAndLiquidity(p, starts, missing);
  if (built === null) continue;
  const adaptive = below(3) === 0;
  const timestamp = BigInt(1_700_000_000 + below(100_000_000));
  const feeTier = adaptive ? (p.spacing === 1024 ? 1025 : 1024 + below(30000)) : p.spacing;
  if (adaptive && feeTier === p.spacing) continue;
  const oracle = adaptive ? oracleFor(p, timestamp) : null;
  const feeRate = pick([0, 1, 100, 300, 3000, 10000, 65535, below(65536)]);
  const protocolFeeRate = pick([0, 300, 1300, 2500, 10000, below(10001)]);
  const whirlpool = {
    feeTierIndexSeed: new Uint8Array([feeTier & 0xff, feeTier >> 8]),
    tickSpacing: p.spacing,
    feeRate,
    protocolFeeRate,
    liquidity: built.liquidity,
    sqrtPrice: p.sqrtPrice,
    tickCurrentIndex: p.tick,
    feeGrowthGlobalA: 0n,
    feeGrowthGlobalB: 0n,
    rewardLastUpdatedTimestamp: 0n,
    rewardInfos: [
      { emissionsPerSecondX64: 0n, growthGlobalX64: 0n },
      { emissionsPerSecondX64: 0n, growthGlobalX64: 0n },
      { emissionsPerSecondX64: 0n, growthGlobalX64: 0n },
    ],
  };
  const feeA = transferFee();
  const feeB = transferFee();
  const amount = pick([1n, 10n, 1000n, magnitude(64), magnitude(32), U64_MAX, magnitude(48)]);

  let result;
  try {
    if (exactIn) {
      const q = core.swapQuoteByInputToken(amount, sellsA, 0, whirlpool, oracle, built.arrays, timestamp, feeA, feeB);
      result = `${q.tokenIn} ${q.tokenEstOut} ${q.tradeFee}`;
    } else {
      // The output token is A exactly when B goes in.
      const q = core.swapQuoteByOutputToken(amount, !sellsA, 0, whirlpool, oracle, built.arrays, timestamp, feeA, feeB);
      result = `${q.tokenEstIn} ${q.tokenOut} ${q.tradeFee}`;
    }
  } catch (e) {
    result = `error ${String(e)}`;
  }
  lines.push(["swap", exactIn ? 1 : 0, sellsA ? 1 : 0, amount, p.spacing, feeTier, feeRate, protocolFeeRate,
    built.liquidity, p.sqrtPrice, p.tick, timestamp, oracleText(oracle), feeText(feeA), feeText(feeB),
    arraysText(built.arrays), "=", result].join(" "));
  ++swaps;
}

console.log("# Whirlpool vectors from @orca-so/whirlpools-core 3.1.0; see gen/gen.js for the format.");
for (const line of lines) console.log(line);
