// Writes ../state_vectors.txt: random Lido state and validator list accounts decoded by the
// Solido SDK itself (its account readers and its stake-account derivation, fed through a stub
// connection), with the fields the stake-pool protocol reads.
//
//   npm install && node gen.js
//
// Lines: lido <state hex> <list hex> <account type> <computed in epoch> <stSOL supply>
//        <SOL balance> <validator list> <max commission> <validator count>
//        <heaviest vote account> <its stake seeds begin> <its validator stake account>
const fs = require("fs");
const path = require("path");
const { PublicKey, Connection } = require("@solana/web3.js");
const { SolidoSDK } = require("@lidofinance/solido-sdk");

let seed = 0x7f4a7c15;
function byte() {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  seed >>>= 0;
  return seed & 0xff;
}
const bytes = (n) => Buffer.from(Array.from({ length: n }, byte));

async function main() {
  const sdk = new SolidoSDK("mainnet-beta", new Connection("http://127.0.0.1:9"));
  const lines = [];
  for (let i = 0; i < 30; ++i) {
    const state = bytes(418);
    state[0] = byte() & 3;
    const count = 1 + (byte() % 6);
    const list = Buffer.concat([bytes(6), Buffer.alloc(4), bytes(89 * count)]);
    list.writeUInt32LE(count, 6);
    for (let v = 0; v < count; ++v) {
      list[10 + 89 * v + 88] = byte() & 1; // active
      if (i % 3 === 0 && v === count - 1) list.copy(list, 10 + 89 * v + 80, 10 + 80, 10 + 88); // a tie
    }
    const listKey = new PublicKey(state.subarray(353, 385));
    const accounts = new Map([
      [sdk.programAddresses.solidoInstanceId.toBase58(), state],
      [listKey.toBase58(), list],
    ]);
    sdk.connection = { getAccountInfo: async (key) => ({ data: accounts.get(key.toBase58()) }) };
    sdk.programAddresses = { ...sdk.programAddresses, validatorList: listKey };
    sdk.solidoAccountInfo = undefined;
    const info = await sdk.getAccountInfo();
    const validators = await sdk.getValidatorList();
    const heaviest = validators.reduce((b, a) =>
      b.effective_stake_balance.gt(a.effective_stake_balance) ? b : a,
    );
    const stakeAccount = await sdk.calculateStakeAccountAddress(heaviest);
    lines.push(
      [
        "lido",
        state.toString("hex"),
        list.toString("hex"),
        info.account_type,
        info.exchange_rate.computed_in_epoch.toString(),
        info.exchange_rate.st_sol_supply.toString(),
        info.exchange_rate.sol_balance.toString(),
        new PublicKey(info.validator_list).toBase58(),
        info.max_commission_percentage,
        validators.length,
        new PublicKey(heaviest.vote_account_address).toBase58(),
        heaviest.stake_seeds.begin.toString(),
        stakeAccount.toBase58(),
      ].join(" "),
    );
  }
  fs.writeFileSync(path.join(__dirname, "..", "state_vectors.txt"), lines.join("\n") + "\n");
  process.exit(0);
}
main();
