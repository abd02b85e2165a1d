// Writes exact-in quote vectors for Raydium CP pools, computed with Raydium's own SDK: the input
// transfer fee, the CP-swap curve calculator with the trade fee, and the output transfer fee.
//
// Line format (space-separated, unsigned integers in decimal):
//   zero_for_one amount epoch trade_fee_rate
//   vault_0 protocol_fees_0 fund_fees_0 vault_1 protocol_fees_1 fund_fees_1
//   fee_0 fee_1            each "none" or older_epoch,older_max,older_bps,newer_epoch,newer_max,newer_bps
//   input_transfer_fee trade_fee curve_out output_transfer_fee out
//   curve_out_fee_less_one output_transfer_fee_fee_less_one out_fee_less_one
// The SDK rounds the trade fee up. The last three fields repeat the calculation with a trade fee
// one unit smaller (the net input one unit larger), the result for fee rules that round down.
// Run: npm install && npm run gen
"use strict";

const BN = require("bn.js");
const { CurveCalculator, ConstantProductCurve, getTransferAmountFeeV2 } = require("@raydium-io/raydium-sdk-v2");

const U64_MAX = (1n << 64n) - 1n;

// splitmix64, seeded: the same file on every run.
let state = 0x5eed_c0ffee_1234n;
function next() {
  state = (state + 0x9e3779b97f4a7c15n) & U64_MAX;
  let z = state;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & U64_MAX;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & U64_MAX;
  return z ^ (z >> 31n);
}
const below = (n) => next() % BigInt(n);
const pick = (xs) => xs[Number(below(xs.length))];
// Log-uniform in [1, 2^bits - 1].
function magnitude(maxBits = 64) {
  const bits = 1n + below(maxBits);
  const v = next() & ((1n << bits) - 1n);
  return v === 0n ? 1n : v;
}

function transferFee() {
  if (below(5) < 2n) return null;
  const one = () => ({
    epoch: below(8),
    maximumFee: pick([0n, 1n, 1000n, magnitude(), U64_MAX]),
    transferFeeBasisPoints: Number(pick([0n, 1n, 50n, 100n, 500n, 10000n, below(10001)])),
  });
  const older = one();
  const newer = one();
  newer.epoch = older.epoch + below(6);
  return { olderTransferFee: older, newerTransferFee: newer };
}
const feeText = (f) =>
  f === null
    ? "none"
    : [f.olderTransferFee, f.newerTransferFee]
        .map((t) => `${t.epoch},${t.maximumFee},${t.transferFeeBasisPoints}`)
        .join(",");

function sdkFee(amount, config, epoch) {
  if (config === null) return 0n;
  const sdkConfig = {
    olderTransferFee: { ...config.olderTransferFee, epoch: config.olderTransferFee.epoch.toString(), maximumFee: config.olderTransferFee.maximumFee.toString() },
    newerTransferFee: { ...config.newerTransferFee, epoch: config.newerTransferFee.epoch.toString(), maximumFee: config.newerTransferFee.maximumFee.toString() },
  };
  const r = getTransferAmountFeeV2(new BN(amount.toString()), sdkConfig, { epoch: Number(epoch), slotsInEpoch: 432000, absoluteSlot: 0 }, false);
  return BigInt((r.fee ?? new BN(0)).toString());
}

function vault() {
  const amount = magnitude();
  // Withheld fees: usually none or a small part of the vault, never all of it.
  const part = () => (below(3) === 0n ? 0n : below(amount / 4n + 1n));
  return { amount, protocol: part(), fund: part() };
}

const FEE_RATES = [0n, 1n, 25n, 100n, 2500n, 3000n, 10000n, 40000n, 999999n, 1000000n];

const lines = [];
while (lines.length < 400) {
  const zeroForOne = below(2) === 1n;
  const epoch = below(12);
  const rate = below(2) === 0n ? pick(FEE_RATES) : below(1000001);
  const v0 = vault();
  const v1 = vault();
  // Small amounts, amounts near the input vault's size and amounts of any size.
  const inVault = zeroForOne ? v0.amount : v1.amount;
  const amount = pick([below(1000) + 1n, inVault / (below(1000) + 1n) + 1n, magnitude()]);
  const f0 = transferFee();
  const f1 = transferFee();

  const reserve0 = v0.amount - v0.protocol - v0.fund;
  const reserve1 = v1.amount - v1.protocol - v1.fund;
  if (reserve0 === 0n || reserve1 === 0n) continue;
  const [inReserve, outReserve] = zeroForOne ? [reserve0, reserve1] : [reserve1, reserve0];
  const [inFee, outFee] = zeroForOne ? [f0, f1] : [f1, f0];

  const inputTransferFee = sdkFee(amount, inFee, epoch);
  const amountIn = amount - inputTransferFee;
  if (amountIn === 0n) continue;

  const swap = CurveCalculator.swapBaseInput(
    new BN(amountIn.toString()), new BN(inReserve.toString()), new BN(outReserve.toString()),
    new BN(rate.toString()), new BN(0), new BN(0), new BN(0), false);
  const tradeFee = BigInt(swap.tradeFee.toString());
  const curveOut = BigInt(swap.outputAmount.toString());
  const outputTransferFee = sdkFee(curveOut, outFee, epoch);
  const out = curveOut - outputTransferFee;

  // The same with a fee one unit smaller, where the fee is not already zero.
  let alt = [0n, 0n, 0n];
  if (tradeFee > 0n) {
    const net = amountIn - tradeFee + 1n;
    const altCurve = BigInt(ConstantProductCurve.swapBaseInputWithoutFees(
      new BN(net.toString()), new BN(inReserve.toString()), new BN(outReserve.toString())).toString());
    const altFee = sdkFee(altCurve, outFee, epoch);
    alt = [altCurve, altFee, altCurve - altFee];
  }

  lines.push([
    zeroForOne ? 1 : 0, amount, epoch, rate,
    v0.amount, v0.protocol, v0.fund, v1.amount, v1.protocol, v1.fund,
    feeText(f0), feeText(f1),
    inputTransferFee, tradeFee, curveOut, outputTransferFee, out, ...alt,
  ].join(" "));
}

console.log("# Raydium CP exact-in quotes from @raydium-io/raydium-sdk-v2 0.2.73-alpha; see gen/gen.js for the format.");
for (const line of lines) console.log(line);
