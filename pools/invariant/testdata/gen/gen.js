// Writes reference lines from Invariant's own SDK (@invariant-labs/sdk) for the arithmetic
// tests. One case per line, fields separated by spaces, all numbers raw integers:
//   price <tick> <sqrt price>
//   dx|dy <price a> <price b> <liquidity> <up 0|1> <amount | none>
//   xup|ydown <price> <liquidity> <amount> <add 0|1> <next price>
//   step <current> <target> <liquidity> <amount> <by amount in 0|1> <fee> <next> <in> <out> <fee amount>
//   enough <amount> <price> <liquidity> <fee> <by amount in 0|1> <x to y 0|1> <0|1>
// Inputs come from a fixed-seed generator, so the output is the same on every run.
const { BN } = require('@project-serum/anchor');
const m = require('@invariant-labs/sdk/lib/math');

let seed = 20261214;
const random = () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const int = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
// A number of up to `digits` decimal digits, with its length drawn first.
const big = (minDigits, maxDigits) => {
  const n = int(minDigits, maxDigits);
  let s = String(int(1, 9));
  for (let i = 1; i < n; ++i) s += String(int(0, 9));
  return new BN(s);
};
const price = (tick) => m.calculatePriceSqrt(tick);
const U64_MAX = new BN('18446744073709551615');
const out = [];
const b = (x) => (x ? 1 : 0);

for (let tick = -221818; tick <= 221818; tick += 997) out.push(`price ${tick} ${price(tick).v}`);
for (const tick of [-221818, -221817, -2, -1, 0, 1, 2, 221817, 221818])
  out.push(`price ${tick} ${price(tick).v}`);
for (let i = 0; i < 300; ++i) {
  const tick = int(-221818, 221818);
  out.push(`price ${tick} ${price(tick).v}`);
}

const FEES = ['0', '100000000', '3000000000', '10000000000', '100000000000', '1000000000000'];
const randomLiquidity = () => big(7, 28);
const randomPricePair = () => {
  const t = int(-40000, 40000);
  return [price(t), price(t + int(-3000, 3000))];
};

for (let i = 0; i < 400; ++i) {
  const [pa, pb] = randomPricePair();
  const l = { v: randomLiquidity() };
  for (const up of [true, false]) {
    const dx = m.getDeltaX(pa, pb, l, up);
    const dy = m.getDeltaY(pa, pb, l, up);
    out.push(`dx ${pa.v} ${pb.v} ${l.v} ${b(up)} ${dx === null ? 'none' : dx}`);
    out.push(`dy ${pa.v} ${pb.v} ${l.v} ${b(up)} ${dy === null ? 'none' : dy}`);
  }
}

for (let i = 0; i < 400; ++i) {
  const p = price(int(-40000, 40000));
  const l = { v: randomLiquidity() };
  const amount = big(1, 15);
  for (const add of [true, false]) {
    const x = m.getNextPriceXUp(p, l, amount, add);
    // Removing more than the range holds has no price.
    const bigLiquidity = l.v.mul(new BN(10).pow(new BN(18)));
    if (add || bigLiquidity.gt(p.v.mul(amount))) out.push(`xup ${p.v} ${l.v} ${amount} ${b(add)} ${x.v}`);
    const y = m.getNextPriceYDown(p, l, amount, add);
    if (!y.v.isNeg()) out.push(`ydown ${p.v} ${l.v} ${amount} ${b(add)} ${y.v}`);
  }
}

for (let i = 0; i < 1500; ++i) {
  const [current, target] = randomPricePair();
  const l = { v: random() < 0.05 ? new BN(0) : randomLiquidity() };
  const amount = big(1, 16);
  const byAmountIn = random() < 0.5;
  const fee = { v: new BN(FEES[int(0, FEES.length - 1)]) };
  if (amount.gt(U64_MAX)) continue;
  let r;
  try {
    r = m.calculateSwapStep(current, target, l, amount, byAmountIn, fee);
  } catch (e) {
    continue;  // an amount beyond 64 bits: the arithmetic refuses it
  }
  out.push(
    `step ${current.v} ${target.v} ${l.v} ${amount} ${b(byAmountIn)} ${fee.v} ${r.nextPrice.v} ` +
      `${r.amountIn} ${r.amountOut} ${r.feeAmount}`);
}

for (let i = 0; i < 400; ++i) {
  const p = price(int(-40000, 40000));
  const l = { v: randomLiquidity() };
  const amount = big(1, 8);
  const fee = { v: new BN(FEES[int(0, FEES.length - 2)]) };
  const byAmountIn = random() < 0.5;
  const xToY = random() < 0.5;
  let r;
  try {
    r = m.isEnoughAmountToPushPrice(amount, p, l, fee, byAmountIn, xToY);
  } catch (e) {
    continue;
  }
  out.push(`enough ${amount} ${p.v} ${l.v} ${fee.v} ${b(byAmountIn)} ${b(xToY)} ${b(r)}`);
}

process.stdout.write(out.join('\n') + '\n');
