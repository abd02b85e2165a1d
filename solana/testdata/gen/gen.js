// Writes ../vectors.txt: reference values for the base58/base64 codecs, SHA-256,
// discriminators, the curve-point test, program-derived and associated token
// addresses, computed with Solana's own JavaScript library and node's crypto.
//
//   npm install && node gen.js
//
// The output is deterministic: all "random" inputs come from a SHA-256 counter.
//
// Line formats (space-separated, "-" stands for an empty field, bytes in hex):
//   b58 <bytes> <base58>
//   b64 <bytes> <base64>
//   sha256 <bytes> <digest>
//   disc <preimage> <first 8 bytes of its SHA-256>
//   curve <32 bytes> <library answer 0|1> <answer for y mod p, sign ignored 0|1>
//   pda <program> <address> <bump> <seed count> <seed>...
//   cpa_on_curve <program> <seed count> <seed>...   (seeds include the bump byte)
//   ata <wallet> <mint> <token program> <address>
//   with_seed <base> <seed text> <owner> <address>
//   ix <name> <argument count> <argument>... <program> <meta count> <meta>... <data>
//      (a meta is <key>:<s|-><w|->; the five instructions that swaps add around a route)
//   msg <legacy|v0> <payer> <blockhash> <table count> (<table> <address count> <address>...)...
//       <instruction count> (<program> <meta count> <meta>... <data>)... <message> <transaction>
//      (the message as the library compiles and serialises it; the transaction is the
//      unsigned one: one all-zero signature per required signer, then the message)
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const bs58 = require('bs58');
const web3 = require('@solana/web3.js');
const spl = require('@solana/spl-token');

const { PublicKey } = web3;

let counter = 0;
function randomBytes(n) {
  const out = Buffer.alloc(n);
  let filled = 0;
  while (filled < n) {
    const block = crypto.createHash('sha256').update(`kestrom-vectors-${counter++}`).digest();
    filled += block.copy(out, filled, 0, Math.min(32, n - filled));
  }
  return out;
}
function randomInt(n) {
  return randomBytes(4).readUInt32LE(0) % n;
}

const hex = (b) => (b.length === 0 ? '-' : Buffer.from(b).toString('hex'));
const text = (s) => (s.length === 0 ? '-' : s);
const lines = [];
const counts = {};
function emit(kind, ...fields) {
  lines.push([kind, ...fields].join(' '));
  counts[kind] = (counts[kind] || 0) + 1;
}

// ---- base58
const b58Cases = [
  [],
  [0],
  [0, 0],
  [0, 0, 0, 1],
  [0, 1],
  [1],
  [57],
  [58],
  [255],
  [0, 255, 255],
  Array(32).fill(0),
  Array(32).fill(255),
  [...Array(31).fill(0), 1],
  [1, ...Array(31).fill(0)],
  Array(64).fill(255),
];
for (const c of b58Cases) b58Emit(Buffer.from(c));
for (let i = 0; i < 60; i++) {
  const zeros = randomInt(4);
  const body = randomBytes(1 + randomInt(70));
  b58Emit(Buffer.concat([Buffer.alloc(zeros), body]));
}
function b58Emit(bytes) {
  const encoded = bs58.encode(bytes);
  if (Buffer.compare(Buffer.from(bs58.decode(encoded)), bytes) !== 0) throw new Error('bs58 round trip');
  emit('b58', hex(bytes), text(encoded));
}

// ---- base64 (node's encoder)
for (let n = 0; n <= 10; n++) b64Emit(randomBytes(n));
b64Emit(Buffer.from([0xff, 0xfe, 0xfd, 0xfb, 0xef, 0xbe]));
for (let i = 0; i < 10; i++) b64Emit(randomBytes(1 + randomInt(300)));
function b64Emit(bytes) {
  emit('b64', hex(bytes), text(bytes.toString('base64')));
}

// ---- SHA-256 and discriminators
for (const b of [Buffer.alloc(0), Buffer.from('abc'), randomBytes(55), randomBytes(56), randomBytes(64), randomBytes(1000)]) {
  emit('sha256', hex(b), crypto.createHash('sha256').update(b).digest('hex'));
}
for (const name of ['account:PoolState', 'global:swap', 'account:Whirlpool', 'global:swap_v2', 'account:LbPair', 'global:route']) {
  emit('disc', name, crypto.createHash('sha256').update(name).digest().subarray(0, 8).toString('hex'));
}

// ---- curve-point test
const P = (1n << 255n) - 19n;
function toLe32(n) {
  const out = Buffer.alloc(32);
  for (let i = 0; i < 32; i++) {
    out[i] = Number(n & 0xffn);
    n >>= 8n;
  }
  return out;
}
function fromLe32(b) {
  let n = 0n;
  for (let i = 31; i >= 0; i--) n = (n << 8n) | BigInt(b[i]);
  return n;
}
// The answer when y is taken mod p and the sign bit plays no part (a decoder that
// accepts any y below 2^255 and x = 0 with either sign).
function curveModP(bytes) {
  const y = fromLe32(bytes) & ((1n << 255n) - 1n);
  return PublicKey.isOnCurve(toLe32(y % P));
}
function curveEmit(bytes) {
  emit('curve', hex(bytes), PublicKey.isOnCurve(bytes) ? 1 : 0, curveModP(bytes) ? 1 : 0);
}
const SIGN = 1n << 255n;
const curveEdge = [0n, 1n, 1n | SIGN, 2n, P - 1n, (P - 1n) | SIGN, P - 2n, SIGN];
for (let k = 0n; k < 19n; k++) curveEdge.push(P + k, (P + k) | SIGN);
for (const y of curveEdge) curveEmit(toLe32(y));
curveEmit(Buffer.alloc(32, 0xff));
for (let i = 0; i < 400; i++) curveEmit(randomBytes(32));

// ---- program-derived addresses
const programs = [
  new PublicKey('whirLbMiicVdio4qvUfM5KAg6Ct8VwpYzGff3uctyCc'),
  new PublicKey('CAMMCzo5YL8w4VFF8KVHrK22GGUsp5VTaW7grrKgrWqK'),
  new PublicKey('6EF8rrecthR5Dkzon8Nwu78hRvfCKubJ14M5uBEwF6P'),
  new PublicKey('11111111111111111111111111111111'),
  new PublicKey(randomBytes(32)),
];
function u64le(n) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(n));
  return b;
}
function randomSeeds() {
  const count = randomInt(5);
  const seeds = [];
  for (let i = 0; i < count; i++) {
    switch (randomInt(5)) {
      case 0: seeds.push(randomBytes(32)); break;
      case 1: seeds.push(Buffer.from(['pool', 'tick_array', 'bin_array', 'oracle', 'position'][randomInt(5)])); break;
      case 2: seeds.push(u64le(randomInt(1 << 30))); break;
      case 3: seeds.push(randomBytes(randomInt(33))); break;
      default: seeds.push(Buffer.alloc(0)); break;
    }
  }
  return seeds;
}
function pdaEmit(seeds, program) {
  const [address, bump] = PublicKey.findProgramAddressSync(seeds, program);
  const check = PublicKey.createProgramAddressSync([...seeds, Buffer.from([bump])], program);
  if (!check.equals(address)) throw new Error('createProgramAddress disagrees with findProgramAddress');
  emit('pda', program.toBase58(), address.toBase58(), bump, seeds.length, ...seeds.map(hex));
  // Every bump above the one found gives an address on the curve.
  for (let b = 255; b > bump; b--) {
    const withBump = [...seeds, Buffer.from([b])];
    let threw = false;
    try {
      PublicKey.createProgramAddressSync(withBump, program);
    } catch (e) {
      if (!/off the curve/.test(e.message)) throw e;
      threw = true;
    }
    if (!threw) throw new Error('expected an on-curve address');
    if (counts.cpa_on_curve === undefined || counts.cpa_on_curve < 200) {
      emit('cpa_on_curve', program.toBase58(), withBump.length, ...withBump.map(hex));
    }
  }
  return bump;
}
// Fixed seed sets shaped like the pools' own.
const mintA = new PublicKey('So11111111111111111111111111111111111111112');
const mintB = new PublicKey('EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEdGc7nuDYDd1');
pdaEmit([Buffer.from('whirlpool'), randomBytes(32), mintA.toBuffer(), mintB.toBuffer(), Buffer.from([64, 0])], programs[0]);
pdaEmit([Buffer.from('tick_array'), randomBytes(32), Buffer.from('-5632')], programs[0]);
pdaEmit([Buffer.from('bonding-curve'), mintB.toBuffer()], programs[2]);
pdaEmit([], programs[3]);
pdaEmit([Buffer.alloc(32, 0xff)], programs[4]);
pdaEmit(Array.from({ length: 15 }, (_, i) => Buffer.alloc(32, i)), programs[1]);
for (let i = 0; i < 150; i++) pdaEmit(randomSeeds(), programs[randomInt(programs.length)]);
// Seed sets whose first candidates all land on the curve.
let lowBumps = 0;
for (let i = 0; lowBumps < 12 && i < 200000; i++) {
  const seeds = [Buffer.from('low'), u64le(i)];
  const program = programs[i % programs.length];
  const [, bump] = PublicKey.findProgramAddressSync(seeds, program);
  if (bump <= 250) {
    pdaEmit(seeds, program);
    lowBumps++;
  }
}

// ---- associated token addresses
const tokenPrograms = [spl.TOKEN_PROGRAM_ID, spl.TOKEN_2022_PROGRAM_ID];
for (let i = 0; i < 24; i++) {
  let wallet = new PublicKey(randomBytes(32));
  if (i % 4 === 3) wallet = PublicKey.findProgramAddressSync([Buffer.from('authority'), randomBytes(8)], programs[1])[0];
  const mint = i === 0 ? mintA : new PublicKey(randomBytes(32));
  const tokenProgram = tokenPrograms[i % 2];
  const address = spl.getAssociatedTokenAddressSync(mint, wallet, true, tokenProgram, spl.ASSOCIATED_TOKEN_PROGRAM_ID);
  emit('ata', wallet.toBase58(), mint.toBase58(), tokenProgram.toBase58(), address.toBase58());
}

// ---- addresses with seed (base key, seed text, owner program)
async function withSeedCases() {
  for (let i = 0; i < 12; i++) {
    const base = new PublicKey(randomBytes(32));
    const seed = ['slumdog', '', 'stake:0', 'x'.repeat(32), randomBytes(8).toString('hex')][i % 5];
    const owner =
      i % 3 === 0 ? new PublicKey('Stake11111111111111111111111111111111111111') : new PublicKey(randomBytes(32));
    const address = await PublicKey.createWithSeed(base, seed, owner);
    emit('with_seed', base.toBase58(), text(seed), owner.toBase58(), address.toBase58());
  }
}

const version = (name) =>
  JSON.parse(fs.readFileSync(path.join(__dirname, 'node_modules', name, 'package.json'), 'utf8')).version;

// ---- instructions and messages
const metaText = (m) => `${m.pubkey.toBase58()}:${m.isSigner ? 's' : '-'}${m.isWritable ? 'w' : '-'}`;
const ixText = (ix) => [ix.programId.toBase58(), ix.keys.length, ...ix.keys.map(metaText), hex(ix.data)];
const randomKey = () => new PublicKey(randomBytes(32));
const randomU64 = () => randomBytes(8).readBigUInt64LE(0);

function instructionCases() {
  const ixEmit = (name, args, ix) => emit('ix', name, args.length, ...args, ...ixText(ix));
  for (const lamports of [0n, 1n, 2039280n, 18446744073709551615n, randomU64()]) {
    const from = randomKey();
    const to = randomKey();
    ixEmit('transfer', [from.toBase58(), to.toBase58(), lamports], web3.SystemProgram.transfer({ fromPubkey: from, toPubkey: to, lamports }));
  }
  for (const units of [0, 1, 200000, 1400000, 4294967295]) {
    ixEmit('set_compute_unit_limit', [units], web3.ComputeBudgetProgram.setComputeUnitLimit({ units }));
  }
  for (const microLamports of [0n, 1n, 100000n, 18446744073709551615n, randomU64()]) {
    ixEmit('set_compute_unit_price', [microLamports], web3.ComputeBudgetProgram.setComputeUnitPrice({ microLamports }));
  }
  for (const program of tokenPrograms) {
    const account = randomKey();
    ixEmit('sync_native', [program.toBase58(), account.toBase58()], spl.createSyncNativeInstruction(account, program));
    const [a, d, o] = [randomKey(), randomKey(), randomKey()];
    ixEmit('close_account', [program.toBase58(), a.toBase58(), d.toBase58(), o.toBase58()],
      spl.createCloseAccountInstruction(a, d, o, [], program));
  }
}

function shuffle(list) {
  for (let i = list.length - 1; i > 0; i--) {
    const j = randomInt(i + 1);
    [list[i], list[j]] = [list[j], list[i]];
  }
  return list;
}

// A random swap-like instruction set: up to 6 instructions over a pool of up to 40 keys that
// the instructions share, with mixed flags; programs are drawn from the pool too, so a key can be
// both invoked and an account.
function randomInstructions(pool) {
  const count = 1 + randomInt(6);
  const out = [];
  for (let i = 0; i < count; i++) {
    const keys = [];
    const metaCount = randomInt(13);
    for (let k = 0; k < metaCount; k++) {
      const flags = randomInt(8);
      keys.push({ pubkey: pool[randomInt(pool.length)], isSigner: flags === 0, isWritable: flags % 2 === 1 });
    }
    out.push(new web3.TransactionInstruction({ programId: pool[randomInt(pool.length)], keys, data: randomBytes(randomInt(24)) }));
  }
  return out;
}

// 0 to 3 tables over the pool and foreign keys; with two or more tables, one key sits in two.
function randomTables(pool) {
  const count = randomInt(4);
  const tables = [];
  for (let t = 0; t < count; t++) {
    const addresses = [];
    const size = randomInt(30);
    for (let i = 0; i < size; i++) addresses.push(randomInt(3) === 0 ? randomKey() : pool[randomInt(pool.length)]);
    tables.push(addresses);
  }
  if (count >= 2) {
    const shared = pool[randomInt(pool.length)];
    tables[0].push(shared);
    tables[1].splice(randomInt(tables[1].length + 1), 0, shared);
  }
  return tables.map((addresses) => new web3.AddressLookupTableAccount({
    key: randomKey(),
    state: { deactivationSlot: 18446744073709551615n, lastExtendedSlot: 0, lastExtendedSlotStartIndex: 0, authority: undefined, addresses },
  }));
}

function messageCases() {
  for (let i = 0; i < 120; i++) {
    const legacy = i % 3 === 0;
    const pool = Array.from({ length: 1 + randomInt(40) }, randomKey);
    const payer = randomInt(4) === 0 ? randomKey() : pool[randomInt(pool.length)];
    const instructions = randomInstructions(pool);
    const tables = legacy ? [] : randomTables(pool);
    const recentBlockhash = bs58.encode(randomBytes(32));
    const message = legacy
      ? web3.Message.compile({ payerKey: payer, instructions, recentBlockhash })
      : web3.MessageV0.compile({ payerKey: payer, instructions, recentBlockhash, addressLookupTableAccounts: tables });
    const transaction = new web3.VersionedTransaction(message).serialize();
    const tableFields = tables.flatMap((t) => [t.key.toBase58(), t.state.addresses.length, ...t.state.addresses.map((a) => a.toBase58())]);
    emit('msg', legacy ? 'legacy' : 'v0', payer.toBase58(), recentBlockhash, tables.length, ...tableFields,
      instructions.length, ...instructions.flatMap(ixText), hex(message.serialize()), hex(transaction));
  }
}

withSeedCases().then(() => {
  instructionCases();
  messageCases();
  const header = [
    '# Reference values generated by gen/gen.js (see the line formats there) with',
    `# @solana/web3.js ${version('@solana/web3.js')}, @solana/spl-token ${version('@solana/spl-token')}, bs58 ${version('bs58')}, node ${process.version}.`,
    `# ${Object.entries(counts).map(([k, v]) => `${k}=${v}`).join(' ')}`,
  ];
  fs.writeFileSync(path.join(__dirname, '..', 'vectors.txt'), [...header, ...lines, ''].join('\n'));
  console.log(counts);
});
