// Writes ../liquid_unstake_vectors.txt with the Marinade SDK's own helpers:
//
//   npm install && node gen.js
//
// Lines: fee <min bps> <max bps> <liquidity target> <lamports available> <lamports to obtain>
//            <fee bps>                                       (unstakeNowFeeBp)
//        value <msol> <lamports under control - tickets> <msol supply> <lamports>
//                                                            (proportionalBN, the mSOL price)
const fs = require("fs");
const path = require("path");
const { BN } = require("@coral-xyz/anchor");
const H = require("@marinade.finance/marinade-ts-sdk/dist/src/util/state-helpers.js");

let seed = 0x2545f491n;
function next() {
  seed ^= (seed << 13n) & 0xffffffffffffffffn;
  seed ^= seed >> 7n;
  seed ^= (seed << 17n) & 0xffffffffffffffffn;
  return seed;
}
// A value of up to `bits` bits, small ones and edges included.
function u(bits) {
  const r = next();
  const pick = r % 8n;
  if (pick === 0n) return 0n;
  if (pick === 1n) return (r >> 8n) % 4n;
  return (r >> 3n) % (1n << BigInt(bits));
}

const lines = [];
for (let i = 0; i < 300; ++i) {
  const min = Number(next() % 1000n);
  const max = min + Number(next() % 1000n);
  const target = u(48) + 1n;
  const available = u(50);
  // Around the available amount and around the target, so every branch is met.
  let toObtain;
  switch (i % 4) {
    case 0: toObtain = u(50); break;
    case 1: toObtain = available; break;
    case 2: toObtain = available > target ? available - target : 0n; break;
    default: toObtain = available > target ? available - target + 1n : available / 2n;
  }
  const bps = H.unstakeNowFeeBp(min, max, new BN(target.toString()), new BN(available.toString()),
                                new BN(toObtain.toString()));
  lines.push(`fee ${min} ${max} ${target} ${available} ${toObtain} ${bps}`);
}
for (let i = 0; i < 200; ++i) {
  const msol = u(60);
  const backing = u(62);
  const supply = i % 10 === 0 ? 0n : u(62);
  const lamports = H.proportionalBN(new BN(msol.toString()), new BN(backing.toString()),
                                    new BN(supply.toString()));
  if (BigInt(lamports.toString()) >= 1n << 64n) continue;
  lines.push(`value ${msol} ${backing} ${supply} ${lamports.toString()}`);
}
fs.writeFileSync(path.join(__dirname, "..", "liquid_unstake_vectors.txt"), lines.join("\n") + "\n");
