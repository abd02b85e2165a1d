// Reference vectors from Meteora's own @meteora-ag/dlmm SDK (1.5.4, whose swap arithmetic is the
// input-fee form the pair program charges). Bin prices come from
// the newer SDK's Q64 power (getQPriceFromId); the 1.5.4 one prices bins in decimals only.
// Run once: `npm ci && node gen.js > ../sdk_vectors.txt` (swap_quotes.js makes the swap quotes).
// Lines:
//   price <bin_id> <bin_step> <q64 price>                    getQPriceFromId
//   fee <factor> <step> <exponent> <volatility> <weight> <total rate>            getTotalFee
//   bin <x> <y> <price> <step> <factor> <exponent> <volatility> <weight> <share> <swap_for_y>
//       <amount> <in> <out> <fee> <protocol fee>                          swapExactInQuoteAtBin
const dlmm = require(process.env.DLMM_OLD || "dlmm-1.5.4");
const dlmmQ = require(process.env.DLMM_NEW || "dlmm-1.9.14");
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

console.log("# Meteora DLMM vectors from @meteora-ag/dlmm 1.5.4 (1.9.14 for Q64 prices); see gen/gen.js for the format.");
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
  const bin = { amountX: big(64), amountY: big(64), price };
  const swapForY = rnd() < 0.5;
  const amount = pick([big(64), big(40), new BN(1)]);
  if (amount.isZero()) continue;
  let r;
  try {
    r = dlmm.swapExactInQuoteAtBin(bin, step, s, v, amount, swapForY);
  } catch (e) { continue; }
  const u64 = new BN(1).shln(64);
  if ([r.amountIn, r.amountOut, r.fee, r.protocolFee].some((x) => x.gte(u64))) continue;  // the chain fails
  console.log(`bin ${bin.amountX} ${bin.amountY} ${price} ${step} ${s.baseFactor} ${s.baseFeePowerFactor} ` +
    `${v.volatilityAccumulator} ${s.variableFeeControl} ${s.protocolShare} ${swapForY ? 1 : 0} ${amount} ` +
    `${r.amountIn} ${r.amountOut} ${r.fee} ${r.protocolFee}`);
  bins++;
}
