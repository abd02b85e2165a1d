// Writes exact-in quote vectors for Raydium CP pools, computed with Raydium's own SDK
// (@raydium-io/raydium-sdk-v2): the input transfer fee, the CP-swap curve calculator with the
// trade fee and the creator fee, and the output transfer fee.
//
// Pools carry a creator fee from the configuration's creator fee rate when their creator-fee
// switch is on. The side it is charged on follows the program's rule for the pool's creator-fee
// side (0 both tokens, 1 token 0 only, 2 token 1 only): from the input when the input token is a
// fee token, else from the curve's output. (The SDK's higher-level computeSwapAmount decides the
// side without the direction, so the calculator is called with the program's side.) The creator
// fees withheld in the vaults are taken off the reserves, with the protocol and fund fees.
//
// Line format (space-separated, unsigned integers in decimal):
//   zero_for_one amount epoch trade_fee_rate creator_fee_rate enable_creator_fee creator_fee_on
//   vault_0 protocol_fees_0 fund_fees_0 creator_fees_0 vault_1 protocol_fees_1 fund_fees_1
//   creator_fees_1 fee_0 fee_1
//   input_transfer_fee trade_fee creator_fee curve_out output_transfer_fee out
// fee_0 / fee_1 are "none" or older_epoch,older_max,older_bps,newer_epoch,newer_max,newer_bps.
// curve_out is the calculator's output (after a creator fee taken from it), out = curve_out less
// the output transfer fee. A case the SDK cannot quote (fees above the amount or the output, an
// invalid creator-fee side) has "-" in the last five fields.
// Run: npm install && npm run gen
"use strict";

const BN = require("bn.js");
const { CurveCalculator, getTransferAmountFeeV2 } = require("@raydium-io/raydium-sdk-v2");

const U64_MAX = (1n << 64n) - 1n;

// splitmix64, seeded: the same file on every run.
let state = 0x5eed_c0ffee_1235n;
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
  if (below(5) < 3n) return null;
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

function sdkTransferFee(amount, config, epoch) {
  if (config === null) return 0n;
  const sdkConfig = {
    olderTransferFee: { ...config.olderTransferFee, epoch: config.olderTransferFee.epoch.toString(), maximumFee: config.olderTransferFee.maximumFee.toString() },
    newerTransferFee: { ...config.newerTransferFee, epoch: config.newerTransferFee.epoch.toString(), maximumFee: config.newerTransferFee.maximumFee.toString() },
  };
  const r = getTransferAmountFeeV2(new BN(amount.toString()), sdkConfig, { epoch: Number(epoch), slotsInEpoch: 432000, absoluteSlot: 0 }, false);
  return BigInt((r.fee ?? new BN(0)).toString());
}

// A vault and the protocol, fund and creator fees it holds: usually none or a small part of it,
// together never all of it.
function vault() {
  const amount = magnitude();
  const part = () => (below(3) === 0n ? 0n : below(amount / 8n + 1n));
  return { amount, protocol: part(), fund: part(), creator: part() };
}

// Rates per million, from none to the whole amount.
const FEE_RATES = [0n, 1n, 25n, 100n, 2500n, 3000n, 10000n, 40000n, 100000n, 999999n, 1000000n];
const rate = () => (below(2) === 0n ? pick(FEE_RATES) : below(1000001));

// The program's creator-fee side: from the input when the input token is a fee token.
function creatorFeeOnInput(feeOn, zeroForOne) {
  if (feeOn === 0) return true;
  if (feeOn === 1) return zeroForOne;
  if (feeOn === 2) return !zeroForOne;
  return null;
}

const big = (bn) => BigInt(bn.toString());
const lines = [];
while (lines.length < 600) {
  const zeroForOne = below(2) === 1n;
  const epoch = below(12);
  const tradeRate = rate();
  // Most pools have a creator fee; some keep a rate with the switch off; a few name no valid side.
  const enable = below(4) !== 0n;
  const creatorRate = below(5) === 0n ? 0n : rate();
  const feeOn = below(40) === 0n ? 3 : Number(below(3));
  const v0 = vault();
  const v1 = vault();
  // Small amounts, amounts near the input vault's size and amounts of any size.
  const inVault = zeroForOne ? v0.amount : v1.amount;
  const amount = pick([below(1000) + 1n, inVault / (below(1000) + 1n) + 1n, magnitude()]);
  const f0 = transferFee();
  const f1 = transferFee();

  const reserve0 = v0.amount - v0.protocol - v0.fund - v0.creator;
  const reserve1 = v1.amount - v1.protocol - v1.fund - v1.creator;
  if (reserve0 <= 0n || reserve1 <= 0n) continue;
  const [inReserve, outReserve] = zeroForOne ? [reserve0, reserve1] : [reserve1, reserve0];
  const [inFee, outFee] = zeroForOne ? [f0, f1] : [f1, f0];

  const inputTransferFee = sdkTransferFee(amount, inFee, epoch);
  const amountIn = amount - inputTransferFee;
  if (amountIn === 0n) continue;

  let result = ["-", "-", "-", "-", "-"];
  const onInput = creatorFeeOnInput(feeOn, zeroForOne);
  if (onInput !== null) {
    // Fees above the amount leave a negative net input, which can also make the calculator
    // divide by zero; both are cases it cannot quote.
    let swap = null;
    try {
      swap = CurveCalculator.swapBaseInput(
        new BN(amountIn.toString()), new BN(inReserve.toString()), new BN(outReserve.toString()),
        new BN(tradeRate.toString()), new BN((enable ? creatorRate : 0n).toString()),
        new BN(0), new BN(0), onInput);
    } catch (e) {
      if (!/Assertion failed/.test(e.message)) throw e;
    }
    const net = swap === null ? -1n : big(swap.newInputVaultAmount) - inReserve;
    const curveOut = swap === null ? -1n : big(swap.outputAmount);
    if (net >= 0n && curveOut >= 0n) {
      const outputTransferFee = sdkTransferFee(curveOut, outFee, epoch);
      result = [big(swap.tradeFee), big(swap.creatorFee), curveOut, outputTransferFee,
                curveOut - outputTransferFee];
    }
  }

  lines.push([
    zeroForOne ? 1 : 0, amount, epoch, tradeRate, creatorRate, enable ? 1 : 0, feeOn,
    v0.amount, v0.protocol, v0.fund, v0.creator, v1.amount, v1.protocol, v1.fund, v1.creator,
    feeText(f0), feeText(f1), inputTransferFee, ...result,
  ].join(" "));
}

console.log("# Raydium CP exact-in quotes from @raydium-io/raydium-sdk-v2 0.2.73-alpha; see gen/gen.js for the format.");
for (const line of lines) console.log(line);
