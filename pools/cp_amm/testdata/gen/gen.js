// Writes exact-in quote vectors for DAMM v2 pools, computed with Meteora's own SDK: its swap quote
// (`CpAmm.getQuote`: the scheduled base fee, the dynamic fee, the fee-collection mode and the
// sqrt-price curve), the sqrt price the swap ends at and the fee rate in basis points.
//
// Line format (space-separated, unsigned integers in decimal):
//   a_to_b amount slot unix_timestamp activation_kind start_point fee_collection_mode
//   sqrt_price liquidity min_sqrt_price max_sqrt_price
//   start_fee_numerator schedule_mode period_count period_length reduction
//   volatility_enabled accumulated_volatility price_step volatility_fee_factor
//   protocol_share partner_share
//   then either "ok amount_out trading_fee new_sqrt_price fee_rate_bps"
//   or "err <name>" where the chain refuses what the SDK computes: an exponential schedule whose
//   Q64.64 factor comes out 0 (MathOverflow; the SDK charges no base fee), a sqrt price of 2^128
//   or more (TypeCastFailed), a sqrt price outside [min, max] (PriceRangeViolation), an output of
//   2^64 or more (MathOverflow).
// The SDK answers a schedule with period length 0 with the start fee alone, without the dynamic
// fee and the 50 % cap that the program adds to every schedule; such schedules go to the SDK as
// the equivalent schedule of no periods (count 0, length 1), which the program prices the same.
// Run: npm install && npm run gen
"use strict";

const { BN } = require("@coral-xyz/anchor");
const { PublicKey, Connection } = require("@solana/web3.js");
const {
  CpAmm, getSwapAmount, getFeeNumerator, feeNumeratorToBps, pow, ONE, MIN_SQRT_PRICE, MAX_SQRT_PRICE,
} = require("@meteora-ag/cp-amm-sdk");

const U64_MAX = (1n << 64n) - 1n;
const U128 = 1n << 128n;
const MIN_SQRT = BigInt(MIN_SQRT_PRICE.toString());
const MAX_SQRT = BigInt(MAX_SQRT_PRICE.toString());

// splitmix64, seeded: the same file on every run.
let state = 0xda33_c0ffee_2027n;
function next() {
  state = (state + 0x9e3779b97f4a7c15n) & U64_MAX;
  let z = state;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & U64_MAX;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & U64_MAX;
  return z ^ (z >> 31n);
}
const below = (n) => (n <= 0n ? 0n : ((next() << 64n) | next()) % BigInt(n));
const pick = (xs) => xs[Number(below(BigInt(xs.length)))];
// Log-uniform in [1, 2^maxBits - 1].
function magnitude(maxBits) {
  const bits = 1n + below(BigInt(maxBits));
  const v = ((next() << 64n) | next()) & ((1n << bits) - 1n);
  return v === 0n ? 1n : v;
}
const between = (lo, hi) => lo + below(hi - lo + 1n);
const bn = (v) => new BN(v.toString());

function sqrtPrices() {
  switch (Number(below(8n))) {
    case 0: return { sqrt: MIN_SQRT, min: MIN_SQRT, max: MAX_SQRT };
    case 1: return { sqrt: MAX_SQRT, min: MIN_SQRT, max: MAX_SQRT };
    case 2: case 3: {
      // A narrow range around the price.
      const sqrt = between(MIN_SQRT * 4n, MAX_SQRT / 4n);
      const width = sqrt / (1n + below(1000n));
      return { sqrt, min: sqrt - below(width), max: sqrt + below(width) };
    }
    default: {
      const sqrt = between(MIN_SQRT, MAX_SQRT);
      return { sqrt, min: MIN_SQRT, max: MAX_SQRT };
    }
  }
}

function liquidity() {
  switch (Number(below(4n))) {
    case 0: return U128 - 1n - below(1n << 100n);  // near 2^128
    case 1: return magnitude(80);
    default: return magnitude(127);
  }
}

function schedule(now, start) {
  const startFee = pick([0n, 1n, 2_500_000n, 10_000_000n, 250_000_000n, 499_999_999n,
                         500_000_000n, 900_000_000n, between(0n, 990_000_000n)]);
  const mode = Number(below(2n));
  const periodCount = Number(pick([0n, 1n, 5n, 100n, 1000n, 65535n, below(65536n)]));
  const periodLength = pick([0n, 1n, 10n, 60n, 3600n, between(1n, 100000n)]);
  let reduction;
  if (mode === 0) {
    // Keep the linear fee non-negative at the end of the schedule.
    const maxCut = periodCount === 0 ? startFee : startFee / BigInt(periodCount);
    reduction = pick([0n, maxCut, below(maxCut + 1n)]);
  } else {
    reduction = pick([0n, 1n, 100n, 5000n, 9999n, below(10000n)]);
  }
  return { startFee, mode, periodCount, periodLength, reduction };
}

function volatility() {
  if (below(2n) === 0n) return { enabled: 0, acc: 0n, step: 0, factor: 0 };
  // (acc · step)² · factor must fit in 128 bits on chain.
  const step = Number(pick([1n, 10n, 100n, below(65536n)]));
  const acc = pick([0n, 1n, magnitude(20), magnitude(40), below(1n << 30n)]);
  const factor = Number(pick([0n, 1n, 100n, 10000n, below(1n << 32n)]));
  return { enabled: 1, acc, step, factor };
}

// Edge amounts, any amount, and mostly a part of the input side's reserve (A ≈ L / √P,
// B ≈ L·√P / 2^128 over the whole range).
function amount(liq, sqrt, aToB) {
  const reserve = aToB ? liq / sqrt : (liq * sqrt) >> 128n;
  const part = reserve / (1n + magnitude(12));
  const share = part > U64_MAX ? U64_MAX : part === 0n ? 1n : part;
  return pick([0n, 1n, below(1000n), magnitude(64), U64_MAX, share, share, share, share]);
}

const cpAmm = new CpAmm(new Connection("http://127.0.0.1:1"));
const mintA = new PublicKey("So11111111111111111111111111111111111111112");
const mintB = new PublicKey("EPjFWyyfbbRpx9AHpyAwsE4eCDGWaNfbGqqzBhyAKCDz");

const lines = [];
while (lines.length < 600) {
  const aToB = below(2n) === 1n;
  const kind = Number(below(2n));
  const start = pick([0n, 1n, magnitude(40), 1_700_000_000n]);
  // From the activation point on; sometimes far past the schedule's end.
  const now = start + pick([0n, 1n, 47n, 50n, below(100000n), magnitude(63) >> 1n]);
  const slot = kind === 0 ? now : magnitude(40);
  const time = kind === 1 ? now : magnitude(40);
  const collect = Number(below(2n));
  const { sqrt, min, max } = sqrtPrices();
  const liq = liquidity();
  const s = schedule(now, start);
  const v = volatility();
  const protocolShare = Number(pick([0n, 20n, 100n, below(101n)]));
  const partnerShare = Number(pick([0n, 50n, below(101n)]));
  const inAmount = amount(liq, sqrt, aToB);

  // What the SDK is given for a schedule of period length 0 (see the head of this file).
  const sdkCount = s.periodLength === 0n ? 0 : s.periodCount;
  const sdkLength = s.periodLength === 0n ? 1n : s.periodLength;
  const poolState = {
    sqrtPrice: bn(sqrt), liquidity: bn(liq), activationType: kind, activationPoint: bn(start),
    collectFeeMode: collect, tokenAMint: mintA, tokenBMint: mintB,
    poolFees: {
      baseFee: {
        feeSchedulerMode: s.mode, cliffFeeNumerator: bn(s.startFee), numberOfPeriod: sdkCount,
        reductionFactor: bn(s.reduction), periodFrequency: bn(sdkLength),
      },
      dynamicFee: {
        initialized: v.enabled, volatilityAccumulator: bn(v.acc), binStep: v.step,
        variableFeeControl: v.factor,
      },
    },
  };
  const quote = cpAmm.getQuote({
    inAmount: bn(inAmount), inputTokenMint: aToB ? mintA : mintB, slippage: 0.5, poolState,
    currentTime: bn(time), currentSlot: bn(slot),
  });
  // The numerator and the sqrt price the quote used, from the same SDK functions.
  const numerator = getFeeNumerator(
    bn(now), bn(start), sdkCount, bn(sdkLength), s.mode, bn(s.startFee), bn(s.reduction),
    v.enabled ? { volatilityAccumulator: bn(v.acc), binStep: v.step, variableFeeControl: v.factor } : undefined);
  const swap = getSwapAmount(bn(inAmount), bn(sqrt), bn(liq), numerator, aToB, collect);
  const nextSqrt = BigInt(swap.nextSqrtPrice.toString());
  const out = BigInt(quote.swapOutAmount.toString());

  // The schedule's factor as the SDK computes it.
  const period = s.periodLength === 0n ? 0n
    : ((now - start) / s.periodLength < BigInt(s.periodCount) ? (now - start) / s.periodLength : BigInt(s.periodCount));
  const zeroFactor = s.mode === 1 && s.reduction > 0n && period > 0n &&
    pow(ONE.sub(bn(s.reduction).shln(64).div(new BN(10000))), bn(period)).isZero();

  // The program's order: a fee on the input first, then the curve, then a fee on the output.
  const feeOnInput = collect === 1 && !aToB;
  const curveOut = BigInt(swap.amountOut.toString()) + (feeOnInput ? 0n : BigInt(swap.totalFee.toString()));
  let result;
  if (feeOnInput && zeroFactor) result = "err MathOverflow";
  else if (nextSqrt >= U128) result = "err TypeCastFailed";
  else if (aToB ? nextSqrt < min : nextSqrt > max) result = "err PriceRangeViolation";
  else if (curveOut > U64_MAX) result = "err MathOverflow";
  else if (zeroFactor) result = "err MathOverflow";
  else result = `ok ${out} ${quote.totalFee} ${nextSqrt} ${feeNumeratorToBps(numerator)}`;

  // Keep every trade that pays out; the refused and the empty ones only now and then.
  if (!(result.startsWith("ok") && out > 0n) && below(4n) !== 0n) continue;
  lines.push([
    aToB ? 1 : 0, inAmount, slot, time, kind, start, collect, sqrt, liq, min, max,
    s.startFee, s.mode, s.periodCount, s.periodLength, s.reduction,
    v.enabled, v.acc, v.step, v.factor, protocolShare, partnerShare, result,
  ].join(" "));
}

console.log("# DAMM v2 exact-in quotes from @meteora-ag/cp-amm-sdk 1.1.0; see gen/gen.js for the format.");
for (const line of lines) console.log(line);
