// The tick arrays of a generated pool: every array holding one of its ticks (liquidity and, when
// given, limit orders), built fresh for each swap since the SDK fills limit orders in place; and
// the SDK's swap over those the swap reaches, in the order it reaches them.
const BN = require("bn.js");
const { PublicKey } = require("@solana/web3.js");
const sdk = require("@raydium-io/raydium-sdk-v2");

const ZERO = new BN(0), Q64 = new BN(2).pow(new BN(64));
const arrayStart = (t, s) => Math.floor(t / (60 * s)) * 60 * s;

function arraysFor(pool) {
  const arrays = new Map();
  for (const t of pool.tickList) {
    const start = arrayStart(t.tick, pool.s);
    if (!arrays.has(start)) {
      const ticks = [];
      for (let i = 0; i < 60; ++i)
        ticks.push({ tick: start + i * pool.s, liquidityNet: ZERO, liquidityGross: ZERO, orderPhase: ZERO,
          ordersAmount: ZERO, partFilledOrdersRemaining: ZERO, unfilledRatioX64: Q64 });
      arrays.set(start, { startTickIndex: start, ticks });
    }
    const rec = arrays.get(start).ticks[(t.tick - start) / pool.s];
    rec.liquidityNet = t.net; rec.liquidityGross = t.gross;
    rec.ordersAmount = t.orders || ZERO; rec.partFilledOrdersRemaining = t.part || ZERO;
  }
  return arrays;
}

const programId = new PublicKey("CAMMCzo5YL8w4VFF8KVHrK22GGUsp5VTaW7grrKgrWqK");
const poolId = new PublicKey("2QdhepnKRTLjjSqPL1PtKNwqrUkoLee5Gqs8bvZhRdMv");

// swapInternal with the SDK's default price limit (MIN + 1 or MAX − 1).
function sdkSwap({ pool, poolInfo, arrays, zeroForOne, exactIn, amount, blockTimestamp }) {
  const cur = arrayStart(pool.current, pool.s);
  const starts = [...arrays.keys()].filter((st) => (zeroForOne ? st <= cur : st >= cur));
  starts.sort((a, b) => (zeroForOne ? b - a : a - b));
  const tickArrays = starts.map((st) => ({ address: sdk.getPdaTickArrayAddress(programId, poolId, st).publicKey, value: arrays.get(st) }));
  return sdk.swapInternal({
    programId, poolId, poolInfo, tickArrays,
    configInfo: { tradeFeeRate: pool.tradeFee, protocolFeeRate: pool.protocolFee, fundFeeRate: pool.fundFee },
    tickarrayBitmapExtension: undefined, amountSpecified: amount, sqrtPriceLimitX64: ZERO,
    zeroForOne, isBaseInput: exactIn, blockTimestamp, includeExtraTickArrays: false,
  });
}

module.exports = { arrayStart, arraysFor, sdkSwap };
