// Writes ../conversions.txt: the pool tokens minted for a deposit and the lamports paid for a
// withdrawal, as @solana/spl-stake-pool computes them, over random pools with extreme values.
// The two calculations are internal to the package's bundle; they are taken from it verbatim at
// run time so the vectors come from the SDK itself.
//
//   npm install && node gen.js
//
// Lines: deposit <total_lamports> <pool_token_supply> <lamports> <pool_tokens>
//        withdraw <total_lamports> <pool_token_supply> <pool_tokens> <lamports>
// Results are unbounded integers (the SDK does not stop at 64 bits).
const fs = require("fs");
const path = require("path");
const BN = require("bn.js");

const bundle = fs.readFileSync(
  require.resolve("@solana/spl-stake-pool/dist/index.cjs.js"),
  "utf8",
);
function extract(name) {
  const start = bundle.indexOf(`function ${name}(`);
  const end = bundle.indexOf("\n}\n", start);
  if (start < 0 || end < 0) throw new Error(`${name} not found`);
  return bundle.slice(start, end + 2);
}
const calc = new Function(
  "BN",
  `${extract("calcPoolTokensForDeposit")}\n${extract("calcLamportsWithdrawAmount")}\n` +
    "return { calcPoolTokensForDeposit, calcLamportsWithdrawAmount };",
)(BN);

// Deterministic generator (xorshift64*), so the file is reproducible.
let state = 0x9e3779b97f4a7c15n;
function next64() {
  state ^= state >> 12n;
  state ^= (state << 25n) & 0xffffffffffffffffn;
  state ^= state >> 27n;
  return (state * 0x2545f4914f6cdd1dn) & 0xffffffffffffffffn;
}
const U64_MAX = (1n << 64n) - 1n;
const extremes = [0n, 1n, 2n, 999n, 1_000_000_000n, 2_282_880n, U64_MAX - 1n, U64_MAX];
function pick() {
  const r = next64() % 4n;
  if (r === 0n) return extremes[Number(next64() % BigInt(extremes.length))];
  if (r === 1n) return next64() >> (next64() % 64n); // any magnitude
  if (r === 2n) return next64() % 100_000_000_000_000_000n; // chain-sized
  return next64();
}

const lines = [];
for (let i = 0; i < 600; ++i) {
  const total = pick();
  const supply = pick();
  const amount = pick();
  const pool = { totalLamports: new BN(total.toString()), poolTokenSupply: new BN(supply.toString()) };
  const tokens = calc.calcPoolTokensForDeposit(pool, new BN(amount.toString()));
  lines.push(`deposit ${total} ${supply} ${amount} ${tokens.toString()}`);
  if (supply !== 0n) {
    const lamports = calc.calcLamportsWithdrawAmount(pool, new BN(amount.toString()));
    lines.push(`withdraw ${total} ${supply} ${amount} ${lamports.toString()}`);
  }
}
fs.writeFileSync(path.join(__dirname, "..", "conversions.txt"), lines.join("\n") + "\n");
