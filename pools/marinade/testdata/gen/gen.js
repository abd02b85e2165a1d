// Writes ../state_vectors.txt: random Marinade state accounts (valid bools, zeros after byte
// 638) decoded by the Marinade SDK's own Anchor account coder, with the fields the stake-pool
// protocol reads.
//
//   npm install && node gen.js
//
// Lines: state <hex data> <stake list> <delayed unstake cooling down> <min stake>
//        <validator list> <total active balance> <auto add validator> <msol leg>
//        <available reserve balance> <msol supply> <circulating ticket balance>
//        <staking sol cap> <emergency cooling down> <paused> <withdraw stake account enabled>
//        <max stake moved per epoch>
const fs = require("fs");
const path = require("path");
const { BorshAccountsCoder } = require("@coral-xyz/anchor");
const { IDL } = require("@marinade.finance/marinade-ts-sdk/dist/src/programs/idl/types/marinade_finance.js");

const coder = new BorshAccountsCoder(IDL);
let seed = 0x1234567;
function byte() {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  seed >>>= 0;
  return seed & 0xff;
}

const lines = [];
for (let i = 0; i < 40; ++i) {
  const data = Buffer.alloc(1024);
  for (let j = 0; j < 638; ++j) data[j] = byte();
  data[608] = byte() & 1; // paused
  data[617] = byte() & 1; // withdraw stake account enabled
  if (i % 4 === 0) data[384] = 0; // auto add off
  const s = coder.decodeUnchecked("state", data);
  const v = [
    s.stakeSystem.stakeList.account.toBase58(),
    s.stakeSystem.delayedUnstakeCoolingDown.toString(),
    s.stakeSystem.minStake.toString(),
    s.validatorSystem.validatorList.account.toBase58(),
    s.validatorSystem.totalActiveBalance.toString(),
    String(s.validatorSystem.autoAddValidatorEnabled),
    s.liqPool.msolLeg.toBase58(),
    s.availableReserveBalance.toString(),
    s.msolSupply.toString(),
    s.circulatingTicketBalance.toString(),
    s.stakingSolCap.toString(),
    s.emergencyCoolingDown.toString(),
    s.paused ? "1" : "0",
    s.withdrawStakeAccountEnabled ? "1" : "0",
    String(s.maxStakeMovedPerEpoch.basisPoints),
  ];
  lines.push(`state ${data.subarray(0, 638).toString("hex")} ${v.join(" ")}`);
}
fs.writeFileSync(path.join(__dirname, "..", "state_vectors.txt"), lines.join("\n") + "\n");
