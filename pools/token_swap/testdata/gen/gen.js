// Writes ../vectors.txt: token-swap quotes computed by Orca's SDK (whose pools run the token-swap
// program) and pool accounts encoded with the token-swap JavaScript library's own layout.
//
//   npm install && node gen.js
//
// The output is deterministic: all "random" inputs come from a SHA-256 counter.
//
// Line formats (space-separated decimal numbers, keys in base58, bytes in hex):
//   cp <trade num> <trade den> <owner num> <owner den> <source reserve> <destination reserve>
//      <amount> <fee> <out> <in>
//     A constant-product quote: fee = trade fee + owner fee taken off the amount, out = the
//     output, in = the input the step takes (fees included). out 0: the program refuses.
//   stable <amp> <trade num> <trade den> <owner num> <owner den> <source reserve>
//      <destination reserve> <amount> <fee> <out>
//     A stable-curve quote. Orca's stable curve solves for the new destination reserve with
//     division rounded down, the program with division rounded up: out may exceed the
//     program's by a unit.
//   state <324 bytes> <initialized> <token program> <reserve a> <reserve b> <lp mint> <mint a>
//      <mint b> <fee account> <8 fee words> <curve type> <curve parameter>
//     A pool account encoded with the library's layout from the fields that follow it.
//   authority <program> <pool> <address>
//     A pool's authority: the address derived from the seed [pool] under the pool's program.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { u64 } = require('@solana/spl-token');
const { PublicKey } = require('@solana/web3.js');
const { TokenSwapLayout } = require('@solana/spl-token-swap');
const {
  ConstantProductPoolQuoteBuilder,
} = require('@orca-so/sdk/dist/model/quote/constant-product-quote');
const { StablePoolQuoteBuilder } = require('@orca-so/sdk/dist/model/quote/stable-quote');
const { U64Utils } = require('@orca-so/sdk');

let counter = 0;
function randomBytes(n) {
  const out = Buffer.alloc(n);
  for (let filled = 0; filled < n; filled += 32) {
    const block = crypto.createHash('sha256').update(`kestrom-token-swap-${counter++}`).digest();
    block.copy(out, filled, 0, Math.min(32, n - filled));
  }
  return out;
}
function randomBig(bits) {
  if (bits === 0) return 0n;
  const bytes = randomBytes(Math.ceil(bits / 8));
  let v = BigInt('0x' + bytes.toString('hex'));
  return v & ((1n << BigInt(bits)) - 1n);
}
function randomInt(n) {
  return Number(randomBig(32) % BigInt(n));
}
// A value of a random magnitude below 2^maxBits, so that small and huge values both appear.
function randomMagnitude(maxBits) {
  return randomBig(randomInt(maxBits + 1));
}
const U64_MAX = (1n << 64n) - 1n;
const bn = (v) => new u64(v.toString());
const big = (v) => BigInt(v.toString());

const token = { scale: 0 };
function quoteParams(fees, sourceReserve, destinationReserve, amp) {
  return {
    inputToken: token,
    outputToken: token,
    inputTokenCount: bn(sourceReserve),
    outputTokenCount: bn(destinationReserve),
    feeStructure: {
      traderFee: { numerator: bn(fees[0]), denominator: bn(fees[1]) },
      ownerFee: { numerator: bn(fees[2]), denominator: bn(fees[3]) },
    },
    slippageTolerance: { numerator: bn(0), denominator: bn(1) },
    lamportsPerSignature: 5000,
    amp: amp === undefined ? undefined : bn(amp),
  };
}

// Fee records: common pool fees, zero fees and random ones (never a zero denominator under a
// non-zero numerator, which the SDK cannot divide by).
function randomFees() {
  const fixed = [
    [25n, 10000n, 5n, 10000n],
    [30n, 10000n, 0n, 0n],
    [0n, 0n, 0n, 0n],
    [1n, 1000000n, 1n, 1000000n],
    [9999n, 10000n, 0n, 10000n],
    [20n, 10000n, 10n, 10000n],
  ];
  if (randomInt(3) > 0) return fixed[randomInt(fixed.length)];
  const den = () => randomBig(randomInt(40) + 1) + 1n;
  const d1 = den();
  const d2 = den();
  return [randomBig(40) % (d1 / 20n + 1n), d1, randomBig(40) % (d2 / 50n + 1n), d2];
}

function feesOf(fees, amount) {
  const fee = (num, den) => {
    if (num === 0n || amount === 0n) return 0n;
    const f = (amount * num) / den;
    return f === 0n ? 1n : f;
  };
  return [fee(fees[0], fees[1]), fee(fees[2], fees[3])];
}

const lines = [];

// Constant product.
const cpCases = [];
for (let i = 0; i < 400; ++i) {
  if (randomInt(3) === 0) {
    cpCases.push([randomFees(), randomMagnitude(64), randomMagnitude(64), randomMagnitude(64)]);
  } else {
    // Reserves of a live pool.
    const reserve = () => randomBig(randomInt(45) + 20);
    cpCases.push([randomFees(), reserve(), reserve(), randomMagnitude(64)]);
  }
}
for (const [x, y, s] of [
  [U64_MAX, U64_MAX, U64_MAX],
  [U64_MAX, U64_MAX, 1n],
  [U64_MAX, 1n, U64_MAX],
  [1n, U64_MAX, U64_MAX],
  [1000n, 1000n, 1n],
  [1000n, 1000n, 100n],
  [900n, 900n, 100n],
  [1000000n, 1000000n, 10n],
  [1n, 1n, 1n],
  [2n, 2n, 1n],
]) {
  cpCases.push([[25n, 10000n, 5n, 10000n], x, y, s]);
  cpCases.push([[0n, 0n, 0n, 0n], x, y, s]);
}
const cpBuilder = new ConstantProductPoolQuoteBuilder();
for (const [fees, x, y, s] of cpCases) {
  const [tradeFee, ownerFee] = feesOf(fees, s);
  const less = tradeFee + ownerFee > s ? 0n : s - tradeFee - ownerFee;
  // The SDK's ceiling division answers 0 where the program refuses a quotient of 0.
  if (x + less === 0n || x * y < x + less) continue;
  const q = cpBuilder.buildQuote(quoteParams(fees, x, y), bn(s));
  const fee = big(q.getLPFees().toU64());
  const out = big(q.getExpectedOutputAmount().toU64());
  if (fee !== tradeFee + ownerFee) throw new Error('fee rule mismatch');
  const [, newSource] = U64Utils.ceilingDivision(bn(x * y), bn(x + less));
  const taken = big(newSource) - x + fee;
  lines.push(['cp', ...fees, x, y, s, fee, out, out === 0n ? 0n : taken].join(' '));
}

// Stable curve.
const stableBuilder = new StablePoolQuoteBuilder();
const amps = [1n, 2n, 10n, 100n, 1000n, 5000n];
for (let i = 0; i < 300; ++i) {
  const amp = randomInt(4) === 0 ? randomBig(randomInt(33)) + 1n : amps[randomInt(amps.length)];
  const fees = randomFees();
  let x, y;
  if (randomInt(2) === 0) {
    x = randomMagnitude(64);
    y = randomMagnitude(64);
  } else {
    // A balanced pool, the case stable pools are made for.
    x = randomBig(randomInt(30) + 34);
    y = x + (x * BigInt(randomInt(200)) - x * 100n) / 1000n;
  }
  const s = randomInt(3) === 0 ? randomMagnitude(64) : randomMagnitude(40);
  if (s === 0n) continue;
  const q = stableBuilder.buildQuote(quoteParams(fees, x, y, amp), bn(s));
  const fee = big(q.getLPFees().toU64());
  if (fee > s) continue;  // the program refuses; the SDK quotes zero
  let out;
  try {
    out = big(q.getExpectedOutputAmount().toU64());
  } catch (e) {
    continue;  // a zero divisor in the SDK's iteration (empty pool): covered by hand
  }
  // Rounded down, the SDK's new reserve can pass the old one when nothing is left to swap after
  // the fees; it then reports a negative output where the program pays nothing.
  if (out < 0n) continue;
  lines.push(['stable', amp, ...fees, x, y, s, fee, out].join(' '));
}

// Pool accounts.
const key = () => new PublicKey(randomBytes(32));
for (let i = 0; i < 8; ++i) {
  const fields = {
    version: 1,
    isInitialized: i === 7 ? 0 : 1,
    bumpSeed: 250 + (i % 5),
    poolTokenProgramId: key(),
    tokenAccountA: key(),
    tokenAccountB: key(),
    tokenPool: key(),
    mintA: key(),
    mintB: key(),
    feeAccount: key(),
    tradeFeeNumerator: randomBig(64),
    tradeFeeDenominator: randomBig(64),
    ownerTradeFeeNumerator: randomBig(64),
    ownerTradeFeeDenominator: randomBig(64),
    ownerWithdrawFeeNumerator: randomBig(64),
    ownerWithdrawFeeDenominator: randomBig(64),
    hostFeeNumerator: randomBig(64),
    hostFeeDenominator: randomBig(64),
    curveType: i % 4,
    curveParameters: randomBytes(32),
  };
  const data = Buffer.alloc(TokenSwapLayout.span);
  TokenSwapLayout.encode(fields, data);
  const parameter = fields.curveType === 0 ? 0n : data.readBigUInt64LE(292);
  lines.push(
    [
      'state',
      data.toString('hex'),
      fields.isInitialized,
      ...[
        'poolTokenProgramId',
        'tokenAccountA',
        'tokenAccountB',
        'tokenPool',
        'mintA',
        'mintB',
        'feeAccount',
      ].map((k) => fields[k].toBase58()),
      ...[
        'tradeFeeNumerator',
        'tradeFeeDenominator',
        'ownerTradeFeeNumerator',
        'ownerTradeFeeDenominator',
        'ownerWithdrawFeeNumerator',
        'ownerWithdrawFeeDenominator',
        'hostFeeNumerator',
        'hostFeeDenominator',
      ].map((k) => fields[k]),
      fields.curveType,
      parameter,
    ].join(' '),
  );
}

// Pool authorities under the token-swap programs of both versions.
for (const program of [
  'DjVE6JNiYqPL2QXyCUUh8rNjHrbz9hXHNYt99MQ59qw1',
  '9W959DqEETiGZocYWCQPaJ6sBmUzgfxXfqGeTEdp3aQP',
  'SwaPpA9LAaLfeLi3a68M4DjnLqgtticKg6CnyNwgAC8',
  'FLUXubRmkEi2q6K3Y9kBPg9248ggaZVsoSFhtJHSrm1X',
  'DSwpgjMvXhtGn6BsbqmacdBZyfLj6jSWf3HJpdJtmg6N',
]) {
  const programId = new PublicKey(program);
  const pool = key();
  const [authority] = PublicKey.findProgramAddressSync([pool.toBuffer()], programId);
  lines.push(['authority', program, pool.toBase58(), authority.toBase58()].join(' '));
}

fs.writeFileSync(path.join(__dirname, '..', 'vectors.txt'), lines.join('\n') + '\n');
console.log(`wrote ${lines.length} vectors`);
