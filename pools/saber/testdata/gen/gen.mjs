// Writes two-token swap vectors for Saber pools, computed with Saber's own SDK: the invariant
// (computeD), the new output balance (computeY) and the estimated swap output with its fees
// (calculateEstimatedSwapOutputAmount).
//
// Line format (space-separated, integers in decimal):
//   swap amp source_reserve destination_reserve amount
//        trade_fee_numerator trade_fee_denominator admin_trade_fee_numerator admin_trade_fee_denominator
//        d y before_fees fee admin_fee out
// where y is computeY(amp, source_reserve + amount, d) and the last four fields are the SDK's
// estimate (before_fees = destination_reserve - y). A field is "error" where the SDK throws: a
// zero reserve divides by zero, and the estimate refuses a y above the reserve. The SDK rounds
// the fee half up.
// Run: npm install && npm run gen
import { PublicKey } from "@solana/web3.js";
import { Token, TokenAmount, Percent } from "@saberhq/token-utils";
import { computeD, computeY, calculateEstimatedSwapOutputAmount } from "@saberhq/stableswap-sdk";

const U64_MAX = (1n << 64n) - 1n;

// splitmix64, seeded: the same file on every run.
let state = 0x5abe_5ab3_7777n;
function next() {
  state = (state + 0x9e3779b97f4a7c15n) & U64_MAX;
  let z = state;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & U64_MAX;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & U64_MAX;
  return z ^ (z >> 31n);
}
const below = (n) => next() % BigInt(n);
const pick = (xs) => xs[Number(below(xs.length))];
// Log-uniform in [1, 2^maxBits - 1].
function magnitude(maxBits = 64) {
  const bits = 1n + below(maxBits);
  const v = next() & ((1n << bits) - 1n);
  return v === 0n ? 1n : v;
}

const token = (seed, symbol) =>
  new Token({
    chainId: 101,
    address: new PublicKey(Buffer.alloc(32, seed)).toBase58(),
    decimals: 6,
    symbol,
    name: symbol,
  });
const TOKEN_A = token(1, "A");
const TOKEN_B = token(2, "B");

function sdkSwap(amp, src, dst, amount, fees) {
  const exchange = {
    ampFactor: amp,
    fees: {
      trade: new Percent(fees.tn, fees.td),
      adminTrade: new Percent(fees.an, fees.ad),
      withdraw: new Percent(0n, 1n),
      adminWithdraw: new Percent(0n, 1n),
    },
    reserves: [{ amount: new TokenAmount(TOKEN_A, src) }, { amount: new TokenAmount(TOKEN_B, dst) }],
  };
  const attempt = (f) => {
    try {
      return f();
    } catch (e) {
      return null;
    }
  };
  const d = attempt(() => computeD(amp, src, dst));
  const y = d === null ? null : attempt(() => computeY(amp, src + amount, d));
  const r = attempt(() => calculateEstimatedSwapOutputAmount(exchange, new TokenAmount(TOKEN_A, amount)));
  const text = (v) => (v === null ? "error" : v.toString());
  const estimate = r === null ? [null, null, null, null] : [r.outputAmountBeforeFees.raw, r.fee.raw, r.adminFee.raw, r.outputAmount.raw];
  return [d, y, ...estimate].map(text).join(" ");
}

const AMPS = [1n, 2n, 10n, 50n, 100n, 200n, 1000n, 10000n, 100000n, 1000000n];
const TRADE_FEES = [[0n, 1n], [1n, 10000n], [4n, 10000n], [25n, 10000n], [1n, 1000n], [3n, 1000n], [1n, 100n], [100n, 10000n]];
const ADMIN_FEES = [[0n, 1n], [1n, 2n], [50n, 100n], [1n, 3n], [1n, 1n]];

function reserve() {
  return pick([
    () => magnitude(),
    () => magnitude(20),
    () => 1n + below(1000),
    () => U64_MAX / 4n - below(1000000),
    () => (1n << 62n) + below(1n << 40n),
  ])();
}

const cases = [];
// Extremes first: tiny and near-u64 reserves, amp 1 and 10^6, one-sided pools.
for (const amp of [1n, 1000000n]) {
  cases.push([amp, 1n, 1n, 1n]);
  cases.push([amp, 1n, 2n, 1n]);
  cases.push([amp, 10n, 10n, 5n]);
  cases.push([amp, 0n, 1000000n, 1000n]);
  cases.push([amp, 1000000n, 0n, 1000n]);
  cases.push([amp, 0n, 0n, 1000n]);
  cases.push([amp, U64_MAX / 4n, U64_MAX / 4n, 1000000n]);
  cases.push([amp, U64_MAX / 2n, U64_MAX / 2n, 1n]);
  cases.push([amp, U64_MAX / 2n, U64_MAX / 2n, U64_MAX / 2n]);
  cases.push([amp, (1n << 63n) - 1n, 1000n, 1000n]);
  cases.push([amp, 1000n, (1n << 63n) - 1n, 1000n]);
  cases.push([amp, 1000000000n, 1n, 1000000n]);
  cases.push([amp, 1n, 1000000000n, 1000000n]);
}
while (cases.length < 600) {
  const amp = below(3) === 0n ? 1n + below(1000001) : pick(AMPS);
  const src = reserve();
  const dst = reserve();
  const amount = pick([() => magnitude(), () => 1n + below(src + 1n), () => 1n + below(1000000n), () => 1n])();
  cases.push([amp, src, dst, amount]);
}

console.log("# Saber two-token swaps from @saberhq/stableswap-sdk 3.0.0; see gen/gen.mjs for the format.");
for (const [amp, src, dst, amount] of cases) {
  if (src + amount > U64_MAX) continue;
  const [tn, td] = pick(TRADE_FEES);
  const [an, ad] = pick(ADMIN_FEES);
  const head = `swap ${amp} ${src} ${dst} ${amount} ${tn} ${td} ${an} ${ad}`;
  console.log(`${head} ${sdkSwap(amp, src, dst, amount, { tn, td, an, ad })}`);
}
