// Writes Pump.fun bonding-curve buy and sell vectors computed with Pump's own SDK
// (`getBuyTokenAmountFromSolAmount`, `getSellSolAmountFromTokenAmount`; fee rates from the
// `Global` account, no fee tiers).
//
// Line format (space-separated, unsigned integers in decimal):
//   buy|sell amount virtual_token virtual_sol real_token real_sol fee_bps creator_fee_bps
//     has_creator sdk_result
// A buy's result is the tokens the SDK buys for `amount` lamports (its fee added on top of the
// curve's cost, capped at the real token reserves); a sell's is the lamports paid out after the
// fee. A sell the SDK prices below zero has "-" as its result.
// Run: npm install && npm run gen
"use strict";

const BN = require("bn.js");
const { PublicKey } = require("@solana/web3.js");
const { getBuyTokenAmountFromSolAmount, getSellSolAmountFromTokenAmount } = require("@pump-fun/pump-sdk");

const U64_MAX = (1n << 64n) - 1n;

// splitmix64, seeded: the same file on every run.
let state = 0x5eed_7075_6d70n;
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

const BPS = [0n, 0n, 1n, 30n, 95n, 100n, 500n, 5000n, 10000n];
const CREATOR = new PublicKey("9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM");

function curve() {
  // Launch-sized curves, curves near completion (few real tokens left) and curves of any size.
  const kind = below(3);
  if (kind === 0n) {
    const sold = below(793_100_000_000_000n);
    const vt = 1_073_000_000_000_000n - sold;
    const vs = (30_000_000_000n * 1_073_000_000_000_000n) / vt;
    return { vt, vs, rt: 793_100_000_000_000n - sold, rs: vs - 30_000_000_000n };
  }
  if (kind === 1n) {
    const rt = below(1_000_000n) + 1n;
    const vt = 279_900_000_000_000n + rt;
    const vs = (30_000_000_000n * 1_073_000_000_000_000n) / vt;
    return { vt, vs, rt, rs: vs - 30_000_000_000n };
  }
  const vt = magnitude();
  const vs = magnitude();
  return { vt, vs, rt: below(3) === 0n ? U64_MAX : magnitude(), rs: magnitude() };
}

function amount(reserve) {
  return pick([1n, below(1000) + 1n, reserve / (below(1000) + 1n) + 1n, magnitude(), U64_MAX - below(1000)]);
}

console.log("# Pump.fun bonding-curve quotes from @pump-fun/pump-sdk 2.0.0; see gen/gen.js for the format.");
for (let i = 0; i < 600; i++) {
  const side = i % 2 === 0 ? "buy" : "sell";
  const c = curve();
  const feeBps = pick(BPS);
  const creatorBps = pick(BPS);
  const hasCreator = below(3) !== 0n;
  const global = { feeBasisPoints: bn(feeBps), creatorFeeBasisPoints: bn(creatorBps) };
  const bondingCurve = {
    virtualTokenReserves: bn(c.vt),
    virtualQuoteReserves: bn(c.vs),
    realTokenReserves: bn(c.rt),
    realQuoteReserves: bn(c.rs),
    tokenTotalSupply: bn(1_000_000_000_000_000n),
    complete: false,
    creator: hasCreator ? CREATOR : PublicKey.default,
    isMayhemMode: false,
    quoteMint: PublicKey.default,
    creatorFeeBps: new BN(0),
  };
  const common = { global, feeConfig: null, mintSupply: bn(1_000_000_000_000_000n), bondingCurve };
  let amt;
  let result;
  if (side === "buy") {
    amt = amount(c.vs);
    result = getBuyTokenAmountFromSolAmount({ ...common, amount: bn(amt), quoteMint: PublicKey.default }).toString();
  } else {
    amt = amount(c.vt);
    const r = getSellSolAmountFromTokenAmount({ ...common, amount: bn(amt) });
    result = r.isNeg() ? "-" : r.toString();
  }
  console.log([side, amt, c.vt, c.vs, c.rt, c.rs, feeBps, creatorBps, hasCreator ? 1 : 0, result].join(" "));
}
