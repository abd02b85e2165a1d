// Writes reference vectors for Meteora dynamic pools with Meteora's own SDKs: the swap quote of
// `@meteora-ag/dynamic-amm-sdk` (`calculateSwapQuote`: vault share arithmetic as
// `@meteora-ag/vault-sdk` computes it, constant-product and stable curves, depeg prices), the
// pool and vault account layouts as the SDKs' own account coders write them, and stake-pool
// accounts as `@solana/spl-stake-pool`'s layout writes them.
//
// Lines (space-separated, integers in decimal, accounts in base64):
//   pool_layout <pool base64> mint_a trade_num trade_den protocol_num protocol_den
//       trading_start trading_start_kind curve(0|1) amp mult_a mult_b base_price cache_time depeg
//   vault_layout <vault base64> total_amount locked_profit report_time release_rate
//   stake_pool <account base64> total_lamports pool_token_supply last_update_epoch
//       sol_deposit_authority|- sol_deposit_fee_numerator sol_withdrawal_fee_denominator
//       next_sol_withdrawal_fee_kind last_epoch_total_lamports
//   quote now a_to_b amount
//       trade_num trade_den protocol_num protocol_den
//       curve amp mult_a mult_b base_price cache_time depeg depeg_account(base64)|-
//       a_total a_locked a_report a_rate b_total b_locked b_report b_rate
//       pool_a_lp pool_b_lp a_lp_supply b_lp_supply a_reserve b_reserve
//     then "ok amount_out fee_lp" or "err <message with spaces as _>".
//   The depeg account is the one the pool's depeg kind names (Marinade, Solido or a stake pool).
//
// Inputs the program and the SDK treat differently are not drawn: fees that round to zero (the
// program charges at least one unit of a non-zero fee), a vault LP supply of 0, a time before a
// vault's last report, deposits whose vault LP amounts or totals pass u64 (the program refuses
// them), signed values the SDK reads as negative.
// Run: npm install && npm run gen
"use strict";

const BN = require("bn.js");
const { PublicKey, Keypair } = require("@solana/web3.js");
const { calculateSwapQuote } = require("@meteora-ag/dynamic-amm-sdk/dist/cjs/src/amm/utils");
const { IDL: AMM_IDL } = require("@meteora-ag/dynamic-amm-sdk/dist/cjs/src/amm/idl");
const { IDL: VAULT_IDL } = require("@meteora-ag/vault-sdk");
const { BorshCoder } = require("@coral-xyz/anchor");
const { StakePoolLayout } = require("@solana/spl-stake-pool");
const MarinadeIdl = require("@meteora-ag/dynamic-amm-sdk/dist/cjs/src/amm/marinade-finance.json");
const SerumAnchor = require("@project-serum/anchor");

// The SDK's stable-swap math stops after 20 Newton rounds and uses whatever value it reached; the
// program's math refuses an invariant or balance that has not settled. Each call is checked with
// one more round, and an unsettled one marks the case, which is then not drawn.
const calculator = require("@meteora-ag/dynamic-amm-sdk/dist/cjs/src/amm/curve/stable-swap-math/calculator");
const sdkComputeD = calculator.computeD, sdkComputeY = calculator.computeY;
let unsettled = false;
const far = (a, b) => (a > b ? a - b : b - a) > 1n;
calculator.computeD = (amp, a, b) => {
  const d = sdkComputeD(amp, a, b);
  if (d !== 0n) {
    const ann = amp * 2n, sum = a + b;
    let dP = d; dP = (dP * d) / (a * 2n); dP = (dP * d) / (b * 2n);
    if (far((d * (ann * sum + dP * 2n)) / (d * (ann - 1n) + dP * 3n), d)) unsettled = true;
  }
  return d;
};
calculator.computeY = (amp, x, d) => {
  const y = sdkComputeY(amp, x, d);
  const ann = amp * 2n, b = x + d / ann - d, c = (d * d * d) / (2n * (2n * (x * ann)));
  if (far((y * y + c) / (2n * y + b), y)) unsettled = true;
  return y;
};

// Deterministic generator (xorshift128+ on BigInt).
let s0 = 0x9e3779b97f4a7c15n, s1 = 0xbf58476d1ce4e5b9n;
const M64 = (1n << 64n) - 1n;
function next() {
  let x = s0; const y = s1; s0 = y;
  x ^= (x << 23n) & M64; x ^= x >> 17n; x ^= y ^ (y >> 26n); s1 = x;
  return (s0 + s1) & M64;
}
function below(n) { return next() % BigInt(n); }
function pick(arr) { return arr[Number(below(arr.length))]; }
// A value of about `bits` bits.
function bitsValue(bits) { const b = BigInt(bits); return b <= 0n ? 1n : (next() & ((1n << b) - 1n)) | (1n << (b - 1n)); }
const bn = (v) => new BN(v.toString());
function key() { return Keypair.generate().publicKey; }

const ammCoder = new BorshCoder(AMM_IDL);
const vaultCoder = new BorshCoder(VAULT_IDL);
const marinadeCoder = new SerumAnchor.BorshCoder(MarinadeIdl);
const out = [];
const b64 = (buf) => Buffer.from(buf).toString("base64");

const MARINADE_STATE = "8szGkuLTAux9XMgZ2vtY39jVSowEcpBfFfD8hXSEqdGC";
const SOLIDO_STATE = "49Yi1TKkNyYjPAFdR9LBvoHcUjuPX4Df5T5yv39w2XTn";

async function encodePool(p) {
  const zeroKey = PublicKey.default;
  const curveType = p.curve === 0 ? { constantProduct: {} } : {
    stable: {
      amp: bn(p.amp),
      tokenMultiplier: { tokenAMultiplier: bn(p.multA), tokenBMultiplier: bn(p.multB), precisionFactor: 9 },
      depeg: { baseVirtualPrice: bn(p.basePrice), baseCacheUpdated: bn(p.cacheTime),
               depegType: [{ none: {} }, { marinade: {} }, { lido: {} }, { splStake: {} }][p.depeg] },
      lastAmpUpdatedTimestamp: bn(0),
    },
  };
  const account = {
    lpMint: key(), tokenAMint: p.mintA, tokenBMint: p.mintB, aVault: key(), bVault: key(),
    aVaultLp: key(), bVaultLp: key(), aVaultLpBump: 255, enabled: true,
    protocolTokenAFee: key(), protocolTokenBFee: key(), feeLastUpdatedAt: bn(0), padding0: new Array(24).fill(0),
    fees: { tradeFeeNumerator: bn(p.tradeNum), tradeFeeDenominator: bn(p.tradeDen),
            protocolTradeFeeNumerator: bn(p.protoNum), protocolTradeFeeDenominator: bn(p.protoDen) },
    poolType: { permissionless: {} }, stake: p.stake, totalLockedLp: bn(0),
    bootstrapping: { activationPoint: bn(p.tradingStart), whitelistedVault: zeroKey, poolCreator: zeroKey,
                     activationType: p.tradingStartKind },
    partnerInfo: { feeNumerator: bn(0), partnerAuthority: zeroKey, pendingFeeA: bn(0), pendingFeeB: bn(0) },
    padding: { padding0: new Array(6).fill(0), padding1: new Array(21).fill(bn(0)), padding2: new Array(21).fill(bn(0)) },
    curveType,
    padding1: new Array(19).fill(0),
  };
  return ammCoder.accounts.encode("pool", account);
}

async function encodeVault(v) {
  const account = {
    enabled: 1, bumps: { vaultBump: 1, tokenVaultBump: 2 }, totalAmount: bn(v.total),
    tokenVault: key(), feeVault: key(), tokenMint: key(), lpMint: key(),
    strategies: new Array(30).fill(PublicKey.default), base: key(), admin: key(), operator: key(),
    lockedProfitTracker: { lastUpdatedLockedProfit: bn(v.locked), lastReport: bn(v.report),
                           lockedProfitDegradation: bn(v.rate) },
  };
  // The coder's own buffer is too small for a vault: encode with its layout into a larger one.
  const buf = Buffer.alloc(2000);
  const len = vaultCoder.accounts.accountLayouts.get("vault").encode(account, buf);
  const disc = require("crypto").createHash("sha256").update("account:Vault").digest().subarray(0, 8);
  return Buffer.concat([disc, buf.subarray(0, len)]);
}

// A stake-pool account with the fields a test reads; the others random.
function encodeStakePool(total, supply, withAuthority, withFuture) {
  const buf = Buffer.alloc(1000);
  const fee = () => ({ denominator: bn(below(100000) + 1n), numerator: bn(below(100)) });
  const data = {
    accountType: 1, manager: key(), staker: key(), stakeDepositAuthority: key(), stakeWithdrawBumpSeed: 255,
    validatorList: key(), reserveStake: key(), poolMint: key(), managerFeeAccount: key(), tokenProgramId: key(),
    totalLamports: bn(total), poolTokenSupply: bn(supply), lastUpdateEpoch: bn(below(1000)),
    lockup: { unixTimestamp: bn(0), epoch: bn(0), custodian: PublicKey.default },
    epochFee: fee(), nextEpochFee: withFuture ? fee() : null,
    preferredDepositValidatorVoteAddress: withAuthority ? key() : null,
    preferredWithdrawValidatorVoteAddress: null,
    stakeDepositFee: fee(), stakeWithdrawalFee: fee(), nextStakeWithdrawalFee: withFuture ? fee() : null,
    stakeReferralFee: 7, solDepositAuthority: withAuthority ? key() : null, solDepositFee: fee(), solReferralFee: 9,
    solWithdrawAuthority: null, solWithdrawalFee: fee(), nextSolWithdrawalFee: withFuture ? fee() : null,
    lastEpochPoolTokenSupply: bn(below(1n << 50n)), lastEpochTotalLamports: bn(below(1n << 50n)),
  };
  const len = StakePoolLayout.encode(data, buf);
  const bytes = buf.subarray(0, len);
  const decodedKind = withFuture ? 2 : 0;  // the client layout writes tag 2 for a present fee
  return { bytes, data, decodedKind };
}

function marinadeAccount(price) {
  // Decoded by the SDK's Marinade coder: discriminator, then the state with the mSOL price at 512.
  const disc = require("crypto").createHash("sha256").update("account:State").digest().subarray(0, 8);
  const buf = Buffer.alloc(1000);
  disc.copy(buf, 0);
  buf.writeBigUInt64LE(price, 512);
  const decoded = marinadeCoder.accounts.decode("State", buf);
  if (decoded.msolPrice.toString() !== price.toString()) throw new Error("mSOL price offset");
  return buf;
}

function solidoAccount(supply, balance) {
  const buf = Buffer.alloc(89 + Number(below(200)));
  for (let i = 0; i < buf.length; ++i) buf[i] = Number(below(256));
  buf.writeBigUInt64LE(supply, 73);
  buf.writeBigUInt64LE(balance, 81);
  return buf;
}

// --- stake pools ------------------------------------------------------------------------------
for (let i = 0; i < 6; ++i) {
  const total = bitsValue(20 + Number(below(44)));
  const supply = bitsValue(20 + Number(below(44)));
  const { bytes, data, decodedKind } = encodeStakePool(total, supply, i % 2 === 1, i >= 3);
  out.push(["stake_pool", b64(bytes), total, supply, data.lastUpdateEpoch.toString(),
            data.solDepositAuthority ? data.solDepositAuthority.toBase58() : "-",
            data.solDepositFee.numerator.toString(), data.solWithdrawalFee.denominator.toString(),
            decodedKind, data.lastEpochTotalLamports.toString()].join(" "));
}

// --- quotes -----------------------------------------------------------------------------------
const U64 = (1n << 64n) - 1n;
const mintA = key(), mintB = key();
const stakeKey = key();

function drawVault(now, reserveBits) {
  const total = bitsValue(reserveBits);
  const mode = Number(below(4));
  let locked = 0n, report = now - below(5000n), rate = 0n;
  if (mode === 1) { locked = below(total / 2n + 1n); rate = below(5_000_000_000n) + 1n; }  // mid-release
  if (mode === 2) { locked = below(total + 1n); rate = 1n; report = now; }                   // just reported
  if (mode === 3) { locked = below(total / 3n + 1n); rate = 1_000_000_000_000n; }          // all released
  return { total, locked, report: report < 0n ? 0n : report, rate };
}
function withdrawable(v, now) {
  const ratio = (now - v.report) * v.rate;
  if (ratio > 1_000_000_000_000n) return v.total;
  return v.total - (v.locked * (1_000_000_000_000n - ratio)) / 1_000_000_000_000n;
}

async function main() {
let cases = 0;
const wanted = 600;
let guard = 0;
while (cases < wanted && guard++ < 100000) {
  const now = 1_700_000_000n + below(10_000_000n);
  const curve = cases % 2;  // constant product and stable alike
  const depeg = curve === 1 ? pick([0, 0, 1, 2, 3]) : 0;
  const reserveBits = pick([8, 20, 32, 40, 50, 56, 60, 63]);
  const va = drawVault(now, reserveBits), vb = drawVault(now, pick([reserveBits, 24, 40, 62]));
  const wa = withdrawable(va, now), wb = withdrawable(vb, now);
  if (wa <= 0n || wb <= 0n) continue;
  // LP supplies and the pool's share of them.
  const aSupply = bitsValue(Number(below(60n)) + 4), bSupply = bitsValue(Number(below(60n)) + 4);
  const aLp = pick([aSupply, aSupply - below(aSupply), aSupply / 2n]) || 1n;
  const bLp = pick([bSupply, bSupply - below(bSupply), bSupply / 2n]) || 1n;
  const aReserve = pick([va.total, va.total / 2n, wa, U64 / 2n]);
  const bReserve = pick([vb.total, vb.total / 2n, wb, U64 / 2n]);
  const tradeDen = pick([10_000n, 100_000n, 1_000_000n, 10_000_000_000n]);
  const tradeNum = pick([0n, 1n, 25n, 100n, 300n, tradeDen / 100n]);
  const protoDen = pick([100n, 10_000n]);
  const protoNum = pick([0n, 20n, protoDen / 2n]);
  const aToB = below(2n) === 0n;
  const tokA = (aLp * wa) / aSupply, tokB = (bLp * wb) / bSupply;
  const source = aToB ? tokA : tokB;
  const amount = pick([1n, 10n, source / 1000n + 1n, source / 10n + 1n, source + 1n, bitsValue(Number(below(63n)) + 1)]);
  if (amount === 0n || amount > U64) continue;
  const tradeFee = tradeDen === 0n ? 0n : (amount * tradeNum) / tradeDen;
  if (tradeNum > 0n && tradeFee === 0n) continue;  // the program charges 1
  const protoFee = (tradeFee * protoNum) / protoDen;
  if (protoNum > 0n && tradeFee > 0n && protoFee === 0n) continue;
  // The program keeps the deposit's vault arithmetic in u64 (the SDK's integers are unbounded).
  {
    const [vIn, wIn, lpIn, supplyIn] = aToB ? [va, wa, aLp, aSupply] : [vb, wb, bLp, bSupply];
    const deposit = amount - protoFee;
    const minted = (deposit * supplyIn) / wIn;
    if (minted > U64 || vIn.total + deposit > U64 || lpIn + minted > U64 || supplyIn + minted > U64) continue;
  }
  // Stable parameters.
  const amp = curve ? pick([1n, 10n, 100n, 2000n, 100_000n]) : 0n;
  const multA = curve ? pick([1n, 1n, 1000n, 1_000_000n]) : 0n;
  const multB = curve ? pick([1n, 1n, 1000n, 1_000_000n]) : 0n;
  const basePrice = depeg ? 1_000_000n + below(400_000n) : 0n;
  const fresh = below(2n) === 0n;
  const cacheTime = depeg ? (fresh ? now - below(601n) : now - 601n - below(100_000n)) : below(1000n);
  let depegData = "-";
  const extra = new Map();
  if (depeg === 1) {
    const raw = bitsValue(32) + (1n << 32n);  // about 1 to 2 SOL per mSOL
    const data = marinadeAccount(raw);
    extra.set(MARINADE_STATE, { data });
    depegData = b64(data);
  } else if (depeg === 2) {
    const supply = bitsValue(50), balance = supply + below(supply / 3n + 1n);
    const data = solidoAccount(supply, balance);
    extra.set(SOLIDO_STATE, { data });
    depegData = b64(data);
  } else if (depeg === 3) {
    const supply = bitsValue(50), total = supply + below(supply / 3n + 1n);
    const { bytes } = encodeStakePool(total, supply, below(2n) === 0n, below(2n) === 0n);
    extra.set(stakeKey.toBase58(), { data: Buffer.from(bytes) });
    depegData = b64(bytes);
  }
  const p = { mintA, mintB, tradeNum, tradeDen, protoNum, protoDen, tradingStart: 0n, tradingStartKind: Number(below(2n)),
              curve, amp, multA, multB, basePrice, cacheTime, depeg, stake: stakeKey };
  const poolBytes = await encodePool(p);
  const poolState = ammCoder.accounts.decode("pool", poolBytes);
  const vaBytes = await encodeVault(va), vbBytes = await encodeVault(vb);
  const vaultA = vaultCoder.accounts.decode("vault", vaBytes), vaultB = vaultCoder.accounts.decode("vault", vbBytes);
  if (cases < 12) {
    out.push(["pool_layout", b64(poolBytes), mintA.toBase58(), tradeNum, tradeDen, protoNum, protoDen, 0,
              p.tradingStartKind, curve, amp, multA, multB, basePrice, cacheTime, depeg].join(" "));
    out.push(["vault_layout", b64(vaBytes), va.total, va.locked, va.report, va.rate].join(" "));
  }
  let result;
  unsettled = false;
  try {
    const q = calculateSwapQuote(aToB ? mintA : mintB, bn(amount), {
      vaultA, vaultB, vaultALpSupply: bn(aSupply), vaultBLpSupply: bn(bSupply), poolState,
      poolVaultALp: bn(aLp), poolVaultBLp: bn(bLp), currentTime: Number(now), currentSlot: Number(now),
      depegAccounts: extra, vaultAReserve: bn(aReserve), vaultBReserve: bn(bReserve),
    });
    if (q.amountOut.isNeg()) continue;  // the program refuses a curve that pays out below zero
    if (unsettled) continue;
    result = "ok " + q.amountOut.toString() + " " + q.fee.toString();
  } catch (e) {
    result = "err " + String(e.message).replace(/^Invariant failed: /, "").replace(/ /g, "_");
  }
  out.push(["quote", now, aToB ? 1 : 0, amount, tradeNum, tradeDen, protoNum, protoDen, curve, amp, multA, multB,
            basePrice, cacheTime, depeg, depegData,
            va.total, va.locked, va.report, va.rate, vb.total, vb.locked, vb.report, vb.rate,
            aLp, bLp, aSupply, bSupply, aReserve, bReserve, result].join(" "));
  ++cases;
}
process.stdout.write(out.join("\n") + "\n");
}
main().catch((e) => { console.error(e); process.exit(1); });
