// Exact-in swap quotes over several bin arrays from Meteora's own @meteora-ag/dlmm SDK (1.9.14,
// the program's current swap rules: fee on the input or, for pairs that collect fees in token Y
// only, on the output; limit orders resting in bins): random pairs with liquidity across bin
// arrays, near bin 0, at the hand-over between the pair's bitmap and the extension (bin arrays
// ±512), far out in the extension and deep at prices where a bin holds more than any 64-bit input
// buys; limit orders partly filled before and open, on either side, in bins with and without a
// reserve; every collect-fee mode and function type. Each account is encoded with the SDK's own
// account coder and quoted by the SDK's DLMM.swapQuote over the same decoded accounts.
// Run once: `npm ci && node swap_quotes.js > ../swap_quote_vectors.txt`.
//
// Lines (a scenario is the lines from one `scenario` line to the next):
//   scenario <n> <unix time>
//   account <role> <address> <length> <offset>:<hex> ...
//                                                role pair, extension or array; the address the
//                                                SDK derives; bytes not listed are 0; arrays in
//                                                ascending index order
//   walk <swap_for_y> <index> ...                 bin arrays with liquidity bits met in the
//                                                 swap's direction, in walk order
//   quote <swap_for_y> <amount> <given> ok <in> <out> <fee> <arrays used> <features>
//   quote <swap_for_y> <amount> <given> zero      the SDK answers an output of 0
//   quote <swap_for_y> <amount> <given> exhausted no bin array with liquidity is left
//   quote <swap_for_y> <amount> <given> withheld  the next bin array is not among those given
//   quote <swap_for_y> <amount> <given> overflow  the bins' outputs add up to 2^64 or more
// <given> is how many bin arrays of the walk, from its start, the quote is given. <fee> is the
// whole fee, the protocol's share included. <features> names, comma-separated (- for none), what
// the quote met: mode0 or mode1 (the pair's collect-fee mode), output (the fee taken from the
// output), orders-part (limit orders partly filled in the last bin), orders-whole (limit orders
// of a bin wholly filled), deep (a bin whose whole reserve costs more than 2^64 of input).
const path = require("path");
const SDK = process.env.DLMM_NEW || "dlmm-1.9.14";
const dlmm = require(SDK);  // the DLMM class, the package's other exports attached to it
const fromSdk = (name) => require(require.resolve(name, { paths: [path.dirname(require.resolve(SDK))] }));
const anchor = fromSdk("@coral-xyz/anchor");
const { convertIdlToCamelCase } = fromSdk("@coral-xyz/anchor/dist/cjs/idl.js");
const { PublicKey } = fromSdk("@solana/web3.js");
const BN = anchor.BN;

const NOW = 1765000000;
Date.now = () => NOW * 1000;  // swapQuote reads the clock: every run sees the same time
const PROGRAM = new PublicKey(dlmm.LBCLMM_PROGRAM_IDS["mainnet-beta"]);
const coder = new anchor.BorshAccountsCoder(convertIdlToCamelCase(dlmm.IDL));
const U64 = new BN(1).shln(64);
const TOP = new BN(1).shln(62);  // reserves stay far from 2^64, where the chain's checked outputs fail

const draws = require("./random");
const { rnd, int, pick } = draws(20261214);
const { limitOf } = draws;
const arrayOf = (id) => Math.floor(id / 70);

// Bytes that are not 0, as offset:hex runs (zero gaps shorter than 8 bytes stay inside a run).
function sparse(buf) {
  const runs = [];
  let i = 0;
  while (i < buf.length) {
    if (buf[i] === 0) { i++; continue; }
    let end = i + 1, zeros = 0;
    for (let j = i + 1; j < buf.length; j++) {
      if (buf[j] === 0) { if (++zeros >= 8) break; } else { zeros = 0; end = j + 1; }
    }
    runs.push(`${i}:${buf.subarray(i, end).toString("hex")}`);
    i = end;
  }
  return `${buf.length} ${runs.join(" ")}`.trim();
}

// An account of that kind with every field 0, decoded by the SDK's coder: the template to fill.
function blank(name) {
  const buf = Buffer.alloc(coder.size(name));
  Buffer.from(coder.accountLayouts.get(name).discriminator).copy(buf);
  return coder.decode(name, buf);
}
// The account's own layout is used directly: the coder's encode writes into a 1,000-byte buffer.
function encoded(name, value) {
  const size = coder.size(name);
  const buf = Buffer.alloc(size);
  const { discriminator, layout } = coder.accountLayouts.get(name);
  Buffer.from(discriminator).copy(buf);
  const written = layout.encode(value, buf, discriminator.length);
  if (discriminator.length + written !== size) throw new Error(`${name}: ${8 + written} bytes, expected ${size}`);
  return buf;
}

const setBit = (words, bit) => { words[bit >> 6] = words[bit >> 6].or(new BN(1).shln(bit & 63)); };

// Kinds: near (liquidity around an active bin near 0), edge (across the hand-over between the
// pair's bitmap and the extension at bin arrays ±512), far (out in the extension), bare (far out
// without the extension account), quiet (an empty active bin, liquidity only in islands), deep (at
// prices far below 1, where a bin's whole Y reserve costs more than any 64-bit input).
function scenario(n) {
  const kind = pick(["near", "near", "near", "near", "edge", "edge", "far", "far", "bare", "quiet", "deep", "deep"]);
  const step = kind === "near" || kind === "quiet" ? pick([1, 2, 5, 10, 25, 80, 100, 250, 400])
    : kind === "deep" ? pick([5, 10, 25, 80]) : pick([1, 2, 5, 10]);
  const limit = limitOf(step);
  const maxArray = Math.floor(limit / 70) - 8;
  let active;
  if (kind === "near" || kind === "quiet") active = int(-Math.min(3000, limit - 600), Math.min(3000, limit - 600));
  else if (kind === "edge") active = pick([int(508, 515), int(-517, -509)]) * 70 + int(0, 69);
  else if (kind === "deep") active = -int(Math.floor(limit * 0.5), Math.floor(limit * 0.9));
  else active = (rnd() < 0.5 ? -1 : 1) * int(514 * 70, Math.min(6600, maxArray) * 70);
  const withExtension = kind === "edge" || kind === "far" || kind === "deep" || (kind === "quiet" && rnd() < 0.5);

  // Pair parameters; the volatility stays below 429,497 so that its decay fits 32 bits on chain.
  const pair = blank("lbPair");
  const s = pair.parameters, v = pair.vParameters;
  s.baseFactor = pick([0, 1, 5000, 10000, int(0, 65535)]);
  s.baseFeePowerFactor = pick([0, 0, 0, 1]);
  s.filterPeriod = pick([10, 30, int(0, 120)]);
  s.decayPeriod = s.filterPeriod + pick([0, 570, int(1, 1200)]);
  s.reductionFactor = pick([5000, int(0, 10000)]);
  s.variableFeeControl = pick([0, 7500, 40000, int(0, 2000000)]);
  s.maxVolatilityAccumulator = pick([350000, int(0, 429000)]);
  s.protocolShare = pick([0, 500, 2000]);
  s.collectFeeMode = pick([0, 0, 1]);  // 1: the fee in token Y only, from the output when X is sold
  s.functionType = pick([0, 0, 1, 2]);  // undetermined, liquidity mining, limit orders
  if (s.functionType === 0 && rnd() < 0.3) pair.rewardInfos[int(0, 1)].mint = new PublicKey(Buffer.alloc(32, 7));
  const supportsOrders = dlmm.isSupportLimitOrder(pair);
  const withOrders = rnd() < 0.6;
  s.minBinId = -limit; s.maxBinId = limit;
  v.volatilityAccumulator = int(0, s.maxVolatilityAccumulator);
  v.volatilityReference = int(0, v.volatilityAccumulator);
  v.indexReference = active + pick([0, int(-40, 40)]);
  const age = pick([0, int(0, s.filterPeriod), s.filterPeriod, int(s.filterPeriod, s.decayPeriod), s.decayPeriod, 100000]);
  v.lastUpdateTimestamp = new BN(NOW - age);
  pair.activeId = active;
  pair.binStep = step;
  pair.binStepSeed = [step & 255, step >> 8];
  pair.status = 0;
  pair.pairType = 0;
  pair.tokenXMint = new PublicKey(Buffer.alloc(32, 1 + (n % 200)));
  pair.tokenYMint = new PublicKey(Buffer.alloc(32, 201 + (n % 50)));
  const pairKey = PublicKey.findProgramAddressSync([Buffer.from("scenario"), new BN(n).toArrayLike(Buffer, "le", 4)], PROGRAM)[0];

  // Liquidity: Y below the active bin, X above it, both in it; a contiguous range each way with
  // holes, and islands further out. Reserves stay below 2^62 and so does a bin's largest input.
  // Limit orders, where the pair has them: bids (selling Y) below the active bin, asks (selling
  // X) above it, now and then on the other side; some bins hold orders only. Pairs without them
  // keep reward data in those bytes, which the swap must not read as orders.
  const scale = new BN(10).pow(new BN(kind === "deep" ? int(12, 17) : int(0, 14))).muln(int(1, 9));
  const bins = new Map();  // bin id → [x, y, orders]
  const fill = (id, x, y) => {
    if (Math.abs(id) > limit) return;
    let orders = null;
    if (withOrders && rnd() < 0.35) {
      const ask = id === active ? rnd() < 0.5 : (id > active) !== (rnd() < 0.1);
      orders = { ask, processed: rnd() < 0.5, open: rnd() < 0.8 || true };
      if (supportsOrders && rnd() < 0.3) { x = false; y = false; }  // orders only
    }
    if (!orders && rnd() < 0.15) return;  // a hole
    bins.set(id, [x, y, orders]);
  };
  const below = kind === "quiet" ? 0 : pick([0, 3, 40, 100, int(1, 300)]);
  const above = kind === "quiet" ? 0 : pick([0, 3, 40, 100, int(1, 300)]);
  if (kind !== "quiet") fill(active, true, true);
  for (let d = 1; d <= below; d++) fill(active - d, rnd() < 0.05, true);
  for (let d = 1; d <= above; d++) fill(active + d, true, rnd() < 0.05);
  for (let k = int(0, 2); k > 0; k--) {  // islands a few arrays away
    const toY = rnd() < 0.5;
    const centre = active + (toY ? -1 : 1) * int(150, 1200);
    for (let d = int(1, 30); d > 0; d--) fill(centre + int(-35, 35), !toY, toY);
  }

  if (kind === "edge") {  // islands on either side of the hand-over, often behind empty arrays
    for (let k = int(1, 3); k > 0; k--) {
      const index = pick([509, 510, 511, 512, 513, -511, -512, -513, -514]);
      const toY = index * 70 < active;  // what the walk meets: Y below the active bin, X above
      for (let d = int(1, 20); d > 0; d--) fill(index * 70 + int(0, 69), !toY, toY);
    }
  }

  const arrays = new Map();  // index → decoded bin array
  for (const [id, [hasX, hasY, orders]] of bins) {
    const index = arrayOf(id);
    if (!arrays.has(index)) {
      const a = blank("binArray");
      a.index = new BN(index);
      a.version = 1;
      a.lbPair = pairKey;
      arrays.set(index, a);
    }
    const bin = arrays.get(index).bins[id - index * 70];
    const price = dlmmQ(id, step);
    const value = () => scale.muln(int(1, 2000)).divn(1000).addn(int(0, 3));  // worth in Y
    const ymax = kind === "deep" ? TOP : BN.min(price.shrn(2), TOP), xmax = BN.min(new BN(1).shln(126).div(price), TOP);
    const inX = () => BN.min(value().shln(64).div(price), xmax);
    const inY = () => BN.min(value(), ymax);
    bin.price = price;
    bin.amountY = hasY ? inY() : new BN(0);
    bin.amountX = hasX ? inX() : new BN(0);
    bin.liquiditySupply = bin.amountX.mul(price).add(bin.amountY.shln(64));
    if (orders) {
      const amount = () => (orders.ask ? inX() : inY());
      bin.limitOrderAskSide = orders.ask ? 1 : 0;
      bin.processedOrderRemainingAmount = orders.processed ? amount() : new BN(0);
      bin.openOrderAmount = orders.open ? amount() : new BN(0);
      bin.totalProcessingOrderAmount = bin.processedOrderRemainingAmount;
    }
  }
  // Bits for every array that holds liquidity, and for an empty one now and then (stale bit).
  const extension = blank("binArrayBitmapExtension");
  extension.lbPair = pairKey;
  const bitted = [];
  for (const [index, a] of arrays) {
    const empty = (b) => b.amountX.isZero() && b.amountY.isZero() &&
      (!supportsOrders || (b.openOrderAmount.isZero() && b.processedOrderRemainingAmount.isZero()));
    if (a.bins.every(empty)) continue;
    bitted.push(index);
  }
  if (rnd() < 0.2) {  // an empty array with its bit set, on the walk
    const index = arrayOf(active) + pick([-2, -1, 1, 2]);
    if (!arrays.has(index) && Math.abs(index * 70) < limit - 140) {
      const a = blank("binArray");
      a.index = new BN(index); a.version = 1; a.lbPair = pairKey;
      arrays.set(index, a);
      bitted.push(index);
    }
  }
  const marked = [];
  for (const index of bitted) {
    if (index >= -512 && index <= 511) { setBit(pair.binArrayBitmap, index + 512); marked.push(index); continue; }
    if (!withExtension) continue;
    const upper = index > 0;
    const offset = upper ? index - 512 : -index - 513;
    setBit((upper ? extension.positiveBinArrayBitmap : extension.negativeBinArrayBitmap)[offset >> 9], offset & 511);
    marked.push(index);
  }

  const pairBytes = encoded("lbPair", pair);
  const extBytes = withExtension ? encoded("binArrayBitmapExtension", extension) : null;
  const indexes = [...arrays.keys()].sort((a, b) => a - b);
  const arrayBytes = new Map();
  for (const index of indexes) arrayBytes.set(index, encoded("binArray", arrays.get(index)));

  // The SDK quotes the accounts decoded back from the bytes written.
  const lbPair = coder.decode("lbPair", pairBytes);
  const ext = extBytes ? { publicKey: dlmm.deriveBinArrayBitmapExtension(pairKey, PROGRAM)[0], account: coder.decode("binArrayBitmapExtension", extBytes) } : null;
  const decoded = new Map(indexes.map((i) => [i, { publicKey: dlmm.deriveBinArray(pairKey, new BN(i), PROGRAM)[0], account: coder.decode("binArray", arrayBytes.get(i)) }]));
  const noFee = { mint: { tlvData: Buffer.alloc(0) } };
  const sdk = new dlmm(pairKey, null, lbPair, ext, noFee, noFee, [], { epoch: new BN(0) }, {});

  const lines = [`scenario ${n} ${NOW}`, `account pair ${pairKey.toBase58()} ${sparse(pairBytes)}`];
  if (extBytes) lines.push(`account extension ${ext.publicKey.toBase58()} ${sparse(extBytes)}`);
  for (const index of indexes) lines.push(`account array ${decoded.get(index).publicKey.toBase58()} ${sparse(arrayBytes.get(index))}`);
  let quotes = 0;
  for (const swapForY of [true, false]) {
    // The SDK's own search, each time from one bin beyond the array found before.
    const walk = [];
    for (let id = new BN(active); ;) {
      const found = dlmm.findNextBinArrayIndexWithLiquidity(swapForY, id, lbPair, ext ? ext.account : null);
      if (found === null) break;
      walk.push(found.toNumber());
      const [lower, upper] = dlmm.getBinArrayLowerUpperBinId(found);
      id = swapForY ? lower.subn(1) : upper.addn(1);
    }
    lines.push(`walk ${swapForY ? 1 : 0} ${walk.join(" ")}`.trim());
    const given = (k) => walk.slice(0, k).map((i) => decoded.get(i));
    const drain = (k) => {  // the input that empties the first k arrays of the walk
      try { return sdk.swapQuote(U64.subn(1), swapForY, new BN(0), given(k), true).consumedInAmount; } catch (e) { return null; }
    };
    const all = drain(walk.length);
    const amounts = [[new BN(1), walk.length], [new BN(int(1, 1000)), walk.length]];
    if (all) {
      for (const f of [1e-6, 1e-3, 0.1, rnd(), rnd(), 0.999]) amounts.push([new BN(Math.floor(Number(all.toString()) * f).toString()), walk.length]);
      amounts.push([all, walk.length], [all.addn(1), walk.length]);
      for (let k = 1; k < walk.length && k <= 3; k++) {
        const part = drain(k);
        if (!part) continue;
        amounts.push([part, walk.length], [part.addn(1), walk.length], [part, k], [part.addn(1), k]);
      }
    } else {
      amounts.push([new BN(10).pow(new BN(int(3, 15))), walk.length]);
    }
    if (kind === "deep") for (let k = 0; k < 4; k++) amounts.push([new BN(10).pow(new BN(int(3, 19))).muln(int(1, 9)), walk.length]);
    for (const [amount, k] of amounts) {
      if (amount.isZero() || amount.gte(U64)) continue;
      let r;
      try {
        r = sdk.swapQuote(amount, swapForY, new BN(0), given(k), false);
      } catch (e) {
        if (!String(e.message).includes("Insufficient liquidity")) throw e;
        // The chain sums the bins' outputs in 64 bits: a sum past 2^64 fails before the end.
        let part = null;
        try { part = sdk.swapQuote(amount, swapForY, new BN(0), given(k), true); } catch (e2) { /* no bin */ }
        const outcome = part && part.outAmount.gte(U64) ? "overflow" : k < walk.length ? "withheld" : "exhausted";
        lines.push(`quote ${swapForY ? 1 : 0} ${amount} ${k} ${outcome}`);
        quotes++;
        continue;
      }
      if (r.outAmount.gte(U64)) {
        lines.push(`quote ${swapForY ? 1 : 0} ${amount} ${k} overflow`);
        quotes++;
        continue;
      }
      if (r.outAmount.isZero()) lines.push(`quote ${swapForY ? 1 : 0} ${amount} ${k} zero`);
      else {
        const seen = features(lbPair, ext ? ext.account : null, amount, swapForY, given(k), r.outAmount);
        lines.push(`quote ${swapForY ? 1 : 0} ${amount} ${k} ok ${r.consumedInAmount} ${r.outAmount} ${r.fee.add(r.protocolFee)} ${r.binArraysPubkey.length} ${seen}`);
      }
      quotes++;
    }
  }
  return { lines, quotes };
}

// Q64.64 bin prices as the pair program stores them, from the SDK's Q64 power.
function dlmmQ(id, step) {
  return new BN(dlmm.getQPriceFromId(new BN(id), new BN(step)).toString());
}

// What a quote met, found by walking the bins again as swapQuote does with the SDK's own per-bin
// swap, and comparing each bin's fill with the fill of its reserve alone. The walk must reach
// the SDK's output, else the script stops.
function features(lbPair, extension, amount, swapForY, binArrays, sdkOut) {
  const sp = lbPair.parameters, v = Object.assign({}, lbPair.vParameters);
  const orders = dlmm.isSupportLimitOrder(lbPair);
  const { feeOnInput } = dlmm.getFeeMode(lbPair, swapForY);
  const seen = new Set([`mode${sp.collectFeeMode}`]);
  if (!feeOnInput) seen.add("output");
  let id = new BN(lbPair.activeId), left = amount, out = new BN(0);
  dlmm.updateReference(id.toNumber(), v, sp, NOW);
  while (!left.isZero()) {
    const array = dlmm.findNextBinArrayWithLiquidity(swapForY, id, lbPair, extension, binArrays);
    if (!array) throw new Error("the walk again ran out of bin arrays");
    if (dlmm.isBinIdWithinBinArray(id, array.account.index)) {
      const bin = dlmm.getBinFromBinArray(id.toNumber(), array.account);
      if (!dlmm.getBinMaxAmountOut(bin, swapForY, orders).isZero()) {
        dlmm.updateVolatilityAccumulator(v, sp, id.toNumber());
        const r = dlmm.swapExactInQuoteAtBin(bin, lbPair.binStep, sp, v, left, swapForY, orders, feeOnInput);
        const reserve = swapForY ? bin.amountY : bin.amountX;
        if (!reserve.isZero() && dlmm.getAmountIn(reserve, bin.price, swapForY, 0).gte(U64)) seen.add("deep");
        if (orders) {
          const alone = dlmm.swapExactInQuoteAtBin(bin, lbPair.binStep, sp, v, left, swapForY, false, feeOnInput);
          if (r.amountIn.gt(alone.amountIn) || r.amountOut.gt(alone.amountOut))
            seen.add(left.eq(r.amountIn) ? "orders-part" : "orders-whole");
        }
        if (!r.amountIn.isZero()) { left = left.sub(r.amountIn); out = out.add(r.amountOut); }
      }
    }
    if (!left.isZero()) id = swapForY ? id.subn(1) : id.addn(1);
  }
  if (!out.eq(sdkOut)) throw new Error(`the walk again gave ${out}, the SDK ${sdkOut}`);
  return [...seen].join(",");
}

(() => {
  console.log("# Meteora DLMM exact-in swap quotes from @meteora-ag/dlmm 1.9.14 swapQuote; see gen/swap_quotes.js for the format.");
  let total = 0;
  for (let n = 0; n < Number(process.env.SCENARIOS || 120); n++) {
    const { lines, quotes } = scenario(n);
    console.log(lines.join("\n"));
    total += quotes;
  }
  console.error(`${total} quotes`);
})();
