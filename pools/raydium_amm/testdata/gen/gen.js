// Writes ../vectors.txt: Raydium AMM v4 exact-in quotes computed by Raydium's own SDK
// (computeAmountOut of the liquidity module of @raydium-io/raydium-sdk-v2) from random reserves,
// amounts and swap fees.
//
// The SDK quotes with the exported constants LIQUIDITY_FEES_NUMERATOR / _DENOMINATOR (25 / 10000,
// the program's standard fee); they are set in place to each line's fee, so every quote is the
// SDK's own arithmetic at that fee.
//
// The SDK rounds the fee up with an exact ceiling. The program's rounded-up division differs in
// one band: when amount × numerator is below one half of the denominator it rounds the fee to 0
// (its quotient-zero rule). For those lines the last two fields hold the SDK's quote at the fee
// the program charges (0); elsewhere they repeat the SDK's fee and output.
//
// Line format (unsigned integers in decimal):
//   exact_in <fee numerator> <fee denominator> <input reserve> <output reserve> <amount in>
//            <sdk fee> <sdk amount out> <program fee> <sdk amount out at the program fee>
// Run: npm install && node gen.js

const fs = require("fs");
const path = require("path");
const BN = require("bn.js");
const sdk = require("@raydium-io/raydium-sdk-v2");

const U64_MAX = (1n << 64n) - 1n;
const MINT_A = "TokAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const MINT_B = "TokBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// The liquidity module's class, taken from an instance that never connects.
const raydium = new sdk.Raydium({ cluster: "mainnet", connection: { rpcEndpoint: "http://127.0.0.1:1" } });
const computeAmountOut = Object.getPrototypeOf(raydium.liquidity).computeAmountOut;

function setBN(bn, value) {
  bn.isub(bn).iadd(new BN(value.toString()));
}

function sdkQuote(numerator, denominator, inputReserve, outputReserve, amountIn) {
  setBN(sdk.LIQUIDITY_FEES_NUMERATOR, numerator);
  setBN(sdk.LIQUIDITY_FEES_DENOMINATOR, denominator);
  const out = computeAmountOut.call({}, {
    poolInfo: {
      version: 4,
      mintA: { address: MINT_A, decimals: 9 },
      mintB: { address: MINT_B, decimals: 6 },
      baseReserve: new BN(inputReserve.toString()),
      quoteReserve: new BN(outputReserve.toString()),
    },
    amountIn: new BN(amountIn.toString()),
    mintIn: MINT_A,
    mintOut: MINT_B,
    slippage: 0,
  });
  return [BigInt(out.fee.toString()), BigInt(out.amountOut.toString())];
}

// The program's fee: amount × numerator / denominator rounded up, a quotient of 0 rounded to the
// nearest unit.
function programFee(numerator, denominator, amount) {
  const product = amount * numerator;
  if (product < denominator) return 2n * product >= denominator ? 1n : 0n;
  return (product + denominator - 1n) / denominator;
}

// splitmix64, seeded: the same file on every run.
let state = 0x7a11_d1e5_0004n;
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

// Fees from none to the whole amount: the standard 25 / 10000, other round rates, random ones.
function fee() {
  switch (Number(below(4))) {
    case 0: return [25n, 10000n];
    case 1: return pick([[0n, 10000n], [1n, 10000n], [30n, 10000n], [100n, 10000n], [9999n, 10000n],
                         [10000n, 10000n], [1n, 1n], [0n, 1n], [1n, 3n], [2n, 3n]]);
    case 2: { const d = pick([1000n, 10000n, 1000000n]); return [below(d + 1n), d]; }
    default: { const d = magnitude(); return [below(d + 1n), d]; }
  }
}

const lines = [];
function add(numerator, denominator, inputReserve, outputReserve, amountIn) {
  const [sdkFee, sdkOut] = sdkQuote(numerator, denominator, inputReserve, outputReserve, amountIn);
  const progFee = programFee(numerator, denominator, amountIn);
  let progOut = sdkOut;
  if (progFee !== sdkFee) {
    const [f, o] = sdkQuote(0n, denominator, inputReserve, outputReserve, amountIn - progFee);
    if (f !== 0n) throw new Error("fee-free quote charged a fee");
    progOut = o;
  }
  lines.push(["exact_in", numerator, denominator, inputReserve, outputReserve, amountIn,
              sdkFee, sdkOut, progFee, progOut].join(" "));
}

// Extremes: full u64 reserves and amounts, tiny pools, amounts the fee eats whole, the band
// where the two roundings of the fee part.
const extremes = [
  [U64_MAX, U64_MAX, U64_MAX],
  [U64_MAX, U64_MAX, 1n],
  [U64_MAX, 1n, U64_MAX],
  [1n, U64_MAX, U64_MAX],
  [1n, U64_MAX, 400n],
  [1000n, 1000n, 1n],
  [1000n, 1000n, 199n],
  [1000n, 1000n, 200n],
  [1000n, 1000n, 400n],
  [1000n, 1000n, 401n],
  [1_000_000_000n, 1_000_000_000n, 1_000_000n],
  [1_000_000_000n, 1_000_000_000n, 1_000_000_000n],
  [5_000_000_000_000n, 250_000_000n, 123_456_789n],
  // One input unit buys many output units.
  [1_000n, 1_000_000_000_000_000n, 150n],
  [1_000n, 1_000_000_000_000_000n, 399n],
];
for (const [a, b, c] of extremes) add(25n, 10000n, a, b, c);

while (lines.length < 600) {
  const [numerator, denominator] = fee();
  const inputReserve = magnitude();
  const outputReserve = magnitude();
  // Small amounts, amounts near the input reserve's size and amounts of any size.
  const amount = pick([below(1000) + 1n, inputReserve / (below(1000) + 1n) + 1n, magnitude()]);
  add(numerator, denominator, inputReserve, outputReserve, amount);
}

const header = [
  "# Raydium AMM v4 exact-in quotes from @raydium-io/raydium-sdk-v2 0.2.73-alpha computeAmountOut; see gen/gen.js.",
  "# exact_in <fee num> <fee den> <input reserve> <output reserve> <amount in> <sdk fee> <sdk out> <program fee> <sdk out at program fee>",
];
fs.writeFileSync(path.join(__dirname, "..", "vectors.txt"), header.concat(lines).join("\n") + "\n");
console.log(`wrote ${lines.length} vectors`);
