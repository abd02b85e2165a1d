// Vectors from @openbook-dex/openbook-v2's own client:
//   market <account hex> <fields as the client's account coder decodes them>
//       markets encoded with the client's Anchor account coder from random field values;
//   oracle <account hex> <price> <last update slot> <deviation>
//       ManualOracle (StubOracle) accounts encoded the same way;
//   book <side 0 bids|1 asks> <now> <node count> <account hex, first nodes only> <orders>
//       fixed-price book sides: random tree shapes over random leaves (encoded with the client's
//       LeafNode and InnerNode layouts) at random handles among free slots, decoded with
//       BookSide.decodeAccountfromBuffer and listed in the order of BookSide.items(), each order as
//       price:seq:quantity:expired. Bytes after the listed nodes are zero.
// The client throws "Not implemented yet" for oracle-pegged orders, so the pegged trees are
// empty; no order expires exactly at `now` (the client counts it live there, the program
// expired). Run once: `npm install && node gen.js > ../sdk_vectors.txt`.
const { IDL, BookSide } = require("@openbook-dex/openbook-v2");
const { BorshCoder, BN } = require("@coral-xyz/anchor");
const { PublicKey } = require("@solana/web3.js");

let seed = 0x6a09e667f3bcc909n;
function next() {
  // xorshift64*
  seed ^= seed >> 12n;
  seed ^= (seed << 25n) & 0xffffffffffffffffn;
  seed ^= seed >> 27n;
  return (seed * 0x2545f4914f6cdd1dn) & 0xffffffffffffffffn;
}
const below = (n) => Number(next() % BigInt(n));
const pick = (xs) => xs[below(xs.length)];
const I64_MAX = (1n << 63n) - 1n;
const I64_MIN = -(1n << 63n);
const i64 = () => pick([0n, 1n, -1n, I64_MAX, I64_MIN, BigInt.asIntN(64, next()), BigInt(below(1e6))]);
const u64 = () => pick([0n, 1n, (1n << 64n) - 1n, next()]);
const key = () => new PublicKey(Buffer.from(Array.from({ length: 32 }, () => below(256))));
const optionalKey = () => (below(3) === 0 ? PublicKey.default : key());
const f64 = () => pick([0, 0.1, 1e-9, 2.5e12, -1, Number.MAX_VALUE, below(1e9) / 1e6]);
const bn = (v) => new BN(v.toString());

const coder = new BorshCoder(IDL);
const accounts = coder.accounts;
const types = coder.types;
const lines = ["# OpenBook V2 accounts and book orders from @openbook-dex/openbook-v2 0.2.10; see gen/gen.js."];
const opt = (k) => (k.equals(PublicKey.default) ? "-" : k.toBase58());

(async () => {
  for (let n = 0; n < 60; n++) {
    const m = {
      bump: below(256), baseDecimals: below(256), quoteDecimals: below(256), padding1: [0, 0, 0, 0, 0],
      marketAuthority: key(), timeExpiry: bn(i64()), collectFeeAdmin: key(),
      openOrdersAdmin: { key: optionalKey() }, consumeEventsAdmin: { key: optionalKey() },
      closeMarketAdmin: { key: optionalKey() }, name: Array.from({ length: 16 }, () => below(256)),
      bids: key(), asks: key(), eventHeap: key(), oracleA: { key: optionalKey() },
      oracleB: { key: optionalKey() },
      oracleConfig: { confFilter: f64(), maxStalenessSlots: bn(i64()), reserved: new Array(72).fill(0) },
      quoteLotSize: bn(i64()), baseLotSize: bn(i64()), seqNum: bn(u64()), registrationTime: bn(i64()),
      makerFee: bn(i64()), takerFee: bn(i64()), feesAccrued: bn(next()), feesToReferrers: bn(next()),
      referrerRebatesAccrued: bn(u64()), feesAvailable: bn(u64()), makerVolume: bn(next()),
      takerVolumeWoOo: bn(next()), baseMint: key(), quoteMint: key(), marketBaseVault: key(),
      baseDepositTotal: bn(u64()), marketQuoteVault: key(), quoteDepositTotal: bn(u64()),
      reserved: new Array(128).fill(0),
    };
    const data = await accounts.encode("market", m);
    const d = accounts.decode("market", data);
    lines.push(["market", data.toString("hex"), d.baseDecimals, d.quoteDecimals,
      d.marketAuthority.toBase58(), opt(d.openOrdersAdmin.key), d.bids.toBase58(), d.asks.toBase58(),
      d.eventHeap.toBase58(), opt(d.oracleA.key), opt(d.oracleB.key),
      d.oracleConfig.confFilter, d.oracleConfig.maxStalenessSlots.toString(),
      d.quoteLotSize.toString(), d.baseLotSize.toString(), d.makerFee.toString(), d.takerFee.toString(),
      d.baseMint.toBase58(), d.quoteMint.toBase58(), d.marketBaseVault.toBase58(),
      d.marketQuoteVault.toBase58()].join(" "));
  }

  for (let n = 0; n < 30; n++) {
    const o = { owner: key(), mint: key(), price: f64(), lastUpdateTs: bn(i64()),
                lastUpdateSlot: bn(u64()), deviation: f64(), reserved: new Array(104).fill(0) };
    const data = await accounts.encode("stubOracle", o);
    const d = accounts.decode("stubOracle", data);
    lines.push(["oracle", data.toString("hex"), d.price, d.lastUpdateSlot.toString(), d.deviation].join(" "));
  }

  const leafLayout = types.encode.bind(types);
  for (let n = 0; n < 120; n++) {
    const side = below(2);
    const now = 1_700_000_000 + below(1000);
    const count = pick([0, 1, 2, 5, 1 + below(30), 1 + below(30)]);
    const capacity = Math.max(1, 2 * count + below(8));
    const data = Buffer.alloc(8 + 832 + capacity * 88);
    Buffer.from("482ce18db2826139", "hex").copy(data, 0);
    data[8 + 304] = side;
    // Random free handles; leftover slots get free-node tags.
    const handles = Array.from({ length: capacity }, (_, i) => i);
    for (let i = handles.length - 1; i > 0; i--) {
      const j = below(i + 1);
      [handles[i], handles[j]] = [handles[j], handles[i]];
    }
    for (let h = 0; h < capacity; h++) data[8 + 832 + h * 88] = pick([0, 3, 4]);
    const leaves = [];
    for (let i = 0; i < count; i++) {
      const price = pick([1n, 2n, BigInt(1 + below(50)), BigInt(1 + below(50)), I64_MAX, next() >> 1n]);
      const seq = next();
      let tif = pick([0, 0, 1 + below(100), 65535]);
      let ts = BigInt(now - below(200));
      if (tif !== 0 && ts + BigInt(tif) === BigInt(now)) tif += 1;
      const low = side === 0 ? ~seq & ((1n << 64n) - 1n) : seq;
      leaves.push({ key: (price << 64n) | low, tif, ts, qty: pick([0n, 1n, BigInt(below(1e6)), I64_MAX]) });
    }
    leaves.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
    let used = 0;
    const put = (lo, hi) => {
      const handle = handles[used++];
      const at = 8 + 832 + handle * 88;
      if (hi - lo === 1) {
        const l = leaves[lo];
        const buf = leafLayout("LeafNode", {
          tag: 2, ownerSlot: below(256), timeInForce: l.tif, padding: [0, 0, 0, 0], key: bn(l.key),
          owner: key(), quantity: bn(l.qty), timestamp: bn(l.ts), pegLimit: bn(i64()),
          clientOrderId: bn(u64()) });
        buf.copy(data, at);
        return handle;
      }
      const mid = lo + 1 + below(hi - lo - 1);  // random shape
      const left = put(lo, mid);
      const right = put(mid, hi);
      const buf = leafLayout("InnerNode", {
        tag: 1, padding: [0, 0, 0], prefixLen: below(128), key: bn(next()), children: [left, right],
        childEarliestExpiry: [bn(u64()), bn(u64())], reserved: new Array(40).fill(0) });
      buf.copy(data, at);
      return handle;
    };
    const root = count ? put(0, count) : below(capacity);
    data.writeUInt32LE(root, 8);
    data.writeUInt32LE(count, 12);
    const full = Buffer.alloc(8 + 832 + 1024 * 88);
    data.copy(full);
    const book = new BookSide({ client: { program: { _coder: coder } } }, PublicKey.default,
                              BookSide.decodeAccountfromBuffer(full), side === 0 ? { bid: {} } : { ask: {} });
    book.clusterTime = new BN(now);
    const orders = [];
    for (const o of book.items())
      orders.push(`${o.priceLots.toString()}:${o.seqNum.toString()}:${o.leafNode.quantity.toString()}:${o.isExpired ? 1 : 0}`);
    lines.push(["book", side, now, capacity, data.toString("hex"), orders.length ? orders.join(",") : "-"].join(" "));
  }
  console.log(lines.join("\n"));
})();
