// Encodes random Phoenix market accounts (random tree capacities, live and freed nodes, a
// shuffled free list, extreme prices and sizes, orders expiring by slot or time), decodes each
// with @ellipsis-labs/phoenix-sdk and writes the ladder the SDK gives at a random slot and time.
// One line per market:
//   <slot> <unix_timestamp> <taker_fee_bps> <base_lots_per_base_unit> <account hex>
//     | <bid price:size,...> | <ask price:size,...>
// Run once: `npm install && node gen.js > ../sdk_vectors.txt`.
const { PublicKey } = require("@solana/web3.js");
const { deserializeMarketData, MarketState } = require("@ellipsis-labs/phoenix-sdk");

let seed = 0x2545f4914f6cdd1dn;
function next() {
  // xorshift64*
  seed ^= seed >> 12n;
  seed ^= (seed << 25n) & 0xffffffffffffffffn;
  seed ^= seed >> 27n;
  return (seed * 0x2545f4914f6cdd1dn) & 0xffffffffffffffffn;
}
const below = (n) => Number(next() % BigInt(n));
const pick = (xs) => xs[below(xs.length)];
const U64_MAX = (1n << 64n) - 1n;

function price() {
  return pick([1n, BigInt(1 + below(12)), BigInt(1 + below(12)), 1n << 63n, U64_MAX, next(),
               BigInt(below(1_000_000))]);
}
function lots() {
  // Sizes stay below 2^58 so that no level sum passes 64 bits.
  return pick([0n, 1n, BigInt(below(1000)), next() >> 6n, (1n << 58n) - 1n]);
}
function limit(around) {
  if (below(2) === 0) return 0n;
  return BigInt(Math.max(1, around - 5 + below(11)));
}

function order(side, slot, ts) {
  const seq = next() >> 1n;
  return {
    price: price(),
    seq: side === "bid" ? ~seq & U64_MAX : seq,
    trader: BigInt(1 + below(3)),
    lots: lots(),
    lastSlot: limit(slot),
    lastTime: limit(ts),
  };
}

function putTree(buf, at, capacity, side, slot, ts) {
  const live = below(capacity + 1);
  const freed = below(capacity - live + 1);
  const total = live + freed;
  const bump = total + 1;
  buf.writeBigUInt64LE(BigInt(capacity), at + 16);
  buf.writeUInt32LE(bump, at + 24);
  // Freed nodes are a random subset of the allocated ones, linked in random order.
  const numbers = Array.from({ length: total }, (_, i) => i + 1);
  for (let i = numbers.length - 1; i > 0; i--) {
    const j = below(i + 1);
    [numbers[i], numbers[j]] = [numbers[j], numbers[i]];
  }
  const freeList = numbers.slice(0, freed);
  buf.writeUInt32LE(freed ? freeList[0] : bump, at + 28);
  for (let n = 1; n <= total; n++) {
    const node = at + 32 + (n - 1) * 64;
    const o = order(side, slot, ts);
    const k = freeList.indexOf(n);
    if (k >= 0) buf.writeUInt32LE(k + 1 < freed ? freeList[k + 1] : bump, node);
    buf.writeBigUInt64LE(o.price, node + 16);
    buf.writeBigUInt64LE(o.seq, node + 24);
    buf.writeBigUInt64LE(o.trader, node + 32);
    buf.writeBigUInt64LE(o.lots, node + 40);
    buf.writeBigUInt64LE(o.lastSlot, node + 48);
    buf.writeBigUInt64LE(o.lastTime, node + 56);
  }
}

function market() {
  const slot = 1_000 + below(100);
  const ts = 1_700_000_000 + below(100);
  const bidsSize = 1 + below(12), asksSize = 1 + below(12), seats = 1 + below(3);
  const bidsAt = 576 + 256 + 48;
  const asksAt = bidsAt + 32 + 64 * bidsSize;
  const seatsAt = asksAt + 32 + 64 * asksSize;
  const buf = Buffer.alloc(seatsAt + 32 + (16 + 32 + 96) * seats);
  buf.writeBigUInt64LE(next(), 0);
  buf.writeBigUInt64LE(1n, 8);
  buf.writeBigUInt64LE(BigInt(bidsSize), 16);
  buf.writeBigUInt64LE(BigInt(asksSize), 24);
  buf.writeBigUInt64LE(BigInt(seats), 32);
  buf.writeBigUInt64LE(1000n, 112);
  buf.writeBigUInt64LE(1n, 192);
  buf.writeBigUInt64LE(1000n, 200);
  const fee = BigInt(below(100));
  const perUnit = BigInt(1 + below(1_000_000));
  buf.writeBigUInt64LE(perUnit, 576 + 256);
  buf.writeBigUInt64LE(1000n, 576 + 256 + 8);
  buf.writeBigUInt64LE(fee, 576 + 256 + 24);
  putTree(buf, bidsAt, bidsSize, "bid", slot, ts);
  putTree(buf, asksAt, asksSize, "ask", slot, ts);
  // Slot and time go in as JS numbers: the SDK compares them with its decoded values numerically.
  const state = new MarketState({ address: PublicKey.default, data: deserializeMarketData(buf) });
  const ladder = state.getLadder(slot, ts, -1);
  const side = (levels) =>
    levels.map((l) => `${l.priceInTicks.toString()}:${l.sizeInBaseLots.toString()}`).join(",") || "-";
  return `${slot} ${ts} ${fee} ${perUnit} ${buf.toString("hex")} | ${side(ladder.bids)} | ${side(ladder.asks)}`;
}

console.log("# Phoenix ladders from @ellipsis-labs/phoenix-sdk 2.0.3; see gen/gen.js for the format.");
for (let i = 0; i < 120; i++) console.log(market());
