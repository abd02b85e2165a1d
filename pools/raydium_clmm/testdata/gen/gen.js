// Generates ../sdk_vectors.txt from Raydium's own raydium-sdk-v2 (its CLMM tick and price math
// and its swap simulation over tick arrays). Run: npm install && npm run gen
//
// Line formats (all numbers decimal):
//   tick T PRICE                      TickUtil.getSqrtPriceAtTick
//   price P T                         TickUtil.getTickAtSqrtPrice
//   next0 P L AMOUNT ADD RESULT|ERR   SqrtPriceMath.getNextSqrtPriceFromAmountARoundingUp
//   next1 P L AMOUNT ADD RESULT|ERR   SqrtPriceMath.getNextSqrtPriceFromAmountBRoundingDown
//   delta0 A B L UP RESULT|MAX|ERR    LiquidityMathUtil.getDeltaAmountAUnsigned (MAX: above u64)
//   delta1 A B L UP RESULT|MAX|ERR    LiquidityMathUtil.getDeltaAmountBUnsigned
//   address POOL START ADDRESS        getPdaTickArrayAddress
//   extension POOL ADDRESS            getPdaExBitmapAccount
//   swap SPACING TICK PRICE LIQUIDITY TRADE_FEE PROTOCOL_FEE FUND_FEE ZERO_FOR_ONE EXACT_IN AMOUNT
//        N (TICK NET GROSS)xN OUTCOME
//     OUTCOME: ok REMAINING CALCULATED FEE_TOTAL PRICE_AFTER LIQUIDITY_AFTER TICK_AFTER
//            | partial (the SDK ran out of tick arrays: no initialised array left that way)
//            | error MESSAGE_WITHOUT_SPACES
//   The swap's tick arrays are every array holding an initialised tick, handed over in the order
//   the swap reaches them; the price limit is the SDK's default (MIN + 1 or MAX − 1).
const BN = require("bn.js");
const { PublicKey } = require("@solana/web3.js");
const sdk = require("@raydium-io/raydium-sdk-v2");
const { TickUtil, SqrtPriceMath, LiquidityMathUtil } = sdk;

const MIN_TICK = -443636, MAX_TICK = 443636;
const MIN_SQRT = new BN("4295048016"), MAX_SQRT = new BN("79226673521066979257578248091");
const U64_MAX = new BN(2).pow(new BN(64)).subn(1);
const out = [];
out.push("# Raydium CLMM vectors from @raydium-io/raydium-sdk-v2 0.2.73-alpha; see gen/gen.js for the format.");

// A fixed seed: the file is reproducible.
const { rnd, pick, randBits, randBelow } = require("./rng").makeRng();
const tryStr = (f) => { try { return f().toString(); } catch (e) { return e.message === "MaxTokenOverflow" ? "MAX" : "ERR"; } };

// --- tick and price math ------------------------------------------------------------------------
const ticks = [0, 1, -1, MIN_TICK, MAX_TICK, MIN_TICK + 1, MAX_TICK - 1];
for (let i = 0; i < 19; ++i) ticks.push(1 << i, -(1 << i), (1 << i) - 1, -((1 << i) - 1));
for (let i = 0; i < 1500; ++i) ticks.push(rnd(MAX_TICK * 2 + 1) - MAX_TICK);
for (const t of ticks) if (t >= MIN_TICK && t <= MAX_TICK) out.push(`tick ${t} ${TickUtil.getSqrtPriceAtTick(t)}`);
const span = MAX_SQRT.sub(MIN_SQRT);
for (let i = 0; i < 1500; ++i) {
  // Half uniform over the price range, half uniform over the tick range (near tick prices).
  let p;
  if (i % 2 === 0) p = MIN_SQRT.add(randBelow(span));
  else {
    const t = rnd(MAX_TICK * 2) - MAX_TICK;
    p = TickUtil.getSqrtPriceAtTick(t).add(new BN(rnd(3))).subn(1);
    if (p.lt(MIN_SQRT)) p = MIN_SQRT.clone();
  }
  out.push(`price ${p} ${TickUtil.getTickAtSqrtPrice(p)}`);
}

// --- next prices and delta amounts ---------------------------------------------------------------
const randPrice = () => TickUtil.getSqrtPriceAtTick(rnd(MAX_TICK * 2) - MAX_TICK).add(randBits(rnd(40)));
const randLiquidity = () => randBits(1 + rnd(127)).addn(1);
const randAmount = () => randBits(1 + rnd(64));
for (let i = 0; i < 800; ++i) {
  const p = randPrice(), l = randLiquidity(), a = randAmount(), add = rnd(2) === 1;
  out.push(`next0 ${p} ${l} ${a} ${add ? 1 : 0} ${tryStr(() => SqrtPriceMath.getNextSqrtPriceFromAmountARoundingUp(p, l, a, add))}`);
  out.push(`next1 ${p} ${l} ${a} ${add ? 1 : 0} ${tryStr(() => SqrtPriceMath.getNextSqrtPriceFromAmountBRoundingDown(p, l, a, add))}`);
}
for (let i = 0; i < 800; ++i) {
  const a = randPrice(), b = rnd(4) === 0 ? a.clone() : randPrice(), l = randLiquidity(), up = rnd(2) === 1;
  out.push(`delta0 ${a} ${b} ${l} ${up ? 1 : 0} ${tryStr(() => LiquidityMathUtil.getDeltaAmountAUnsigned(a, b, l, up))}`);
  out.push(`delta1 ${a} ${b} ${l} ${up ? 1 : 0} ${tryStr(() => LiquidityMathUtil.getDeltaAmountBUnsigned(a, b, l, up))}`);
}

// --- addresses -------------------------------------------------------------------------------
{
  const pid = new PublicKey("CAMMCzo5YL8w4VFF8KVHrK22GGUsp5VTaW7grrKgrWqK");
  const pool = new PublicKey("2QdhepnKRTLjjSqPL1PtKNwqrUkoLee5Gqs8bvZhRdMv");
  for (const st of [0, -60, 60, -443640, 443580, -1200, 30720, -30720])
    out.push(`address ${pool} ${st} ${sdk.getPdaTickArrayAddress(pid, pool, st).publicKey}`);
  out.push(`extension ${pool} ${sdk.getPdaExBitmapAccount(pid, pool).publicKey}`);
}

// --- swaps ----------------------------------------------------------------------------------------
const ZERO = new BN(0);
const { arrayStart, arraysFor, sdkSwap } = require("./arrays");
const emptyDynamicFee = {
  filterPeriod: 0, decayPeriod: 0, reductionFactor: 0, dynamicFeeControl: 0,
  maxVolatilityAccumulator: 0, tickSpacingIndexReference: 0, volatilityReference: 0,
  volatilityAccumulator: 0, lastUpdateTimestamp: ZERO,
};

function makePool() {
  const s = pick([1, 1, 1, 10, 60, 60, 120, 200]);
  const lo = Math.ceil(MIN_TICK / s) * s, hi = Math.floor(MAX_TICK / s) * s;
  const where = rnd(6);
  let current;
  if (where === 0) current = lo + rnd(400 * s);        // near the bottom
  else if (where === 1) current = hi - 1 - rnd(400 * s); // near the top
  else if (where === 2) current = rnd(MAX_TICK * 2) - MAX_TICK;
  else current = rnd(8000 * s) - 4000 * s;
  current = Math.max(lo, Math.min(hi - 1, current));
  // Positions: ranges on the spacing grid, some narrow, some across several arrays or the range.
  const n = 1 + rnd(6);
  const big = rnd(5) === 0;  // liquidity near the top of the range
  const net = new Map(), gross = new Map();
  const bump = (m, t, v) => m.set(t, (m.get(t) || ZERO).add(v));
  let liquidity = ZERO;
  for (let i = 0; i < n; ++i) {
    const width = pick([1, 2, 10, 60, 200, 3000, 40000, 1000000]);
    const centre = rnd(3) === 0 ? rnd(MAX_TICK * 2) - MAX_TICK : current + (rnd(2 * width * s + 1) - width * s);
    let a = Math.floor((centre - rnd(width + 1) * s) / s) * s, b = a + (1 + rnd(width)) * s;
    a = Math.max(lo, a); b = Math.min(hi, b);
    if (a >= b) continue;
    // Up to six positions: their sums stay below 2^127, the most a tick's signed change holds.
    const l = big ? new BN(2).pow(new BN(123)).add(randBits(122)) : randBits(20 + rnd(100)).addn(1);
    bump(net, a, l); bump(net, b, l.neg()); bump(gross, a, l); bump(gross, b, l);
    if (a <= current && current < b) liquidity = liquidity.add(l);
  }
  const tickList = [...gross.keys()].sort((x, y) => x - y).map((t) => ({ tick: t, net: net.get(t), gross: gross.get(t) }));
  // The price: the current tick's own price or a point inside its interval.
  const p0 = TickUtil.getSqrtPriceAtTick(current), p1 = TickUtil.getSqrtPriceAtTick(current + 1);
  const price = rnd(4) === 0 ? p0 : p0.add(randBelow(p1.sub(p0)));
  return {
    s, current, price, liquidity, tickList,
    tradeFee: pick([0, 1, 100, 500, 2500, 10000, 100000, 999999]),
    protocolFee: pick([0, 0, 120000, 200000, 330000]),
    fundFee: pick([0, 0, 40000, 100000]),
  };
}

function swapLine(pool, zeroForOne, exactIn, amount) {
  const arrays = arraysFor(pool);
  const poolInfo = {
    sqrtPriceX64: pool.price, liquidity: pool.liquidity, tickCurrent: pool.current, tickSpacing: pool.s,
    feeGrowthGlobalX64A: ZERO, feeGrowthGlobalX64B: ZERO, feeOn: 0, dynamicFeeInfo: emptyDynamicFee,
  };
  const head = [`swap ${pool.s} ${pool.current} ${pool.price} ${pool.liquidity} ${pool.tradeFee} ${pool.protocolFee} ${pool.fundFee}`,
    `${zeroForOne ? 1 : 0} ${exactIn ? 1 : 0} ${amount} ${pool.tickList.length}`,
    ...pool.tickList.map((t) => `${t.tick} ${t.net} ${t.gross}`)].join(" ");
  let outcome;
  try {
    const r = sdkSwap({ pool, poolInfo, arrays, zeroForOne, exactIn, amount, blockTimestamp: 0 });
    outcome = r.allTrade || !r.amountSpecifiedRemaining.isZero() === false
      ? `ok ${r.amountSpecifiedRemaining} ${r.amountCalculated} ${r.feeAmount} ${r.sqrtPriceX64} ${r.liquidity} ${r.tickCurrent}`
      : "partial";
    if (!r.allTrade) outcome = "partial";
  } catch (e) {
    outcome = `error ${String(e.message).replace(/\s+/g, "_")}`;
  }
  return `${head} ${outcome}`;
}

for (let i = 0; i < 700; ++i) {
  const pool = makePool();
  for (let k = 0; k < 2; ++k) {
    const zeroForOne = rnd(2) === 1, exactIn = rnd(3) !== 0;
    const amount = randBits(1 + rnd(64)).addn(1);
    out.push(swapLine(pool, zeroForOne, exactIn, amount.gt(U64_MAX) ? U64_MAX : amount));
  }
}
process.stdout.write(out.join("\n") + "\n");
