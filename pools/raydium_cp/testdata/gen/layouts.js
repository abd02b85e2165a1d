// Writes ../sdk_layouts.txt: a Raydium CP pool account and configuration account encoded with
// the layouts Raydium's SDK publishes (CpmmPoolInfoLayout, CpmmConfigInfoLayout of
// @raydium-io/raydium-sdk-v2), every field distinct, as hex, with the values used.
// Run: npm install && npm run layouts
"use strict";

const BN = require("bn.js");
const { PublicKey } = require("@solana/web3.js");
const { CpmmPoolInfoLayout, CpmmConfigInfoLayout } = require("@raydium-io/raydium-sdk-v2");

// A key of 32 equal bytes.
const key = (b) => new PublicKey(Buffer.alloc(32, b));

const pool = {
  configId: key(1), poolCreator: key(2), vaultA: key(3), vaultB: key(4), mintLp: key(5),
  mintA: key(6), mintB: key(7), mintProgramA: key(8), mintProgramB: key(9), observationId: key(10),
  bump: 254, status: 4, lpDecimals: 9, mintDecimalA: 6, mintDecimalB: 8,
  lpAmount: new BN("1111222233334444"), protocolFeesMintA: new BN(101), protocolFeesMintB: new BN(102),
  fundFeesMintA: new BN(201), fundFeesMintB: new BN(202), openTime: new BN(1700000000),
  epoch: new BN(650), feeOn: 2, enableCreatorFee: true,
  creatorFeesMintA: new BN(301), creatorFeesMintB: new BN("18446744073709551615"),
};
const config = {
  bump: 250, disableCreatePool: true, index: 3, tradeFeeRate: new BN(2500),
  protocolFeeRate: new BN(120000), fundFeeRate: new BN(40000), createPoolFee: new BN(150000000),
  protocolOwner: key(11), fundOwner: key(12), creatorFeeRate: new BN(5000),
  creatorFeeShareRate: new BN(300000),
};

function encode(layout, value) {
  const data = Buffer.alloc(layout.span);
  layout.encode({ ...value, padding: [] }, data);
  // The 8-byte discriminator is not part of the values; mark it.
  data.fill(0xd1, 0, 8);
  return data.toString("hex");
}

console.log("# Raydium CP accounts encoded with @raydium-io/raydium-sdk-v2 0.2.73-alpha layouts; see gen/layouts.js.");
console.log(`pool ${encode(CpmmPoolInfoLayout, pool)}`);
console.log(`config ${encode(CpmmConfigInfoLayout, config)}`);
