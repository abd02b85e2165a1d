// Writes exact-in quote vectors for Pump.fun AMM pools, computed with Pump's own swap SDK
// (@pump-fun/pump-swap-sdk): `sellBaseInput` for base to quote and `buyQuoteInput` for quote to
// base, with the fee rates of the global configuration (no fee tiers, no virtual reserves).
//
// Line formats (space-separated, unsigned integers in decimal):
//   sell base_in base_reserve quote_reserve lp_fee_bps protocol_fee_bps coin_creator_fee_bps
//        has_coin_creator gross_out fee out
//   buy quote_in base_reserve quote_reserve lp_fee_bps protocol_fee_bps coin_creator_fee_bps
//       has_coin_creator effective_quote base_out
// A sell's gross_out is the curve's output before fees and out = gross_out - fee; a buy's
// effective_quote is the part of the input the SDK leaves after the fees on top of it. A case
// the SDK refuses (fees above the output, nothing left to swap) has "-" in its result fields.
// Run: npm install && npm run gen
"use strict";

const BN = require("bn.js");
const { PublicKey } = require("@solana/web3.js");
const { sellBaseInput, buyQuoteInput } = require("@pump-fun/pump-swap-sdk");

const U64_MAX = (1n << 64n) - 1n;

// splitmix64, seeded: the same file on every run.
let state = 0x9a4d_0123_4568n;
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
const CREATOR = new PublicKey(Buffer.alloc(32, 7));
const SOME_KEY = new PublicKey(Buffer.alloc(32, 9));

console.log("# Pump.fun AMM exact-in quotes from @pump-fun/pump-swap-sdk 1.20.0; see gen/gen.js for the format.");
for (let count = 0; count < 800; count++) {
  const sell = count % 2 === 0;
  const baseReserve = magnitude();
  const quoteReserve = magnitude();
  const inReserve = sell ? baseReserve : quoteReserve;
  // Small amounts, amounts near the input reserve's size and amounts of any size.
  const amount = pick([below(1000) + 1n, inReserve / (below(1000) + 1n) + 1n, magnitude()]);
  const lp = bps();
  const protocol = bps();
  const creatorFee = bps();
  const hasCreator = below(3) !== 0n;
  const args = {
    slippage: 0,
    baseReserve: bn(baseReserve),
    quoteReserve: bn(quoteReserve),
    globalConfig: {
      lpFeeBasisPoints: bn(lp),
      protocolFeeBasisPoints: bn(protocol),
      coinCreatorFeeBasisPoints: bn(creatorFee),
    },
    baseMintAccount: { supply: 1_000_000_000_000_000n },
    baseMint: SOME_KEY,
    coinCreator: hasCreator ? CREATOR : PublicKey.default,
    creator: SOME_KEY,
    feeConfig: null,
  };
  const head = [sell ? "sell" : "buy", amount, baseReserve, quoteReserve, lp, protocol, creatorFee,
                hasCreator ? 1 : 0];
  let result;
  if (sell) {
    try {
      const r = sellBaseInput({ ...args, base: bn(amount) });
      const gross = BigInt(r.internalQuoteAmountOut.toString());
      const out = BigInt(r.uiQuote.toString());
      result = [gross, gross - out, out];
    } catch (e) {
      if (!/Fees exceed total output/.test(e.message)) throw e;
      result = ["-", "-", "-"];
    }
  } else {
    // Nothing left after the fees (and the unit the SDK keeps back) buys nothing; with a quote
    // reserve of 1 that can leave the SDK a zero denominator.
    result = ["-", "-"];
    try {
      const r = buyQuoteInput({ ...args, quote: bn(amount) });
      const effective = BigInt(r.internalQuoteWithoutFees.toString());
      const out = BigInt(r.base.toString());
      if (effective >= 2n && out >= 0n) result = [effective, out];
    } catch (e) {
      if (!/Pool would be depleted/.test(e.message)) throw e;
    }
  }
  console.log(head.concat(result).join(" "));
}
