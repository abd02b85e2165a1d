// Writes whole-account Whirlpool cases: the pool, its tick arrays in either account layout (the
// fixed one and the dynamic one, which stores only the initialised ticks in full) and the oracle
// of adaptive-fee pools, each encoded with Orca's own account codecs (@orca-so/whirlpools-client),
// at the program-derived addresses the client computes; and the quote of Orca's
// @orca-so/whirlpools-core over the same accounts decoded back by the client. Arrays that do not
// exist are left out of the accounts and reach the quote as arrays without initialised ticks, as
// the program takes them.
//
// Every case walks the (up to) three arrays of its direction. Its amount is a fraction of the most
// the arrays can fill (found by bisection on the SDK's own quote), so that the walk crosses
// initialised ticks in the later arrays; some amounts lie just above it, where the SDK refuses.
//
// Features, each in its own cases (the first word of a case line):
//   dynamic   every existing array in the dynamic layout
//   mixed     fixed and dynamic arrays in one walk
//   fixed     every existing array in the fixed layout
//   missing   the second or third array (or both) does not exist
//   adaptive  adaptive-fee pools (oracle account) over dynamic and mixed arrays
//
// Format:
//   case <feature> <exact_in> <sells_a> <amount> <timestamp> <pool address> = <in> <out> <fee>
//   case ... = error <message words>
//   account <address> <data>      the accounts of the case, owned by the Whirlpool program
//   end
// <data> is hex, with runs of zero bytes written as z<count>. (e.g. "0a0bz120.ff").
// Run: npm install && npm run gen-accounts
"use strict";

const core = require("@orca-so/whirlpools-core");
const client = require("@orca-so/whirlpools-client");
const { getAddressDecoder } = require("@solana/kit");

const { U64_MAX, U128_MAX, MIN_TICK, MAX_TICK, TICKS, random, floorDiv, startIndexes,
  priceInTick } = require("./common");

const CASES_PER_FEATURE = 150;
const rnd = random(0x5eed_0f_a11_d7an);
const { below, belowBig, pick, magnitude } = rnd;
const addressDecoder = getAddressDecoder();
function randomAddress() {
  const bytes = new Uint8Array(32);
  for (let i = 0; i < 32; ++i) bytes[i] = below(256);
  return addressDecoder.decode(bytes);
}

function randomPool() {
  const spacing = pick([1, 2, 4, 8, 16, 64, 64, 96, 128, 256]);
  const size = spacing * TICKS;
  let tick;
  switch (below(5)) {
    case 0: tick = floorDiv(below(2 * 400000) - 400000, size) * size - pick([0, 1, spacing]); break;
    case 1: tick = floorDiv(below(40000) - 20000, size) * size + size - 1 - below(spacing); break;
    default: tick = below(40000) - 20000;
  }
  tick = Math.max(MIN_TICK + 3 * size, Math.min(MAX_TICK - 4 * size, tick));
  return { spacing, ...priceInTick(core, rnd, tick, 4) };
}

// Positions with ends on the grid of the walked arrays (none in an array that does not exist):
// the net liquidity of their ticks and the pool liquidity of those that hold the current tick.
function positions(p, starts, missing) {
  const { spacing } = p;
  const nets = new Map();
  const lowest = Math.min(...starts);
  const span = (Math.max(...starts) - lowest) / spacing + TICKS;
  const inMissing = (t) => starts.some((s) => missing.has(s) && s <= t && t < s + spacing * TICKS);
  const gridTick = (i) => lowest + i * spacing;
  const bits = pick([24, 32, 40, 48, 56, 64, 90]);
  let liquidity = 0n;
  const count = 4 + below(24);
  for (let i = 0; i < count; ++i) {
    let a = gridTick(below(span));
    let b = gridTick(below(span));
    if (a === b) continue;
    if (a > b) [a, b] = [b, a];
    if (inMissing(a) || inMissing(b)) continue;
    const l = magnitude(bits);
    nets.set(a, (nets.get(a) ?? 0n) + l);
    nets.set(b, (nets.get(b) ?? 0n) - l);
    if (a <= p.tick && p.tick < b) liquidity += l;
  }
  // Positions that reach past the walked arrays on one side or both.
  if (below(3) !== 0) liquidity += magnitude(bits);
  // Initialised ticks whose net liquidity is zero.
  for (let i = below(4); i > 0; --i) {
    const t = gridTick(below(span));
    if (!nets.has(t) && !inMissing(t)) nets.set(t, 0n);
  }
  if (liquidity > U128_MAX) return null;
  return { nets, liquidity };
}

function ticksOf(start, spacing, nets) {
  const ticks = [];
  for (let i = 0; i < TICKS; ++i) {
    const net = nets.get(start + i * spacing);
    ticks.push({
      initialized: net !== undefined,
      liquidityNet: net ?? 0n,
      liquidityGross: net === undefined ? 0n : (net < 0n ? -net : net) + BigInt(below(1000)),
      // Fields the swap does not read, set so that a field read from its neighbour's place shows.
      feeGrowthOutsideA: net === undefined ? 0n : BigInt(below(1 << 20)),
      feeGrowthOutsideB: 0n,
      rewardGrowthsOutside: net === undefined ? [0n, 0n, 0n] : [0n, 0n, BigInt(below(1 << 20))],
    });
  }
  return ticks;
}

const fixedEncoder = client.getFixedTickArrayEncoder();
const dynamicEncoder = client.getDynamicTickArrayEncoder();
function encodeArray(layout, whirlpool, start, ticks) {
  if (layout === "fixed") return fixedEncoder.encode({ startTickIndex: start, ticks, whirlpool });
  let bitmap = 0n;
  ticks.forEach((t, i) => { if (t.initialized) bitmap |= 1n << BigInt(i); });
  return dynamicEncoder.encode({
    startTickIndex: start,
    whirlpool,
    tickBitmap: bitmap,
    ticks: ticks.map((t) => (t.initialized
      ? { __kind: "Initialized", fields: [{ liquidityNet: t.liquidityNet, liquidityGross: t.liquidityGross,
          feeGrowthOutsideA: t.feeGrowthOutsideA, feeGrowthOutsideB: t.feeGrowthOutsideB,
          rewardGrowthsOutside: t.rewardGrowthsOutside }] }
      : { __kind: "Uninitialized" })),
  });
}

function oracleFor(p, whirlpool, timestamp) {
  const groups = [1, 2, 4, 8, 16, 32, 64].filter((g) => p.spacing % g === 0);
  const group = pick(groups);
  const hold = 1 + below(60);
  const decay = hold + 1 + below(600);
  const ceiling = pick([10000, 88000, 350000, 450000]);
  const age = () => BigInt(pick([0, 1, hold - 1, hold, decay - 1, decay, 3601, below(5000)]));
  return {
    whirlpool,
    tradeEnableTimestamp: pick([0n, timestamp - 10n]),
    adaptiveFeeConstants: {
      filterPeriod: hold,
      decayPeriod: decay,
      reductionFactor: pick([0, 5000, 9999, below(10000)]),
      adaptiveFeeControlFactor: pick([1, 4000, 99999, below(100000)]),
      maxVolatilityAccumulator: ceiling,
      tickGroupSize: group,
      majorSwapThresholdTicks: group * (1 + below(4)),
      reserved: new Uint8Array(16),
    },
    adaptiveFeeVariables: {
      lastReferenceUpdateTimestamp: timestamp - age(),
      lastMajorSwapTimestamp: timestamp - age(),
      volatilityReference: below(ceiling + 1),
      tickGroupIndexReference: floorDiv(p.tick, group) + below(21) - 10,
      volatilityAccumulator: below(ceiling + 1),
      reserved: new Uint8Array(16),
    },
    reserved: new Uint8Array(128),
  };
}

// Hex with zero runs of four or more bytes as z<count>.
function packed(bytes) {
  let out = "";
  for (let i = 0; i < bytes.length;) {
    let j = i;
    while (j < bytes.length && bytes[j] === 0) ++j;
    if (j - i >= 4) {
      out += `z${j - i}.`;
      i = j;
      continue;
    }
    out += bytes[i].toString(16).padStart(2, "0");
    ++i;
  }
  return out;
}

function quote(exactIn, sellsA, amount, whirlpool, oracle, arrays, timestamp) {
  try {
    if (exactIn) {
      const q = core.swapQuoteByInputToken(amount, sellsA, 0, whirlpool, oracle, arrays, timestamp, null, null);
      return { ok: true, text: `${q.tokenIn} ${q.tokenEstOut} ${q.tradeFee}` };
    }
    // The output token is A exactly when B goes in.
    const q = core.swapQuoteByOutputToken(amount, !sellsA, 0, whirlpool, oracle, arrays, timestamp, null, null);
    return { ok: true, text: `${q.tokenEstIn} ${q.tokenOut} ${q.tradeFee}` };
  } catch (e) {
    return { ok: false, text: `error ${String(e)}` };
  }
}

// The largest amount the SDK quotes (0 when it quotes none), by bisection.
function largestQuoted(exactIn, sellsA, whirlpool, oracle, arrays, timestamp) {
  const ok = (a) => quote(exactIn, sellsA, a, whirlpool, oracle, arrays, timestamp).ok;
  if (ok(U64_MAX)) return U64_MAX;
  if (!ok(1n)) return 0n;
  let lo = 1n;
  let hi = U64_MAX;
  while (hi - lo > 1n) {
    const mid = (lo + hi) >> 1n;
    if (ok(mid)) lo = mid; else hi = mid;
  }
  return lo;
}

async function makeCase(feature) {
  const p = randomPool();
  const sellsA = below(2) === 0;
  const exactIn = feature === "adaptive" ? true : below(3) !== 0;
  const starts = startIndexes(p.tick, p.spacing, sellsA);
  if (starts.length < 3) return null;
  const missing = new Set();
  if (feature === "missing") {
    const which = below(3);
    if (which !== 1) missing.add(starts[2]);
    if (which !== 0) missing.add(starts[1]);
  }
  const layoutOf = (i) => {
    switch (feature) {
      case "dynamic": return "dynamic";
      case "fixed": return "fixed";
      case "mixed": return i === 0 ? pick(["fixed", "dynamic"]) : (i === 1 ? "dynamic" : "fixed");
      default: return pick(["fixed", "dynamic"]);
    }
  };
  const built = positions(p, starts, missing);
  if (built === null) return null;

  const whirlpoolAddress = randomAddress();
  const timestamp = BigInt(1_700_000_000 + below(100_000_000));
  const adaptive = feature === "adaptive";
  const feeTier = adaptive ? 1024 + below(30000) : p.spacing;
  if (adaptive && feeTier === p.spacing) return null;
  const pool = {
    whirlpoolsConfig: randomAddress(),
    whirlpoolBump: new Uint8Array([254]),
    tickSpacing: p.spacing,
    feeTierIndexSeed: new Uint8Array([feeTier & 0xff, feeTier >> 8]),
    feeRate: pick([100, 300, 3000, 10000, below(65536)]),
    protocolFeeRate: pick([0, 1300, 2500, below(10001)]),
    liquidity: built.liquidity,
    sqrtPrice: p.sqrtPrice,
    tickCurrentIndex: p.tick,
    protocolFeeOwedA: 0n,
    protocolFeeOwedB: 0n,
    tokenMintA: randomAddress(),
    tokenVaultA: randomAddress(),
    feeGrowthGlobalA: magnitude(100),
    tokenMintB: randomAddress(),
    tokenVaultB: randomAddress(),
    feeGrowthGlobalB: magnitude(100),
    rewardLastUpdatedTimestamp: adaptive ? timestamp - BigInt(below(1000)) : 0n,
    rewardInfos: [0, 1, 2].map(() => ({
      mint: "11111111111111111111111111111111",
      vault: "11111111111111111111111111111111",
      extension: new Uint8Array(32),
      emissionsPerSecondX64: 0n,
      growthGlobalX64: 0n,
    })),
  };
  const poolData = client.getWhirlpoolEncoder().encode(pool);
  const accounts = [[whirlpoolAddress, poolData]];
  const whirlpool = client.getWhirlpoolDecoder().decode(poolData);

  // The arrays as the SDK gets them: decoded by the client from the accounts, or without
  // initialised ticks where the account does not exist.
  const facades = [];
  for (let i = 0; i < starts.length; ++i) {
    const start = starts[i];
    const ticks = ticksOf(start, p.spacing, built.nets);
    if (missing.has(start)) {
      facades.push({ startTickIndex: start, ticks: ticksOf(start, p.spacing, new Map()) });
      continue;
    }
    const data = encodeArray(layoutOf(i), whirlpoolAddress, start, ticks);
    const [address] = await client.getTickArrayAddress(whirlpoolAddress, start);
    accounts.push([address, data]);
    const decoded = client.decodeTickArray({ address, data, exists: true, executable: false,
      lamports: 1n, programAddress: client.WHIRLPOOL_PROGRAM_ADDRESS, space: BigInt(data.length) });
    facades.push({ startTickIndex: decoded.data.startTickIndex, ticks: decoded.data.ticks });
  }
  let oracle = null;
  if (adaptive) {
    const [oracleAddress] = await client.getOracleAddress(whirlpoolAddress);
    const data = client.getOracleEncoder().encode(oracleFor(p, whirlpoolAddress, timestamp));
    accounts.push([oracleAddress, data]);
    oracle = client.getOracleDecoder().decode(data);
  }

  const most = largestQuoted(exactIn, sellsA, whirlpool, oracle, facades, timestamp);
  let amount;
  const r = below(20);
  if (r < 1 || most === 0n) amount = pick([1n, 10n, 1000n]);
  else if (r < 3 && most < U64_MAX) amount = most + 1n + (below(2) === 0 ? 0n : belowBig(most));
  else {
    // A fraction of the most, mostly close to it: walks that go far.
    const denom = 1n << 40n;
    const f = below(4) !== 0 ? denom - belowBig(denom >> BigInt(below(20))) : belowBig(denom);
    amount = (most * f) / denom;
    if (amount === 0n) amount = 1n;
  }
  if (amount > U64_MAX) amount = U64_MAX;
  const q = quote(exactIn, sellsA, amount, whirlpool, oracle, facades, timestamp);
  const lines = [["case", feature, exactIn ? 1 : 0, sellsA ? 1 : 0, amount, timestamp, whirlpoolAddress, "=", q.text].join(" ")];
  for (const [address, data] of accounts) lines.push(`account ${address} ${packed(data)}`);
  lines.push("end");
  return lines;
}

async function main() {
  const out = ["# Whole-account Whirlpool cases from @orca-so/whirlpools-client 7.0.0 and",
    "# @orca-so/whirlpools-core 3.1.0; see gen/gen_accounts.js for the format."];
  for (const feature of ["dynamic", "mixed", "fixed", "missing", "adaptive"]) {
    for (let made = 0; made < CASES_PER_FEATURE;) {
      const lines = await makeCase(feature);
      if (lines === null) continue;
      out.push(...lines);
      ++made;
    }
  }
  process.stdout.write(out.join("\n") + "\n");
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
