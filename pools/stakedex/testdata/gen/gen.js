// Writes ../addresses.txt: addresses the stake-pool routes and protocols derive, computed with
// Solana's own @solana/web3.js from random keys.
//
//   npm install && node gen.js
//
// Lines (keys in base58):
//   route_single <main> <address>
//   route_pair <a> <b> <address>
//   fee <mint> <address>
//   bridge <user> <seed u32> <address>
//   slumdog <bridge> <address>
//   record <stake account> <address>
//   spl_deposit_authority <program> <pool> <address>     (likewise spl_withdraw_authority)
//   spl_validator_stake <program> <vote> <pool> <suffix u32> <address>
//   deposit_cap <pool> <address>
//   marinade_duplication_flag <vote> <address>
//   lido_validator_stake <vote> <seed u64> <address>
const fs = require("fs");
const path = require("path");
const { PublicKey, StakeProgram } = require("@solana/web3.js");

const STAKEDEX = new PublicKey("stkitrT1Uoy18Dk1fTrgPw8W6MVzoCfYoAFT4MLsmhq");
const UNSTAKE_IT = new PublicKey("unpXTU2Ndrc7WWNyEhQWe4udTzSibLPi25SXv2xbCHQ");
const UNSTAKE_IT_POOL = new PublicKey("FypPtwbY3FUfzJUtXHSyVRokVKG2jKtH29FmK4ebxRSd");
const GUARD = new PublicKey("sdcQPewqY4aVLrXRj5meSPWyE2Hi39tufwMY5XbKGYg");
const MARINADE = new PublicKey("MarBmsSgKXdrN1egZf5sqe1TMai9K1rChYNDJgjq7aD");
const MARINADE_STATE = new PublicKey("8szGkuLTAux9XMgZ2vtY39jVSowEcpBfFfD8hXSEqdGC");
const LIDO = new PublicKey("CrX7kMhLC3cSsXJdT7JDgqrRVWGnUpX3gfEfxxU2NVLi");
const LIDO_STATE = new PublicKey("49Yi1TKkNyYjPAFdR9LBvoHcUjuPX4Df5T5yv39w2XTn");
const SPL_PROGRAMS = [
  new PublicKey("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy"),
  new PublicKey("SP12tWFxD9oJsVWNavTTBZvMbA6gkAmxtVgxdqvyvhY"),
  new PublicKey("SPMBzsVUuoHA4Jm6KunbsotaahvVikZs1JyTW6iJvbn"),
];

// Deterministic keys (xorshift32), so the file is reproducible.
let state = 0x2545f491;
function byte() {
  state ^= state << 13;
  state ^= state >>> 17;
  state ^= state << 5;
  state >>>= 0;
  return state & 0xff;
}
const key = () => new PublicKey(Uint8Array.from({ length: 32 }, byte));
const u32 = () => (byte() << 24) | (byte() << 16) | (byte() << 8) | byte();
const le32 = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n >>> 0);
  return b;
};
const pda = (seeds, program) => PublicKey.findProgramAddressSync(seeds, program)[0].toBase58();

async function main() {
const lines = [];
for (let i = 0; i < 20; ++i) {
  const a = key();
  const b = i % 5 === 0 ? a : key();
  lines.push(`route_single ${a} ${pda([a.toBuffer()], STAKEDEX)}`);
  const [lo, hi] = Buffer.compare(a.toBuffer(), b.toBuffer()) < 0 ? [a, b] : [b, a];
  lines.push(`route_pair ${a} ${b} ${pda([lo.toBuffer(), hi.toBuffer()], STAKEDEX)}`);
  lines.push(`fee ${a} ${pda([Buffer.from("fee"), a.toBuffer()], STAKEDEX)}`);
  const seed = i === 0 ? 0 : i === 1 ? 0xffffffff : u32() >>> 0;
  const bridge = new PublicKey(pda([Buffer.from("bridge_stake"), a.toBuffer(), le32(seed)], STAKEDEX));
  lines.push(`bridge ${a} ${seed} ${bridge}`);
  const slumdog = await PublicKey.createWithSeed(bridge, "slumdog", StakeProgram.programId);
  lines.push(`slumdog ${bridge} ${slumdog}`);
  lines.push(`record ${b} ${pda([UNSTAKE_IT_POOL.toBuffer(), b.toBuffer()], UNSTAKE_IT)}`);
  const program = SPL_PROGRAMS[i % SPL_PROGRAMS.length];
  lines.push(`spl_deposit_authority ${program} ${a} ${pda([a.toBuffer(), Buffer.from("deposit")], program)}`);
  lines.push(`spl_withdraw_authority ${program} ${a} ${pda([a.toBuffer(), Buffer.from("withdraw")], program)}`);
  const suffix = i % 2 === 0 ? 0 : u32() >>> 0;
  const vsSeeds = [b.toBuffer(), a.toBuffer()];
  if (suffix !== 0) vsSeeds.push(le32(suffix));
  lines.push(`spl_validator_stake ${program} ${b} ${a} ${suffix} ${pda(vsSeeds, program)}`);
  lines.push(`deposit_cap ${a} ${pda([a.toBuffer()], GUARD)}`);
  lines.push(
    `marinade_duplication_flag ${b} ${pda([MARINADE_STATE.toBuffer(), Buffer.from("unique_validator"), b.toBuffer()], MARINADE)}`,
  );
  const lidoSeed = i === 0 ? 0n : (BigInt(u32() >>> 0) << 32n) | BigInt(u32() >>> 0);
  const seed8 = Buffer.alloc(8);
  seed8.writeBigUInt64LE(lidoSeed);
  lines.push(
    `lido_validator_stake ${b} ${lidoSeed} ${pda([LIDO_STATE.toBuffer(), b.toBuffer(), Buffer.from("validator_stake_account"), seed8], LIDO)}`,
  );
}
fs.writeFileSync(path.join(__dirname, "..", "addresses.txt"), lines.join("\n") + "\n");
}
main();
