// Runs a served swap in a local Solana VM. Reads one case file (written by the swap execution
// test): the /swap answer, the /swap-instructions answer of the same request, the test user's
// seed, the aggregator's id, the lookup tables and the accounts the swap needs (its mints).
// Decodes the transaction with @solana/web3.js, checks that its instructions are the answer's
// groups and that its lookups resolve, signs it as the test user and runs it in litesvm with a
// no-op program at the aggregator's id. Exits 0 when every check holds.
'use strict';

const fs = require('fs');
const path = require('path');
const web3 = require('@solana/web3.js');
const { LiteSVM, FailedTransactionMetadata } = require('litesvm');

const WSOL_MINT = new web3.PublicKey('So11111111111111111111111111111111111111112');
const TOKEN_PROGRAM = new web3.PublicKey('TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA');
const ATA_PROGRAM = new web3.PublicKey('ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL');
const LOOKUP_TABLE_PROGRAM = new web3.PublicKey('AddressLookupTab1e1111111111111111111111111');

function check(condition, message) {
  if (!condition) {
    console.error('FAILED: ' + message);
    process.exit(1);
  }
}

function ata(owner, mint) {
  return web3.PublicKey.findProgramAddressSync(
    [owner.toBuffer(), TOKEN_PROGRAM.toBuffer(), mint.toBuffer()], ATA_PROGRAM)[0];
}

// An active lookup table's account data: the 56-byte meta, then the addresses.
function lookupTableData(addresses) {
  const meta = Buffer.alloc(56);
  meta.writeUInt32LE(1, 0);                      // lookup table
  meta.writeBigUInt64LE(0xffffffffffffffffn, 4);  // never deactivated
  meta.writeBigUInt64LE(0n, 12);                 // last extended in slot 0
  meta.writeUInt8(0, 20);
  meta.writeUInt8(0, 21);                        // no authority
  return Buffer.concat([meta, ...addresses.map((a) => new web3.PublicKey(a).toBuffer())]);
}

function groupInstructions(answer) {
  const list = [...answer.computeBudgetInstructions, ...answer.setupInstructions,
                answer.swapInstruction];
  if (answer.cleanupInstruction) list.push(answer.cleanupInstruction);
  list.push(...answer.otherInstructions);
  return list;
}

function main() {
  const testCase = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const svm = new LiteSVM();
  const aggregator = new web3.PublicKey(testCase.aggregatorProgramId);
  svm.addProgram(aggregator, fs.readFileSync(path.join(__dirname, 'noop', 'noop.so')));
  for (const account of testCase.accounts) {
    svm.setAccount(new web3.PublicKey(account.pubkey), {
      lamports: account.lamports, data: Buffer.from(account.data, 'base64'),
      owner: new web3.PublicKey(account.owner), executable: false, rentEpoch: 0,
    });
  }
  const tables = testCase.lookupTables.map((table) => {
    const key = new web3.PublicKey(table.address);
    svm.setAccount(key, {
      lamports: 10_000_000, data: lookupTableData(table.addresses), owner: LOOKUP_TABLE_PROGRAM,
      executable: false, rentEpoch: 0,
    });
    return new web3.AddressLookupTableAccount({
      key,
      state: web3.AddressLookupTableAccount.deserialize(lookupTableData(table.addresses)),
    });
  });
  svm.warpToSlot(100n);

  const user = web3.Keypair.fromSeed(Uint8Array.from(testCase.userSeed));
  const transaction = web3.VersionedTransaction.deserialize(
    Buffer.from(testCase.swap.swapTransaction, 'base64'));
  const message = transaction.message;
  check(message.staticAccountKeys[0].equals(user.publicKey), 'the user pays the fee');
  check(message.addressTableLookups.length === tables.length && tables.length > 0,
        'the message loads from the lookup table');
  const keys = message.getAccountKeys({ addressLookupTableAccounts: tables });
  check(keys.accountKeysFromLookups.writable.length + keys.accountKeysFromLookups.readonly.length > 0,
        'lookups resolve to addresses');

  // The instructions are the answer's groups, in message order (a tip goes to one of the tip
  // accounts, drawn again for each build).
  const decompiled = web3.TransactionMessage.decompile(
    message, { addressLookupTableAccounts: tables }).instructions;
  const expected = groupInstructions(testCase.instructions);
  check(decompiled.length === expected.length,
        `instruction count ${decompiled.length} vs ${expected.length}`);
  let tipAccount = null;
  expected.forEach((want, i) => {
    const got = decompiled[i];
    check(got.programId.toBase58() === want.programId, `instruction ${i} program`);
    check(got.data.toString('base64') === want.data, `instruction ${i} data`);
    check(got.keys.length === want.accounts.length, `instruction ${i} account count`);
    want.accounts.forEach((meta, k) => {
      const isTip = i === expected.length - 1 && testCase.tipAccounts.includes(meta.pubkey) && k === 1;
      if (isTip) {
        check(testCase.tipAccounts.includes(got.keys[k].pubkey.toBase58()), 'tip to a tip account');
        tipAccount = got.keys[k].pubkey;
      } else {
        check(got.keys[k].pubkey.toBase58() === meta.pubkey, `instruction ${i} account ${k}`);
      }
      // The message marks an account for all its instructions.
      if (meta.isSigner) check(got.keys[k].isSigner, `instruction ${i} account ${k} signs`);
      if (meta.isWritable) check(got.keys[k].isWritable, `instruction ${i} account ${k} writable`);
    });
  });
  check(tipAccount !== null, 'a tip transfer ends the transaction');

  const wsolAccount = ata(user.publicKey, WSOL_MINT);
  const outputMint = new web3.PublicKey(testCase.outputMint);
  const outputAccount = ata(user.publicKey, outputMint);
  svm.airdrop(user.publicKey, 10_000_000_000n);
  // The tip accounts exist on chain, rent-exempt; a bare tip would not fund a new account.
  for (const account of testCase.tipAccounts) {
    svm.airdrop(new web3.PublicKey(account), 1_000_000_000n);
  }
  const userBefore = svm.getBalance(user.publicKey);
  const tipBefore = svm.getBalance(tipAccount) ?? 0n;
  check(svm.getAccount(wsolAccount) === null, 'no wrapped-SOL account before');

  message.recentBlockhash = svm.latestBlockhash();
  transaction.signatures = [];
  transaction.sign([user]);
  const result = svm.sendTransaction(transaction);
  if (result instanceof FailedTransactionMetadata) {
    console.error(result.err().toString());
    console.error(result.meta().logs().join('\n'));
    check(false, 'the transaction runs');
  }
  const logs = result.logs();
  check(logs.some((l) => l === `Program ${aggregator.toBase58()} success`), 'the route ran');
  // Created, funded with the input amount and synced before the swap, closed after it.
  const onWsol = (ix) => ix.keys.some((k) => k.pubkey.equals(wsolAccount));
  const step = (predicate) => decompiled.findIndex((ix) => onWsol(ix) && predicate(ix));
  const created = step((ix) => ix.programId.equals(ATA_PROGRAM));
  const funded = step((ix) => ix.programId.equals(web3.SystemProgram.programId) &&
                              ix.data.readUInt32LE(0) === 2 &&
                              ix.data.readBigUInt64LE(4) === BigInt(testCase.wrapLamports));
  const synced = step((ix) => ix.programId.equals(TOKEN_PROGRAM) && ix.data[0] === 17);
  const swapped = decompiled.findIndex((ix) => ix.programId.equals(aggregator));
  const closed = step((ix) => ix.programId.equals(TOKEN_PROGRAM) && ix.data[0] === 9);
  check(created >= 0 && created < funded && funded < synced && synced < swapped &&
        swapped < closed, `wrapped SOL created ${created}, funded ${funded}, synced ${synced}, ` +
        `swapped ${swapped}, closed ${closed}`);
  check(svm.getAccount(wsolAccount) === null, 'the wrapped-SOL account is closed back');

  const tip = BigInt(testCase.tipLamports);
  check(svm.getBalance(tipAccount) - tipBefore === tip, 'the tip arrives');
  const outputRent = svm.getAccount(outputAccount)?.lamports ?? 0;
  const fee = 5000n * BigInt(transaction.signatures.length);
  const userAfter = svm.getBalance(user.publicKey);
  check(userBefore - userAfter === fee + tip + BigInt(outputRent),
        `the payer pays the fee, the tip and the output account: ${userBefore - userAfter}`);
  console.log(`swap executed: ${decompiled.length} instructions, ${logs.length} log lines, ` +
              `fee ${fee}, tip ${tip}, output account rent ${outputRent}`);
}

main();
// Leave at once: litesvm's native module can fail while it is torn down at a normal exit.
process.exit(0);
