// Writes ../vectors.txt: Raydium AMM v4 exact-in quotes computed by Raydium's own SDK
// (LiquidityModule.computeAmountOut of @raydium-io/raydium-sdk-v2) from random reserves and
// amounts. The SDK quotes with the program's standard fee of 25 / 10000.
//
// Line format: exact_in <input reserve> <output reserve> <amount in> <sdk fee> <sdk amount out>
// Run: npm install && node gen.js

const fs = require("fs");
const path = require("path");
const BN = require("bn.js");
const LiquidityModule =
  require("@raydium-io/raydium-sdk-v2/lib/raydium/liquidity/liquidity.js").default;

const MINT_A = "So11111111111111111111111111111111111111112";
const MINT_B = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
const U64_MAX = (1n << 64n) - 1n;

// Deterministic xorshift so that a rerun writes the same file.
let state = 0x9e3779b97f4a7c15n;
function next64() {
  state ^= (state << 13n) & U64_MAX;
  state ^= state >> 7n;
  state ^= (state << 17n) & U64_MAX;
  return state;
}
// A value of random magnitude between 1 and 2^bits - 1.
function randomUpTo(bits) {
  const width = 1n + (next64() % BigInt(bits));
  const v = next64() & ((1n << width) - 1n);
  return v === 0n ? 1n : v;
}

function sdkQuote(inputReserve, outputReserve, amountIn) {
  const poolInfo = {
    version: 4,
    mintA: { address: MINT_A, decimals: 9 },
    mintB: { address: MINT_B, decimals: 6 },
    baseReserve: new BN(inputReserve.toString()),
    quoteReserve: new BN(outputReserve.toString()),
  };
  const out = LiquidityModule.prototype.computeAmountOut.call({}, {
    poolInfo,
    amountIn: new BN(amountIn.toString()),
    mintIn: MINT_A,
    mintOut: MINT_B,
    slippage: 0,
  });
  return [out.fee.toString(), out.amountOut.toString()];
}

const lines = [];
function add(inputReserve, outputReserve, amountIn) {
  const [fee, out] = sdkQuote(inputReserve, outputReserve, amountIn);
  lines.push(`exact_in ${inputReserve} ${outputReserve} ${amountIn} ${fee} ${out}`);
}

// Extremes: full u64 reserves and amounts, tiny pools, amounts that the fee eats whole.
const extremes = [
  [U64_MAX, U64_MAX, U64_MAX],
  [U64_MAX, U64_MAX, 1n],
  [U64_MAX, 1n, U64_MAX],
  [1n, U64_MAX, U64_MAX],
  [1n, U64_MAX, 400n],
  [1000n, 1000n, 1n],
  [1000n, 1000n, 400n],
  [1000n, 1000n, 401n],
  [1_000_000_000n, 1_000_000_000n, 1_000_000n],
  [1_000_000_000n, 1_000_000_000n, 1_000_000_000n],
  [5_000_000_000_000n, 250_000_000n, 123_456_789n],
];
for (const [a, b, c] of extremes) add(a, b, c);

function bitLength(v) {
  return v.toString(2).length;
}

// Random cases: most amounts up to a few times the input reserve, as trades are; one in four of
// any size. About half are multiples of 400, where 25 / 10000 of the amount is a whole number and
// every rounding rule of the fee agrees.
for (let i = 0; i < 400; i++) {
  const inputReserve = randomUpTo(64);
  const outputReserve = randomUpTo(64);
  const amountBits = i % 4 === 3 ? 64 : Math.min(64, bitLength(inputReserve) + 2);
  let amount = randomUpTo(amountBits);
  if (i % 2 === 0) amount = amount - (amount % 400n) || 400n;
  add(inputReserve, outputReserve, amount);
}

const header = [
  "# Raydium AMM v4 exact-in quotes from @raydium-io/raydium-sdk-v2 computeAmountOut (fee 25/10000).",
  "# exact_in <input reserve> <output reserve> <amount in> <sdk fee> <sdk amount out>",
];
fs.writeFileSync(path.join(__dirname, "..", "vectors.txt"), header.concat(lines).join("\n") + "\n");
console.log(`wrote ${lines.length} vectors`);
