// Reference vectors from Meteora's own @meteora-ag/dlmm SDK (1.9.14, the program's current swap
// rules: the fee on the input or on the output, and limit orders resting in bins).
// Run once: `npm ci && node gen.js > ../sdk_vectors.txt` (swap_quotes.js makes the swap quotes).
// Lines:
//   price <bin_id> <bin_step> <q64 price>                    getQPriceFromId
//   fee <factor> <step> <exponent> <volatility> <weight> <total rate>            getTotalFee
//   bin <x> <y> <price> <step> <factor> <exponent> <volatility> <weight> <share> <swap_for_y>
//       <amount> <in> <out> <fee> <protocol fee> <fee on input> <orders trade> <ask side>
//       <orders partly filled before> <open orders>                      swapExactInQuoteAtBin
//   <fee> is the whole fee, the protocol's share included.
const dlmm = require(process.env.DLMM_NEW || "dlmm-1.9.14");
const dlmmQ = dlmm;
const BN = require(process.env.BN_JS || "bn.js");

const draws = require("./random");
const { rnd, int, pick } = draws(20261213);
const { limitOf } = draws;
function big(bits) {  // a random integer below 2^bits, often small or at the top
  const r = rnd();
  if (r < 0.1) return new BN(int(0, 3));
  if (r < 0.2) return new BN(1).shln(bits).subn(int(1, 3));
  let v = new BN(0);
  const b = int(1, bits);
  for (let i = 0; i < b; i += 16) v = v.shln(16).addn(int(0, 65535));
  return v.maskn(b);
}
const steps = [1, 2, 5, 10, 25, 80, 100, 250, 400];

console.log("# Meteora DLMM vectors from @meteora-ag/dlmm 1.9.14; see gen/gen.js for the format.");
for (let i = 0; i < 300; i++) {
  const step = pick(steps);
  const limit = limitOf(step);
  const id = pick([0, 1, -1, int(-limit, limit), int(-100, 100), limit, -limit]);
  console.log(`price ${id} ${step} ${dlmmQ.getQPriceFromId(new BN(id), new BN(step)).toString()}`);
}
const params = () => {
  const step = pick(steps);
  const s = {
    baseFactor: pick([0, 1, 5000, 10000, int(0, 65535)]), baseFeePowerFactor: pick([0, 0, 1, 2]),
    variableFeeControl: pick([0, 7500, int(0, 100000), int(0, 4294967295)]),
    protocolShare: pick([0, 500, 2000, int(0, 10000)]),
  };
  const v = { volatilityAccumulator: pick([0, 10000, int(0, 350000), int(0, 4294967295)]) };
  return { step, s, v };
};
for (let i = 0; i < 300; i++) {
  const { step, s, v } = params();
  const fee = dlmm.getTotalFee(step, s, v);
  console.log(`fee ${s.baseFactor} ${step} ${s.baseFeePowerFactor} ${v.volatilityAccumulator} ${s.variableFeeControl} ${fee}`);
}
let bins = 0;
while (bins < 600) {
  const { step, s, v } = params();
  if (dlmm.getTotalFee(step, s, v).gt(new BN(100000000))) continue;  // the SDK caps too
  const limit = limitOf(step);
  const id = pick([0, int(-200, 200), int(-limit, limit)]);
  const price = dlmmQ.getQPriceFromId(new BN(id), new BN(step));
  const orders = rnd() < 0.5;
  const bin = {
    amountX: big(64), amountY: big(64), price, limitOrderAskSide: rnd() < 0.5 ? 1 : 0,
    processedOrderRemainingAmount: orders ? pick([new BN(0), big(64), big(40)]) : new BN(0),
    openOrderAmount: orders ? pick([new BN(0), big(64), big(40)]) : new BN(0),
  };
  const swapForY = rnd() < 0.5;
  const feeOnInput = rnd() < 0.7;
  const amount = pick([big(64), big(40), new BN(1)]);
  if (amount.isZero()) continue;
  let r;
  try {
    r = dlmm.swapExactInQuoteAtBin(bin, step, s, v, amount, swapForY, orders, feeOnInput);
  } catch (e) { continue; }
  const u64 = new BN(1).shln(64);
  const fee = r.fee.add(r.protocolFee);
  if ([r.amountIn, r.amountOut, fee].some((x) => x.gte(u64))) continue;  // the chain fails
  console.log(`bin ${bin.amountX} ${bin.amountY} ${price} ${step} ${s.baseFactor} ${s.baseFeePowerFactor} ` +
    `${v.volatilityAccumulator} ${s.variableFeeControl} ${s.protocolShare} ${swapForY ? 1 : 0} ${amount} ` +
    `${r.amountIn} ${r.amountOut} ${fee} ${r.protocolFee} ${feeOnInput ? 1 : 0} ${orders ? 1 : 0} ` +
    `${bin.limitOrderAskSide} ${bin.processedOrderRemainingAmount} ${bin.openOrderAmount}`);
  bins++;
}
