// Exact-in swap quotes of random Dynamic Bonding Curve pools from Meteora's own SDK, written as
// one line per quote for sdk_vectors_test.cpp. Run: npm install && node gen.cjs > ../sdk_vectors.txt
//
// Line: swap <base_fee_mode> <cliff> <first> <second> <third> <dynamic 0|1> <variable_fee_control>
//   <bin_step> <volatility_accumulator> <collect_fee_mode> <activation_point> <current_point>
//   <pool_sqrt_price> <points> (<sqrt_price> <liquidity>)... <base_for_quote 0|1> <amount>
//   then "ok" <output> <actual_input> <next_sqrt_price> <trading> <protocol> <referral>,
//   or "refused" when the SDK throws.
// The SDK takes 20 % of the trading fee for the protocol and 20 % of that for a referrer; the
// configs carry the same percentages. Configs are valid ones (the SDK and the chain part ways
// only on configs that validation refuses, such as a schedule whose fee reaches 0). Buys stop at the last point (the SDK's migration price)
// and sells have no floor (start price 0), as on chain.

const BN = require("bn.js");
const { swapQuote } = require("@meteora-ag/dynamic-bonding-curve-sdk");

let seed = 0x5eed1234;
function rand() {
  // xorshift32
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 4294967296;
}
function randInt(lo, hi) { return lo + Math.floor(rand() * (hi - lo + 1)); }
function randBits(bits) {
  let v = new BN(0);
  for (let i = 0; i < bits; i += 16) v = v.shln(16).addn(randInt(0, 65535));
  return v.maskn(bits);
}
function logUniform(maxBn) {
  const bits = randInt(1, Math.max(1, maxBn.bitLength()));
  const v = randBits(bits);
  return BN.min(v.isZero() ? new BN(1) : v, maxBn);
}
const Q64 = new BN(1).shln(64);
const U64_MAX = new BN(1).shln(64).subn(1);

function baseFee(collectFeeMode) {
  const mode = collectFeeMode === 1 ? randInt(0, 1) : randInt(0, 2);
  if (mode === 2) {
    const cliff = randInt(100000, 500000000);
    const bps = randInt(1, 2000);
    const reference = logUniform(new BN("100000000000"));
    return { mode, cliff: new BN(cliff), first: bps, second: new BN(randInt(1, 3000)), third: reference };
  }
  let periods = randInt(0, 200);
  const cliff = randInt(1000000, 990000000);
  let reduction;
  if (periods === 0) reduction = 0;
  else if (mode === 0) reduction = randInt(1, Math.floor((cliff - 100000) / periods));
  else {
    // A valid schedule keeps its last fee at 0.01 % or more.
    reduction = randInt(1, 3000);
    while (periods > 0 && cliff * Math.pow(1 - reduction / 10000, periods) < 200000) periods--;
    if (periods === 0) reduction = 0;
  }
  const frequency = periods === 0 ? 0 : randInt(1, 600);
  return { mode, cliff: new BN(cliff), first: periods, second: new BN(frequency), third: new BN(reduction) };
}

function curve() {
  const n = randInt(1, 6);
  let price = randBits(randInt(58, 72)).add(Q64.shrn(8));
  const start = price;
  const points = [];
  for (let i = 0; i < n; i++) {
    price = price.add(price.muln(randInt(1, 300)).divn(100));
    const liquidity = randBits(randInt(70, 120)).addn(1);
    points.push({ sqrtPrice: price, liquidity });
  }
  return { start, points };
}

function sdkConfig(fee, dyn, collectFeeMode, points) {
  const curvePoints = points.slice();
  while (curvePoints.length < 20) curvePoints.push({ sqrtPrice: new BN(0), liquidity: new BN(0) });
  return {
    poolFees: {
      baseFee: { cliffFeeNumerator: fee.cliff, firstFactor: fee.first, secondFactor: fee.second,
                 thirdFactor: fee.third, baseFeeMode: fee.mode },
      dynamicFee: { initialized: dyn.enabled ? 1 : 0, binStep: dyn.binStep,
                    variableFeeControl: dyn.variableFeeControl, maxVolatilityAccumulator: 0,
                    filterPeriod: 0, decayPeriod: 0, reductionFactor: 0 },
      protocolFeePercent: 20,
      referralFeePercent: 20,
    },
    collectFeeMode,
    migrationQuoteThreshold: U64_MAX,
    migrationSqrtPrice: points[points.length - 1].sqrtPrice,
    sqrtStartPrice: new BN(0),
    curve: curvePoints,
  };
}

const lines = [];
for (let k = 0; k < 1500; k++) {
  const collectFeeMode = randInt(0, 1);
  const fee = baseFee(collectFeeMode);
  const dyn = { enabled: rand() < 0.4, binStep: randInt(1, 400),
                variableFeeControl: randInt(0, 2000000), volatility: logUniform(new BN(2000000)) };
  const { start, points } = curve();
  // The pool's price: anywhere from below the curve's first point to its last.
  const last = points[points.length - 1].sqrtPrice;
  const span = last.sub(start);
  let sqrtPrice = start.add(span.mul(new BN(randInt(0, 1000))).divn(1000));
  if (rand() < 0.15 && points.length > 1) sqrtPrice = points[randInt(0, points.length - 2)].sqrtPrice;
  if (sqrtPrice.gte(last)) sqrtPrice = last.subn(1);
  const activation = new BN(randInt(0, 1000000));
  const window = fee.mode === 2 ? fee.second.toNumber() : 600 * (fee.first + 1);
  const current = activation.addn(randInt(0, Math.floor(window * 1.5)));
  const config = sdkConfig(fee, dyn, collectFeeMode, points);
  const pool = { poolState: { quoteReserve: new BN(0), sqrtPrice, activationPoint: activation,
                              volatilityTracker: { volatilityAccumulator: dyn.enabled ? dyn.volatility : new BN(0),
                                                   volatilityReference: new BN(0), sqrtPriceReference: new BN(0),
                                                   lastUpdateTimestamp: new BN(0) } } };
  const baseForQuote = rand() < 0.5;
  let amount = logUniform(U64_MAX.shrn(randInt(0, 40)));
  // The SDK falls back to an approximation where amount × price leaves 128 bits; the chain
  // computes in 256 bits. Sells stay below that bound.
  if (baseForQuote) amount = BN.max(new BN(1), BN.min(amount, new BN(1).shln(128).subn(1).div(sqrtPrice)));
  if (!baseForQuote && rand() < 0.2) {
    // Near the end of the curve: the quote that buys out every segment, less a little.
    let whole = new BN(0), p = sqrtPrice;
    for (const pt of points) {
      if (pt.sqrtPrice.lte(p)) continue;
      whole = whole.add(pt.liquidity.mul(pt.sqrtPrice.sub(p)).add(new BN(1).shln(128).subn(1)).shrn(128));
      p = pt.sqrtPrice;
    }
    amount = BN.max(new BN(1), whole.sub(new BN(randInt(0, 1000))));
    if (amount.gt(U64_MAX)) amount = U64_MAX;
  }
  let result;
  try {
    const r = swapQuote(pool, config, baseForQuote, amount, 0, false, current, false);
    result = ["ok", r.outputAmount, r.actualInputAmount, r.nextSqrtPrice, r.tradingFee, r.protocolFee,
              r.referralFee].map(String).join(" ");
  } catch (e) {
    result = "refused";
  }
  const fields = ["swap", fee.mode, fee.cliff, fee.first, fee.second, fee.third, dyn.enabled ? 1 : 0,
                  dyn.variableFeeControl, dyn.binStep, dyn.enabled ? dyn.volatility : 0, collectFeeMode,
                  activation, current, sqrtPrice, points.length];
  for (const pt of points) fields.push(pt.sqrtPrice, pt.liquidity);
  fields.push(baseForQuote ? 1 : 0, amount, result);
  lines.push(fields.map(String).join(" "));
}
process.stdout.write("# Dynamic Bonding Curve exact-in quotes from @meteora-ag/dynamic-bonding-curve-sdk 1.5.12\n");
process.stdout.write(lines.join("\n") + "\n");
