// Writes base-to-quote exact-in quote vectors for Pump.fun AMM pools, computed with Pump's own
// swap SDK (`sellBaseInput`, fee rates from the global configuration, no fee tiers).
//
// Line format (space-separated, unsigned integers in decimal):
//   base_in base_reserve quote_reserve lp_fee_bps protocol_fee_bps coin_creator_fee_bps
//   has_coin_creator gross_out fee out
// where gross_out is the curve's output before fees and out = gross_out - fee. A line whose
// fees exceed its gross output has "-" in the last three fields (the SDK refuses it).
// Run: npm install && npm run gen
"use strict";

const BN = require("bn.js");
const { PublicKey } = require("@solana/web3.js");
const { sellBaseInput } = require("@pump-fun/pump-swap-sdk");

const U64_MAX = (1n << 64n) - 1n;

// splitmix64, seeded: the same file on every run.
let state = 0x9a4d_0123_4567n;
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

const BPS = [0n, 1n, 5n, 20n, 25n, 30n, 95n, 100n, 500n];
const bps = () => (below(6) === 0n ? pick([below(10001), 9999n, 10000n]) : pick(BPS));
const bn = (v) => new BN(v.toString());
const CREATOR = new PublicKey("9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM");
const SOME_KEY = new PublicKey("So11111111111111111111111111111111111111112");

console.log("# Pump.fun AMM base-to-quote quotes from @pump-fun/pump-swap-sdk 1.20.0; see gen/gen.js for the format.");
let count = 0;
while (count < 400) {
  const baseReserve = magnitude();
  // Small amounts, amounts near the reserve's size and amounts of any size.
  const baseIn = pick([below(1000) + 1n, baseReserve / (below(1000) + 1n) + 1n, magnitude()]);
  const quoteReserve = magnitude();
  const lp = bps();
  const protocol = bps();
  const creatorFee = bps();
  const hasCreator = below(3) !== 0n;
  const globalConfig = {
    lpFeeBasisPoints: bn(lp),
    protocolFeeBasisPoints: bn(protocol),
    coinCreatorFeeBasisPoints: bn(creatorFee),
  };
  const args = {
    base: bn(baseIn),
    slippage: 0,
    baseReserve: bn(baseReserve),
    quoteReserve: bn(quoteReserve),
    globalConfig,
    baseMintAccount: { supply: 1_000_000_000_000_000n },
    baseMint: SOME_KEY,
    coinCreator: hasCreator ? CREATOR : PublicKey.default,
    creator: SOME_KEY,
    feeConfig: null,
  };
  let gross;
  let feeText;
  let outText;
  try {
    const r = sellBaseInput(args);
    gross = BigInt(r.internalQuoteAmountOut.toString());
    const out = BigInt(r.uiQuote.toString());
    feeText = (gross - out).toString();
    outText = out.toString();
  } catch (e) {
    if (!/Fees exceed total output/.test(e.message)) throw e;
    gross = "-";
    feeText = "-";
    outText = "-";
  }
  console.log([baseIn, baseReserve, quoteReserve, lp, protocol, creatorFee, hasCreator ? 1 : 0, gross, feeText, outText].join(" "));
  count++;
}
