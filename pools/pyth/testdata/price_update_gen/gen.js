// Encodes random PriceUpdateV2 accounts with the account coder of Pyth's Solana receiver client
// (its own IDL), decodes each back with that coder and writes the bytes and the fields. One line
// per account:
//   update <hex of the account> <write authority hex> <level: full | partial> <signatures>
//     <feed id hex> <price> <conf> <exponent> <publish time> <prev publish time> <ema price>
//     <ema conf> <posted slot>
// The IDL module is not among the package exports, so it is required by its path.
// Run once: `npm install && node gen.js > ../price_update_vectors.txt`.
const { BorshAccountsCoder, BN } = require("@coral-xyz/anchor");
const { PublicKey } = require("@solana/web3.js");
const { IDL } = require("./node_modules/@pythnetwork/pyth-solana-receiver/dist/cjs/idl/pyth_solana_receiver.cjs");

let seed = 0x2545f4914f6cdd1dn;
function next() {
  // xorshift64*
  seed ^= seed >> 12n;
  seed ^= (seed << 25n) & 0xffffffffffffffffn;
  seed ^= seed >> 27n;
  return (seed * 0x9e3779b97f4a7c15n) & 0xffffffffffffffffn;
}
const below = (n) => Number(next() % BigInt(n));
const pick = (xs) => xs[below(xs.length)];
const U64_MAX = (1n << 64n) - 1n;
const I64_MIN = -(1n << 63n);
const I64_MAX = (1n << 63n) - 1n;
const u64 = () => pick([0n, 1n, U64_MAX, next(), BigInt(below(1_000_000_000))]);
const i64 = () => pick([0n, 1n, -1n, I64_MIN, I64_MAX, BigInt.asIntN(64, next()),
                        1_700_000_000n + BigInt(below(100_000))]);
const bytes = (n) => Array.from({ length: n }, () => below(256));
const hex = (xs) => Buffer.from(xs).toString("hex");

const coder = new BorshAccountsCoder(IDL);
const lines = ["# PriceUpdateV2 accounts of @pythnetwork/pyth-solana-receiver 0.14.0; see price_update_gen/gen.js."];
(async () => {
  for (let n = 0; n < 200; n++) {
    const full = below(2) === 0;
    const account = {
      writeAuthority: new PublicKey(Buffer.from(bytes(32))),
      verificationLevel: full ? { full: {} } : { partial: { numSignatures: below(256) } },
      priceMessage: {
        feedId: bytes(32),
        price: new BN(i64().toString()),
        conf: new BN(u64().toString()),
        exponent: pick([-12, -8, -5, 0, 3, -2147483648, 2147483647]),
        publishTime: new BN(i64().toString()),
        prevPublishTime: new BN(i64().toString()),
        emaPrice: new BN(i64().toString()),
        emaConf: new BN(u64().toString()),
      },
      postedSlot: new BN(u64().toString()),
    };
    const data = await coder.encode("priceUpdateV2", account);
    const d = coder.decode("priceUpdateV2", data);
    const m = d.priceMessage;
    const level = d.verificationLevel.full ? "full" : "partial";
    const signatures = d.verificationLevel.partial ? d.verificationLevel.partial.numSignatures : 0;
    lines.push(["update", data.toString("hex"), d.writeAuthority.toBuffer().toString("hex"), level,
                signatures, hex(m.feedId), m.price.toString(), m.conf.toString(), m.exponent,
                m.publishTime.toString(), m.prevPublishTime.toString(), m.emaPrice.toString(),
                m.emaConf.toString(), d.postedSlot.toString()].join(" "));
  }
  console.log(lines.join("\n"));
})();
