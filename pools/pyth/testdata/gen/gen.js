// Encodes random Pyth version-2 accounts (mostly valid price accounts with extreme field values,
// some with a wrong magic, version or account type, or cut short), decodes each with
// @pythnetwork/client and writes what the client reads. One line per account:
//   price <length> <hex of the first 240 bytes> <magic> <version> <type> <exponent> <timestamp>
//     <prev slot> <prev price> <prev conf> <prev timestamp> <agg price> <agg conf> <agg status>
//     <agg publish slot>
//   base <length> <hex of the first 240 bytes> <magic> <version> <type>   (not a valid price account)
// Bytes past 240 are zero. Run once: `npm install && node gen.js > ../sdk_vectors.txt`.
const { parsePriceData, parseBaseData, Magic } = require("@pythnetwork/client");

let seed = 0x9e3779b97f4a7c15n;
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
const I64_MIN = -(1n << 63n);
const I64_MAX = (1n << 63n) - 1n;

const u64 = () => pick([0n, 1n, U64_MAX, next(), BigInt(below(1_000_000_000))]);
const i64 = () => pick([0n, 1n, -1n, I64_MIN, I64_MAX, BigInt.asIntN(64, next()),
                        BigInt(below(1_000_000_000))]);
// The client reads publish slots as JavaScript numbers: keep them exact.
const slot = () => pick([0n, 1n, BigInt(Number.MAX_SAFE_INTEGER), next() >> 12n]);

const LEN = 3312;
const lines = ["# Pyth version-2 accounts decoded by @pythnetwork/client 2.22.1; see gen/gen.js."];
for (let n = 0; n < 400; n++) {
  const kind = below(10);
  const length = kind === 0 ? pick([16, 240, LEN - 1]) : pick([LEN, LEN, LEN + below(100)]);
  const buf = Buffer.alloc(Math.max(length, 240));
  buf.writeUInt32LE(kind === 1 ? pick([0, 0xa1b2c3d5, 0xd4c3b2a1]) : Magic, 0);
  buf.writeUInt32LE(kind === 2 ? pick([0, 1, 3]) : 2, 4);
  buf.writeUInt32LE(kind === 3 ? pick([0, 1, 2, 4, 5]) : 3, 8);
  buf.writeUInt32LE(LEN, 12);
  buf.writeUInt32LE(1, 16);
  buf.writeInt32LE(pick([-12, -8, -5, 0, 3, 12, -2147483648, 2147483647, -300, 255]), 20);
  // The client reads this many 96-byte components after byte 240: at most 32 fit.
  buf.writeUInt32LE(below(33), 24);
  buf.writeUInt32LE(below(33), 28);
  for (let at = 32; at < 96; at += 8) buf.writeBigUInt64LE(u64(), at);
  buf.writeBigInt64LE(i64(), 96);
  buf.writeBigUInt64LE(u64(), 104);
  for (let at = 112; at < 176; at++) buf[at] = below(256);
  buf.writeBigUInt64LE(u64(), 176);
  buf.writeBigInt64LE(i64(), 184);
  buf.writeBigUInt64LE(u64(), 192);
  buf.writeBigInt64LE(i64(), 200);
  buf.writeBigInt64LE(i64(), 208);
  buf.writeBigUInt64LE(u64(), 216);
  buf.writeUInt32LE(pick([0, 1, 1, 2, 3, 4, 0x101, 0xffffffff]), 224);
  buf.writeUInt32LE(below(2), 228);
  buf.writeBigUInt64LE(slot(), 232);
  const data = buf.subarray(0, length);
  const head = buf.subarray(0, 240).toString("hex");
  const base = parseBaseData(data);
  const valid = base && length >= LEN && base.version === 2 && base.type === 3;
  if (!valid) {
    const m = length >= 12 ? [buf.readUInt32LE(0), buf.readUInt32LE(4), buf.readUInt32LE(8)] : [0, 0, 0];
    if (base) [m[0], m[1], m[2]] = [base.magic, base.version, base.type];
    lines.push(`base ${length} ${head} ${m.join(" ")}`);
    continue;
  }
  const p = parsePriceData(data);
  lines.push(["price", length, head, p.magic, p.version, p.type, p.exponent, p.timestamp,
              p.previousSlot, p.previousPriceComponent, p.previousConfidenceComponent,
              p.previousTimestamp, p.aggregate.priceComponent, p.aggregate.confidenceComponent,
              p.aggregate.status, p.aggregate.publishSlot].join(" "));
}
console.log(lines.join("\n"));
