// Generates ../sdk_feature_vectors.txt from Raydium's own raydium-sdk-v2: swaps over pools that use
// the program's newer features, each compared exactly by pools/raydium_clmm/sdk_vectors_test.cpp.
// Run: npm install && npm run gen:features
//
// Features (the first field of each line):
//   dynamic  a dynamic fee: volatility accumulated before the swap and by the swap itself, the
//            reference aged by the time since its last update (within the filter period, within
//            the decay period, beyond it), accumulators at and below their cap
//   feeon    the fee collected on token 0 only or on token 1 only (so on the output of swaps
//            toward that token), and on the input as before
//   orders   limit orders resting on ticks on both sides of the price, untouched and partly
//            filled before, on ticks with and without liquidity and in arrays holding only orders
//   mixed    all three at once
//
// Line format (all numbers decimal):
//   fswap FEATURE SPACING TICK PRICE LIQUIDITY TRADE_FEE PROTOCOL_FEE FUND_FEE FEE_ON
//         FILTER DECAY REDUCTION CONTROL MAX_VA INDEX_REFERENCE VOLATILITY_REFERENCE VA LAST_UPDATE
//         NOW ZERO_FOR_ONE EXACT_IN AMOUNT N (TICK NET GROSS ORDERS PART_FILLED)xN OUTCOME
//   OUTCOME: ok REMAINING CALCULATED FEE_TOTAL PRICE_AFTER LIQUIDITY_AFTER TICK_AFTER ORDERS
//            (ORDERS: none, part or whole: how the swap left the orders it reached)
//          | partial (the SDK ran out of tick arrays: no initialised array left that way)
//          | error MESSAGE_WITHOUT_SPACES
//   poolbytes HEX FEE_ON FILTER DECAY REDUCTION CONTROL MAX_VA INDEX_REFERENCE VOLATILITY_REFERENCE
//             VA LAST_UPDATE STATUS OPEN_TIME   a pool account encoded by the SDK's PoolInfoLayout
//   arraybytes HEX START (OFFSET ORDERS PART_FILLED)x3   a tick array encoded by TickArrayLayout
//   The dynamic-fee fields are all zero for pools without one. The swap's tick arrays are every
//   array holding an initialised tick, in the order the swap reaches them; the price limit is the
//   SDK's default (MIN + 1 or MAX − 1).
const BN = require("bn.js");
const sdk = require("@raydium-io/raydium-sdk-v2");
const { TickUtil } = sdk;
const { rnd, pick, randBits, randBelow } = require("./rng").makeRng(0x243f6a8885a308d3n, 0x13198a2e03707344n);

const MIN_TICK = -443636, MAX_TICK = 443636;
const U64_MAX = new BN(2).pow(new BN(64)).subn(1);
const ZERO = new BN(0);
const { arrayStart, arraysFor, sdkSwap } = require("./arrays");
// A fill that takes nothing while orders remain leaves the swap where it was, and the SDK's loop
// (like the program's) would come back to the same tick for ever: report it as an error instead.
const matchLimitOrder = TickUtil.matchLimitOrder.bind(TickUtil);
TickUtil.matchLimitOrder = (args) => {
  const r = matchLimitOrder(args);
  if (r.amountIn.isZero() && !args.swapAmount.isZero() && TickUtil.hasLimitOrders({ data: args.tick }))
    throw Error("no progress: the limit orders take no input");
  return r;
};
const out = ["# Raydium CLMM feature vectors from @raydium-io/raydium-sdk-v2 0.2.73-alpha; see gen/features.js for the format."];

function makePool(feature) {
  const dynamic = feature === "dynamic" || (feature === "mixed" && rnd(4) !== 0);
  const orders = feature === "orders" || (feature === "mixed" && rnd(4) !== 0);
  const s = pick([1, 1, 1, 4, 10, 60, 120, 200]);
  const lo = Math.ceil(MIN_TICK / s) * s, hi = Math.floor(MAX_TICK / s) * s;
  // Mostly near tick 0; for spacing 1 sometimes beyond the pool bitmap (the extension's range).
  let current = rnd(6) === 0 && s === 1 ? pick([1, -1]) * (30720 + rnd(20000)) : rnd(4000 * s) - 2000 * s;
  current = Math.max(lo, Math.min(hi - 1, current));
  const net = new Map(), gross = new Map(), ord = new Map(), part = new Map();
  const bump = (m, t, v) => m.set(t, (m.get(t) || ZERO).add(v));
  let liquidity = ZERO;
  const positions = orders && rnd(5) === 0 ? 0 : 1 + rnd(5);
  for (let i = 0; i < positions; ++i) {
    const width = pick([1, 2, 10, 60, 200, 3000, 40000]);
    const centre = current + (rnd(2 * width * s + 1) - width * s);
    let a = Math.floor((centre - rnd(width + 1) * s) / s) * s, b = a + (1 + rnd(width)) * s;
    a = Math.max(lo, a); b = Math.min(hi, b);
    if (a >= b) continue;
    const l = rnd(6) === 0 ? new BN(2).pow(new BN(110)).add(randBits(109)) : randBits(20 + rnd(80)).addn(1);
    bump(net, a, l); bump(net, b, l.neg()); bump(gross, a, l); bump(gross, b, l);
    if (a <= current && current < b) liquidity = liquidity.add(l);
  }
  if (orders) {
    // Orders below the price hold token 1 (bought by swaps selling token 0), orders above hold
    // token 0; some at the current tick's own lower edge, some arrays away from any liquidity.
    const base = Math.floor(current / s) * s;
    const n = 1 + rnd(6);
    for (let i = 0; i < n; ++i) {
      const below = rnd(2) === 0;
      const reach = pick([0, 0, 1, 2, 5, 30, 200]) * s;
      let t = below ? base - reach : base + s + reach;
      t = Math.max(lo, Math.min(hi, t));
      const amount = randBits(8 + rnd(40)).addn(1);
      const kind = rnd(4);
      if (kind !== 1) bump(ord, t, amount);
      if (kind !== 0) bump(part, t, randBits(8 + rnd(40)).addn(1));
    }
  }
  const ticks = new Set([...gross.keys(), ...ord.keys(), ...part.keys()]);
  const tickList = [...ticks].sort((x, y) => x - y).map((t) => ({
    tick: t, net: net.get(t) || ZERO, gross: gross.get(t) || ZERO, orders: ord.get(t) || ZERO, part: part.get(t) || ZERO,
  }));
  const p0 = TickUtil.getSqrtPriceAtTick(current), p1 = TickUtil.getSqrtPriceAtTick(current + 1);
  const price = rnd(4) === 0 ? p0 : p0.add(randBelow(p1.sub(p0)));
  const feeOn = feature === "feeon" ? pick([0, 1, 1, 2, 2]) : feature === "mixed" ? rnd(3) : 0;
  let dyn = { filterPeriod: 0, decayPeriod: 0, reductionFactor: 0, dynamicFeeControl: 0, maxVolatilityAccumulator: 0,
    tickSpacingIndexReference: 0, volatilityReference: 0, volatilityAccumulator: 0, lastUpdateTimestamp: 0 };
  let now = 1700000000 + rnd(100000000);
  if (dynamic) {
    const filter = pick([10, 30, 60]), decay = filter + pick([60, 300, 600]);
    // The SDK squares accumulator × spacing as a double: keep it exact (below 2^53).
    const maxVa = Math.min(pick([20000, 100000, 350000, 1000000]), Math.floor(90000000 / s));
    const va = rnd(3) === 0 ? maxVa : rnd(maxVa + 1);
    const last = now - pick([0, 1, filter - 1, filter, filter + 1, decay - 1, decay, decay + 1000, -5]);
    dyn = {
      filterPeriod: filter, decayPeriod: decay, reductionFactor: pick([0, 1000, 5000, 9999]),
      dynamicFeeControl: pick([1, 5000, 50000, 100000, 4000000]), maxVolatilityAccumulator: maxVa,
      tickSpacingIndexReference: Math.floor(current / s) + rnd(21) - 10, volatilityReference: rnd(va + 1),
      volatilityAccumulator: va, lastUpdateTimestamp: last,
    };
  }
  return {
    s, current, price, liquidity, tickList, feeOn, dyn, now,
    tradeFee: pick([0, 100, 500, 2500, 10000, 100000, 999999]),
    protocolFee: pick([0, 0, 120000, 200000]),
    fundFee: pick([0, 0, 40000]),
  };
}

function swapLine(feature, pool, zeroForOne, exactIn, amount) {
  const arrays = arraysFor(pool);
  const d = pool.dyn;
  const poolInfo = {
    sqrtPriceX64: pool.price, liquidity: pool.liquidity, tickCurrent: pool.current, tickSpacing: pool.s,
    feeGrowthGlobalX64A: ZERO, feeGrowthGlobalX64B: ZERO, feeOn: pool.feeOn,
    dynamicFeeInfo: { ...d, lastUpdateTimestamp: new BN(d.lastUpdateTimestamp) },  // the SDK updates it in place
  };
  const head = [`fswap ${feature} ${pool.s} ${pool.current} ${pool.price} ${pool.liquidity} ${pool.tradeFee} ${pool.protocolFee} ${pool.fundFee} ${pool.feeOn}`,
    `${d.filterPeriod} ${d.decayPeriod} ${d.reductionFactor} ${d.dynamicFeeControl} ${d.maxVolatilityAccumulator} ${d.tickSpacingIndexReference}`,
    `${d.volatilityReference} ${d.volatilityAccumulator} ${d.lastUpdateTimestamp} ${pool.now}`,
    `${zeroForOne ? 1 : 0} ${exactIn ? 1 : 0} ${amount} ${pool.tickList.length}`,
    ...pool.tickList.map((t) => `${t.tick} ${t.net} ${t.gross} ${t.orders} ${t.part}`)].join(" ");
  let outcome;
  try {
    const r = sdkSwap({ pool, poolInfo, arrays, zeroForOne, exactIn, amount, blockTimestamp: pool.now });
    // How the orders the swap reached were left: the SDK fills them in the arrays in place.
    let orders = "none";
    for (const t of pool.tickList) {
      const before = t.orders.add(t.part);
      if (before.isZero()) continue;
      const rec = arrays.get(arrayStart(t.tick, pool.s)).ticks[(t.tick - arrayStart(t.tick, pool.s)) / pool.s];
      const after = rec.ordersAmount.add(rec.partFilledOrdersRemaining);
      if (after.isZero()) { if (orders === "none") orders = "whole"; } else if (after.lt(before)) orders = "part";
    }
    outcome = r.allTrade
      ? `ok ${r.amountSpecifiedRemaining} ${r.amountCalculated} ${r.feeAmount} ${r.sqrtPriceX64} ${r.liquidity} ${r.tickCurrent} ${orders}`
      : "partial";
  } catch (e) {
    outcome = `error ${String(e.message).replace(/\s+/g, "_")}`;
  }
  return `${head} ${outcome}`;
}

for (const [feature, pools] of [["dynamic", 160], ["feeon", 160], ["orders", 560], ["mixed", 150]]) {
  for (let i = 0; i < pools; ++i) {
    const pool = makePool(feature);
    for (let k = 0; k < 2; ++k) {
      const zeroForOne = rnd(2) === 1, exactIn = rnd(3) !== 0;
      // Amounts of every size; for orders mostly near the size of the orders reached.
      const amount = randBits(pool.tickList.some((t) => !t.orders.isZero() || !t.part.isZero()) && rnd(3) !== 0
        ? 12 + rnd(44) : 1 + rnd(64)).addn(1);
      out.push(swapLine(feature, pool, zeroForOne, exactIn, amount.gt(U64_MAX) ? U64_MAX : amount));
    }
  }
}
// Account bytes as the SDK's own layouts encode them, for the decoders' offsets.
const u64 = () => randBits(64);
for (let i = 0; i < 4; ++i) {
  const pool = sdk.PoolInfoLayout.decode(Buffer.alloc(sdk.PoolInfoLayout.span));
  const d = pool.dynamicFeeInfo;
  Object.assign(d, { filterPeriod: rnd(65536), decayPeriod: rnd(65536), reductionFactor: rnd(65536),
    dynamicFeeControl: rnd(2 ** 32), maxVolatilityAccumulator: rnd(2 ** 32), tickSpacingIndexReference: rnd(2 ** 32) - 2 ** 31,
    volatilityReference: rnd(2 ** 32), volatilityAccumulator: rnd(2 ** 32), lastUpdateTimestamp: u64() });
  Object.assign(pool, { feeOn: rnd(3), status: rnd(256), startTime: u64(), tickSpacing: 1 + rnd(200), tickCurrent: rnd(800000) - 400000 });
  const buf = Buffer.alloc(sdk.PoolInfoLayout.span);
  sdk.PoolInfoLayout.encode(pool, buf);
  out.push(`poolbytes ${buf.toString("hex")} ${pool.feeOn} ${d.filterPeriod} ${d.decayPeriod} ${d.reductionFactor} ${d.dynamicFeeControl} ` +
    `${d.maxVolatilityAccumulator} ${d.tickSpacingIndexReference} ${d.volatilityReference} ${d.volatilityAccumulator} ${d.lastUpdateTimestamp} ${pool.status} ${pool.startTime}`);

  const array = sdk.TickArrayLayout.decode(Buffer.alloc(sdk.TickArrayLayout.span));
  array.startTickIndex = (rnd(200) - 100) * 60;
  const picked = [];
  for (let k = 0; k < 3; ++k) {
    const at = rnd(60), rec = array.ticks[at];
    rec.ordersAmount = u64(); rec.partFilledOrdersRemaining = u64(); rec.liquidityGross = randBits(128); rec.liquidityNet = randBits(126);
    picked.push(`${at} ${rec.ordersAmount} ${rec.partFilledOrdersRemaining}`);
  }
  const abuf = Buffer.alloc(sdk.TickArrayLayout.span);
  sdk.TickArrayLayout.encode(array, abuf);
  out.push(`arraybytes ${abuf.toString("hex")} ${array.startTickIndex} ${picked.join(" ")}`);
}
process.stdout.write(out.join("\n") + "\n");
