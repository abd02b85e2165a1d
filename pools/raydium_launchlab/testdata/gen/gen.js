// Writes Raydium Launchlab exact-in quotes of the constant-product launch curve computed with
// Raydium's SDK v2 (`Curve.buyExactIn`, `Curve.sellExactIn`, curve type 0; the trade fee as the
// protocol rate and the platform's rate, no share or creator fee, no transfer fees).
//
// Line format (space-separated, unsigned integers in decimal):
//   buy|sell amount virtual_base virtual_quote real_base real_quote total_base_sell
//     trade_fee_rate platform_fee_rate sdk_in sdk_out
// sdk_in is the input the SDK charges (below `amount` when it caps a buy at the base still for
// sale); sdk_out is the output after the fee. A quote the SDK refuses has "-" in both fields.
// Run: npm install && npm run gen
"use strict";

const BN = require("bn.js");
const { Curve } = require("@raydium-io/raydium-sdk-v2");

const U64_MAX = (1n << 64n) - 1n;

// splitmix64, seeded: the same file on every run.
let state = 0x1a0c_4c4b_0001n;
function next() {
  state = (state + 0x9e3779b97f4a7c15n) & U64_MAX;
  let z = state;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & U64_MAX;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & U64_MAX;
  return z ^ (z >> 31n);
}
const below = (n) => next() % BigInt(n);
const pick = (xs) => xs[Number(below(xs.length))];
function magnitude(maxBits = 64) {
  const bits = 1n + below(maxBits);
  const v = next() & ((1n << bits) - 1n);
  return v === 0n ? 1n : v;
}
const bn = (v) => new BN(v.toString());
const RATES = [0n, 0n, 1n, 2500n, 10000n, 12500n, 100000n, 500000n];

function pool() {
  // Launch-sized pools part sold, pools near their end (little base left for sale) and pools of
  // any size.
  const kind = below(3);
  if (kind !== 2n) {
    const totalSell = 793_100_000_000_000n;
    const realBase = kind === 0n ? below(totalSell) : totalSell - below(1_000_000n) - 1n;
    const virtualBase = 1_073_025_605_596_382n;
    const virtualQuote = 30_000_852_951n;
    const realQuote = (virtualQuote * realBase) / (virtualBase - realBase);
    return { virtualBase, virtualQuote, realBase, realQuote, totalSell };
  }
  const virtualBase = magnitude();
  const realBase = below(virtualBase);
  return { virtualBase, virtualQuote: magnitude(62), realBase, realQuote: magnitude(62), totalSell: realBase + magnitude() % (U64_MAX - realBase) };
}

console.log("# Raydium Launchlab quotes from @raydium-io/raydium-sdk-v2 0.2.73-alpha; see gen/gen.js for the format.");
for (let i = 0; i < 600; i++) {
  const side = i % 2 === 0 ? "buy" : "sell";
  const p = pool();
  const tradeRate = pick(RATES);
  const platformRate = pick(RATES);
  const amount = pick([1n, below(1000) + 1n, (side === "buy" ? p.virtualQuote : p.virtualBase) / (below(1000) + 1n) + 1n, magnitude(), U64_MAX - below(1000)]);
  const poolInfo = {
    virtualA: bn(p.virtualBase), virtualB: bn(p.virtualQuote), realA: bn(p.realBase), realB: bn(p.realQuote),
    totalSellA: bn(p.totalSell), totalFundRaisingB: bn(U64_MAX),
  };
  const fees = { protocolFeeRate: bn(tradeRate), platformFeeRate: bn(platformRate), shareFeeRate: new BN(0), creatorFeeRate: new BN(0), curveType: 0, transferFeeConfigA: undefined, transferFeeConfigB: undefined, slot: 0 };
  let sdkIn = "-", sdkOut = "-";
  try {
    if (side === "buy") {
      const r = Curve.buyExactIn({ poolInfo, amountB: bn(amount), ...fees });
      sdkIn = r.amountB.toString();
      sdkOut = r.amountA.amount.toString();
    } else {
      const r = Curve.sellExactIn({ poolInfo, amountA: bn(amount), ...fees });
      sdkIn = amount.toString();
      sdkOut = r.amountB.toString();
      if (r.amountB.isNeg()) sdkIn = sdkOut = "-";
    }
  } catch (e) {
    sdkIn = sdkOut = "-";
  }
  console.log([side, amount, p.virtualBase, p.virtualQuote, p.realBase, p.realQuote, p.totalSell, tradeRate, platformRate, sdkIn, sdkOut].join(" "));
}
